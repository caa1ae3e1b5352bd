#include "driver/output_file.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <string_view>

#include "driver/about.h"
#include "driver/platform.h"

namespace tavik {

// The lines of the header but the date line.
constexpr std::size_t kUndatedHeaderLines = 4;

std::size_t HeaderLineCount(const HeaderDate& date) {
  return kUndatedHeaderLines + (date.kind == HeaderDate::Kind::kNone ? 0 : 1);
}

std::vector<std::string> HeaderLines(const HeaderDate& date) {
  std::vector<std::string> lines = {
      "-- Tavik version " + VersionText(),
      "-- decompiled by Tavik, a decompiler for compiled Lua 4.0 files",
      "-- if you meet an error, please send the compiled file and this output file to " + ContactText(),
      "--",
  };
  if (date.kind == HeaderDate::Kind::kNone) return lines;

  std::tm parts{};
  bool known = false;
  if (date.kind == HeaderDate::Kind::kFixed) {
    known = UtcTime(date.when, parts);
  } else {
    known = LocalTime(date.kind == HeaderDate::Kind::kNow ? std::time(nullptr) : date.when, parts);
  }
  std::string text = "(date unknown)";
  if (known) {
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%x %X", &parts);
    if (n > 0) text.assign(buffer, n);
  }
  lines.insert(lines.begin() + 1, "-- " + text);
  return lines;
}

std::string WithLineEnds(std::string text, LineEnd end) {
  if (end == LineEnd::kCrLf) return text;
  // The bytes between two CRs move down at once.
  char* const data = text.data();
  const std::size_t size = text.size();
  const void* first = std::memchr(data, '\r', size);
  if (first == nullptr) return text;
  std::size_t to = static_cast<std::size_t>(static_cast<const char*>(first) - data);
  std::size_t from = to;
  while (from < size) {
    // At a CR: it goes where an LF follows it.
    const std::size_t next = from + 1 < size && data[from + 1] == '\n' ? from + 1 : from;
    const void* cr = next + 1 < size ? std::memchr(data + next + 1, '\r', size - next - 1) : nullptr;
    const std::size_t stop = cr == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(cr) - data);
    std::memmove(data + to, data + next, stop - next);
    to += stop - next;
    from = stop;
  }
  text.resize(to);
  return text;
}

bool DateFromEnvironment(HeaderDate& date, std::string& error) {
  date = HeaderDate{};
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (value == nullptr || *value == '\0') return true;
  const char* end = value + std::strlen(value);
  long long seconds = 0;
  const auto [at, ec] = std::from_chars(value, end, seconds);
  // Digits only: no sign, no blanks, no fraction.
  if (*value < '0' || *value > '9' || ec != std::errc() || at != end ||
      seconds > static_cast<long long>(std::numeric_limits<std::time_t>::max())) {
    error = "SOURCE_DATE_EPOCH is not a number of seconds since 1970: '" + std::string(value) + "'";
    return false;
  }
  date.kind = HeaderDate::Kind::kFixed;
  date.when = static_cast<std::time_t>(seconds);
  return true;
}

namespace {

// Whether the environment names, for the date, the locale a program starts
// in or one whose dates are written as in it: setting it would only read
// locale files, a good part of a short run. Elsewhere than on POSIX
// systems the user's locale does not come from the environment.
bool DatesAsInC() {
#if defined(_WIN32)
  return false;
#else
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    name = std::getenv(variable);
    if (name != nullptr && *name != '\0') break;
  }
  if (name == nullptr || *name == '\0') return true;
  const std::string_view n(name);
  return n == "C" || n == "POSIX" || n == "C.UTF-8" || n == "C.utf8";
#endif
}

}  // namespace

void UseUserLocale() {
  if (DatesAsInC()) return;
  if (std::setlocale(LC_TIME, "") == nullptr) std::setlocale(LC_TIME, "C");
}

namespace {

std::string CannotWrite(const std::string& path, const std::string& reason) {
  return "cannot write " + path + ": " + reason;
}

// A short name in the target's directory, so that a long target name cannot make it too long.
std::string TempPrefix(const std::string& target) { return target.substr(0, NameStart(target)) + ".tavik-"; }

// Closes a temporary file that will not be put in place; one with a name is removed.
void Drop(NewFile& file) {
  std::string ignored;
  if (file.handle != -1) CloseFile(file, ignored);
  if (!file.path.empty() && !file.stream) RemoveFile(file.path);
  file = NewFile{};
}

// Writes `content` where it goes. Into a FIFO or a device it is written as
// it stands and closed (`file.stream`); otherwise into a new temporary file
// beside `target`, synced when `sync` and left open, unnamed where the file
// system allows. A directory or a block device is refused. On failure
// nothing is left behind.
bool WriteNew(const std::string& target, std::span<const std::string_view> content, bool sync, NewFile& file,
              std::uint64_t& fileSystem, std::string& error) {
  auto writeAll = [&](std::string& reason) { return WriteAll(file, content, reason); };
  const OutputTarget at = InspectTarget(target);
  std::string reason;
  if (at.kind == OutputTarget::Kind::kRefused) {
    error = CannotWrite(target, at.reason);
    return false;
  }
  if (at.kind == OutputTarget::Kind::kStream) {
    if (!OpenStream(target, file, reason)) {
      error = CannotWrite(target, reason);
      return false;
    }
    bool ok = writeAll(reason);
    std::string closeReason;
    if (!CloseFile(file, closeReason) && ok) {
      ok = false;
      reason = closeReason;
    }
    if (!ok) error = CannotWrite(target, reason);
    return ok;
  }
  if (!CreateUniqueFile(TempPrefix(target), at, file, reason)) {
    error = "cannot create a temporary file beside " + target + ": " + reason;
    return false;
  }
  if (!writeAll(reason) || (sync && !SyncFile(file, reason))) {
    error = CannotWrite(file.path.empty() ? target : file.path, reason);
    Drop(file);
    return false;
  }
  fileSystem = FileSystemOf(file);
  return true;
}

// Puts a written (and synced) temporary file in place as `target`: where
// the file has no name and `target` does not exist, by giving it that name;
// else by naming it, closing it and renaming it over `target`.
bool Place(NewFile& file, const std::string& target, std::string& error) {
  std::string reason;
  if (LinkAsNew(file, target)) {
    if (CloseFile(file, reason)) {
      file = NewFile{};
      return true;
    }
    // The name was new: taking it back leaves things as they were.
    error = CannotWrite(target, reason);
    RemoveFile(target);
    file = NewFile{};
    return false;
  }
  if (!NameUniqueFile(TempPrefix(target), file, reason)) {
    error = CannotWrite(target, reason);
    Drop(file);
    return false;
  }
  const std::string temp = file.path;
  if (!CloseFile(file, reason)) {
    error = CannotWrite(temp, reason);
    RemoveFile(temp);
    file = NewFile{};
    return false;
  }
  file = NewFile{};
  if (!RenameOver(temp, target, reason)) {
    error = "cannot replace " + target + ": " + reason;
    RemoveFile(temp);
    return false;
  }
  return true;
}

// Where a written file goes next: one written into a FIFO or a device is
// done; one with a name goes in place at once, since it would stay behind
// if the run were killed while it waits for the others; an unnamed one
// waits in `staged`. `file` is left empty.
bool StageWritten(NewFile& file, const std::string& target, StagedOutput& staged, std::string& error) {
  if (file.stream) {
    file = NewFile{};
    staged.direct = true;
    return true;
  }
  if (!file.path.empty()) {
    staged.direct = true;
    std::string reason;
    if (!SyncFile(file, reason)) {
      error = CannotWrite(file.path, reason);
      Drop(file);
      return false;
    }
    return Place(file, target, error);
  }
  staged.file = file;
  file = NewFile{};
  return true;
}

}  // namespace

bool WriteFileReplacing(const std::string& target, const std::string& content, std::string& error) {
  const std::string_view whole = content;
  return WriteFileReplacing(target, std::span<const std::string_view>(&whole, 1), error);
}

bool WriteFileReplacing(const std::string& target, std::span<const std::string_view> parts, std::string& error) {
  NewFile file;
  std::uint64_t fileSystem = 0;
  return WriteNew(target, parts, true, file, fileSystem, error) && (file.stream || Place(file, target, error));
}

bool StageOutput(const std::string& target, const std::string& content, StagedOutput& staged, std::string& error) {
  const std::string_view whole = content;
  return StageOutput(target, std::span<const std::string_view>(&whole, 1), staged, error);
}

bool StageOutput(const std::string& target, std::span<const std::string_view> parts, StagedOutput& staged,
                 std::string& error) {
  staged = StagedOutput{};
  staged.target = target;
  NewFile file;
  return WriteNew(target, parts, false, file, staged.fileSystem, error) && StageWritten(file, target, staged, error);
}

bool WritableAsMade(const std::string& target) {
  const OutputTarget::Kind kind = InspectTarget(target).kind;
  return kind == OutputTarget::Kind::kNone || kind == OutputTarget::Kind::kFile || kind == OutputTarget::Kind::kLink;
}

namespace {

// Bytes an OutputWriter collects before it writes them.
constexpr std::size_t kWriteBuffer = std::size_t{64} << 10;

}  // namespace

OutputWriter::OutputWriter(std::string target, std::function<bool(std::string&)> prepare)
    : target_(std::move(target)), prepare_(std::move(prepare)) {}

OutputWriter::~OutputWriter() {
  if (file_.handle != -1) Drop(file_);
}

void OutputWriter::Write(std::string_view bytes) {
  if (!error_.empty() || bytes.empty()) return;
  // The buffer gets its room once and never grows past it: what would not
  // fit goes after what it holds, straight to the file where it would fill
  // the buffer on its own.
  if (buffer_.size() + bytes.size() > kWriteBuffer) {
    if (bytes.size() >= kWriteBuffer) {
      Flush(bytes);
      return;
    }
    Flush();
  }
  if (buffer_.capacity() < kWriteBuffer) buffer_.reserve(kWriteBuffer);
  buffer_ += bytes;
}

// As WriteNew makes its file, the target being looked at only now.
bool OutputWriter::Open() {
  opened_ = true;
  if (prepare_ && !prepare_(error_)) return false;
  const OutputTarget at = InspectTarget(target_);
  std::string reason;
  if (at.kind == OutputTarget::Kind::kRefused) {
    error_ = CannotWrite(target_, at.reason);
    return false;
  }
  if (at.kind == OutputTarget::Kind::kStream) {
    if (OpenStream(target_, file_, reason)) return true;
    error_ = CannotWrite(target_, reason);
    return false;
  }
  if (!CreateUniqueFile(TempPrefix(target_), at, file_, reason)) {
    error_ = "cannot create a temporary file beside " + target_ + ": " + reason;
    return false;
  }
  fileSystem_ = FileSystemOf(file_);
  return true;
}

void OutputWriter::Fail(const std::string& reason) {
  if (error_.empty()) error_ = CannotWrite(target_, reason);
}

void OutputWriter::Restart() {
  if (file_.handle != -1) Drop(file_);
  file_ = NewFile{};
  opened_ = false;
  std::string().swap(buffer_);
  error_.clear();
}

bool OutputWriter::Flush(std::string_view more) {
  if (error_.empty() && (opened_ || Open())) {
    if (std::string reason; !WriteAll(file_, buffer_, reason) || (!more.empty() && !WriteAll(file_, more, reason)))
      error_ = CannotWrite(file_.path.empty() || file_.stream ? target_ : file_.path, reason);
  }
  buffer_.clear();
  return error_.empty();
}

bool OutputWriter::Finish(StagedOutput& staged, std::string& error) {
  staged = StagedOutput{};
  staged.target = target_;
  std::string reason;
  if (Flush() && file_.stream && !CloseFile(file_, reason)) error_ = CannotWrite(target_, reason);
  std::string().swap(buffer_);
  if (!error_.empty()) {
    error = error_;
    Drop(file_);
    return false;
  }
  staged.fileSystem = fileSystem_;
  return StageWritten(file_, target_, staged, error);
}

void SyncStaged(std::span<StagedOutput> outputs) {
  // Below this many outputs on one file system, syncing each file costs less
  // than syncing everything else that is waiting to be written there.
  constexpr std::size_t kSyncFileSystemFrom = 4;
  std::map<std::uint64_t, std::vector<StagedOutput*>> byFileSystem;
  for (StagedOutput& out : outputs) {
    if (out.error.empty() && !out.direct) byFileSystem[out.fileSystem].push_back(&out);
  }
  for (auto& [fileSystem, group] : byFileSystem) {
    if (fileSystem != 0 && group.size() >= kSyncFileSystemFrom && SyncFileSystem(group.front()->file)) continue;
    for (StagedOutput* out : group) {
      if (std::string reason; !SyncFile(out->file, reason)) {
        out->error = CannotWrite(out->target, reason);
        Drop(out->file);
      }
    }
  }
}

bool PlaceStaged(StagedOutput& output) {
  if (output.direct) return output.error.empty();
  return output.error.empty() && Place(output.file, output.target, output.error);
}

void DiscardStaged(StagedOutput& output) {
  if (!output.direct) Drop(output.file);
}

void CommitOutputs(std::span<StagedOutput> outputs) {
  SyncStaged(outputs);
  for (StagedOutput& out : outputs) PlaceStaged(out);
}

}  // namespace tavik
