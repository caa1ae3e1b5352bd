#include "driver/input_file.h"

#include <algorithm>

#include "driver/platform.h"

namespace tavik {
namespace {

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
bool ReadUpTo(const InputFile& file, std::string& data, std::uint64_t limit, std::string& reason) {
  char buffer[65536];
  while (limit > 0) {
    std::size_t got = 0;
    const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(limit, sizeof buffer));
    if (!ReadSome(file, buffer, asked, got, reason)) return false;
    if (got == 0) break;
    data.append(buffer, got);
    limit -= got;
    if (got < asked && file.size > 0 && data.size() >= file.size) break;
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
    if (!ReadUpTo(in.file, data, headSize, reason)) return readFailed();
    if (!accept(data)) return ReadStatus::kHeadRefused;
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
