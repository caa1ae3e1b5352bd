#include "driver/input_file.h"

#include <algorithm>
#include <string_view>

#include "driver/platform.h"

namespace tavik {
namespace {

// Bytes asked for by one read.
constexpr std::size_t kReadBlock = 65536;

// Closes the file on every way out.
class OpenInput {
 public:
  OpenInput() = default;
  ~OpenInput() { CloseInput(file); }
  OpenInput(const OpenInput&) = delete;
  OpenInput& operator=(const OpenInput&) = delete;
  InputFile file;
};

// Appends up to `limit` more bytes to `data`, stopping early only at the end
// of the file. A read that gives less than it was asked for, once the file
// has given the size it had when it was opened, is taken for the end: a
// further read, a system call for each input, would only tell that again,
// or give what was added to the file since. (A file that tells no size,
// as those of /proc, is read to its end.)
// `ended` tells whether it stopped at the end.
bool ReadUpTo(const InputFile& file, std::string& data, std::uint64_t limit, std::string& reason,
              bool* ended = nullptr) {
  char buffer[kReadBlock];
  if (ended != nullptr) *ended = false;
  while (limit > 0) {
    std::size_t got = 0;
    const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(limit, sizeof buffer));
    if (!ReadSome(file, buffer, asked, got, reason)) return false;
    if (got == 0 || (got < asked && file.size > 0 && data.size() + got >= file.size)) {
      data.append(buffer, got);
      if (ended != nullptr) *ended = true;
      break;
    }
    data.append(buffer, got);
    limit -= got;
  }
  return true;
}

std::string TooLarge(const std::string& path) {
  return path + " is too large: the limit is " + kMaxInputSizeText;
}

}  // namespace

ReadStatus ReadInput(const std::string& path, std::string& data, std::string& error, std::size_t headSize,
                     const HeadCheck& accept) {
  data.clear();
  OpenInput in;
  if (!OpenRegularFile(path, in.file, error)) return ReadStatus::kCannotOpen;
  std::string reason;
  auto readFailed = [&] {
    error = "cannot read " + path + ": " + reason;
    return ReadStatus::kCannotOpen;
  };

  if (accept) {
    // A file that fits one block is read with its head: one read for both.
    // `accept` still sees the head alone, and a refused file leaves it alone.
    const std::uint64_t first =
        std::max<std::uint64_t>(headSize, in.file.size > 0 ? std::min<std::uint64_t>(in.file.size + 1, kReadBlock) : 0);
    bool ended = false;
    if (!ReadUpTo(in.file, data, first, reason, &ended)) return readFailed();
    if (!accept(std::string_view(data).substr(0, headSize))) {
      if (data.size() > headSize) data.resize(headSize);
      return ReadStatus::kHeadRefused;
    }
    if (ended && in.file.size <= kMaxInputSize) return ReadStatus::kOk;
  }
  // The size is only a hint (the file may change while it is read), but one
  // above the limit is refused before anything is reserved for it.
  if (in.file.size > kMaxInputSize) {
    error = TooLarge(path);
    return ReadStatus::kTooLarge;
  }
  data.reserve(static_cast<std::size_t>(in.file.size));
  // One byte beyond the limit tells a file that grew past it.
  if (!ReadUpTo(in.file, data, kMaxInputSize + 1 - data.size(), reason)) return readFailed();
  if (data.size() > kMaxInputSize) {
    std::string().swap(data);
    error = TooLarge(path);
    return ReadStatus::kTooLarge;
  }
  return ReadStatus::kOk;
}

}  // namespace tavik
