// The round trip that checks a decompilation: decompile a chunk, compile the
// text with the project's compiler, and compare the two prototype trees,
// ignoring line information and source names.
#pragma once

#include <string>
#include <string_view>

#include "chunk/prototype.h"
#include "driver/decompile.h"

namespace tavik::test {

struct RoundTrip {
  std::string source;      ///< the decompiled text (empty when the chunk did not load)
  std::string difference;  ///< the first difference, or why there is no tree to compare; empty when identical
  std::string lines;       ///< where the lines first differ from the chunk's; empty when they match
};

/// What a difference starts with when the decompiler reported the text as a
/// success (status 0) although it compiles to other code.
inline constexpr std::string_view kReportedAsSuccess = "reported as a success: ";

RoundTrip RoundTripChunk(std::string_view chunk, tavik::Layout layout = tavik::Layout::kLines);

/// Drops the local records and line information of every prototype, as a
/// stripped chunk has none.
void StripDebugInfo(clsTF& root);

/// A source program's round trip, of its chunk as compiled and stripped.
struct SourceRoundTrip {
  std::string compile_error;  ///< set when the program itself does not compile ("line N: message")
  RoundTrip plain;
  RoundTrip stripped;
};

/// Compiles `source` with the project's compiler and round-trips the chunk
/// with its debug information and without it.
SourceRoundTrip RoundTripSource(std::string_view source, tavik::Layout layout = tavik::Layout::kLines);

}  // namespace tavik::test
