// Reading an input file. Only regular files are read (a FIFO or a device
// could block the run or feed it forever), never more than kMaxInputSize
// bytes, and the first bytes come first: a file that is plainly not what is
// expected is refused before the rest of it is read.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tavik {

/// The largest input read, chunk or source: 128 MiB.
inline constexpr std::uint64_t kMaxInputSize = std::uint64_t{128} << 20;
/// kMaxInputSize as the messages state it.
inline constexpr const char* kMaxInputSizeText = "128 MiB";

enum class ReadStatus {
  kOk,
  kCannotOpen,    ///< missing, unreadable, not a regular file, or a read failed
  kTooLarge,      ///< more than kMaxInputSize bytes
  kHeadRefused,   ///< the first bytes were refused; the rest was not read
};

/// The bytes of a text that ReadInput filled, as the chunk reader takes them.
inline std::span<const unsigned char> Bytes(std::string_view data) {
  return {reinterpret_cast<const unsigned char*>(data.data()), data.size()};
}

/// Decides from the first bytes of a file whether the rest is read.
using HeadCheck = std::function<bool(std::string_view head)>;

/// Reads the regular file at `path` into `data`. When `accept` is set, the
/// first `headSize` bytes (all of a shorter file) are read first and shown
/// to it; when it returns false, `data` holds just those bytes and the result
/// is kHeadRefused. A file larger than kMaxInputSize, by its size or by what
/// the reads find, is refused without being read further. Every result but
/// kOk and kHeadRefused comes with the one-line reason in `error`.
ReadStatus ReadInput(const std::string& path, std::string& data, std::string& error, std::size_t headSize = 0,
                     const HeadCheck& accept = {});

}  // namespace tavik
