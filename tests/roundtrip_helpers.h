// The round trip that checks a decompilation: decompile a chunk, compile the
// text with the project's compiler, and compare the two prototype trees,
// ignoring line information and source names.
#pragma once

#include <string>
#include <string_view>

namespace tavik::test {

struct RoundTrip {
  std::string source;      ///< the decompiled text (empty when the chunk did not load)
  std::string difference;  ///< the first difference, or why there is no tree to compare; empty when identical
};

RoundTrip RoundTripChunk(std::string_view chunk);

/// RoundTripChunk(chunk).difference.
std::string RoundTripDifference(std::string_view chunk);

}  // namespace tavik::test
