/*
 * Implements the driver's system layer on Win32: reading inputs, writing outputs through temporary
 * files, and listing directories. Paths arrive as UTF-8 and are widened for the W functions, while
 * system errors come back as UTF-8 text in a reason string. An output goes through
 * CreateUniqueFile, WriteAll and, if wanted, SyncFile; CloseFile must then come before RenameOver
 * or RemoveFile, because the temporary file is opened without sharing. Handles travel as integers,
 * with -1 for none. Several functions give fixed answers, as temporary files have a name from the
 * start and no signal handler is installed.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <thread>

#include "driver/platform.h"

namespace tavik {

// Converts in two passes, the first only to learn the length. Unpaired surrogates do not fail the
// conversion: they become replacement characters, so such a name does not convert back to the same
// file. A failed conversion gives an empty string.
std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

// Stricter than the way back: MB_ERR_INVALID_CHARS makes malformed UTF-8 return false instead of
// yielding a changed name that might belong to another file. Empty text is handled first, since
// the system call treats a length of zero as an error.
bool WideFromUtf8(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<std::size_t>(n));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n) == n;
}

namespace {

// The system's text for a Win32 error code, without the trailing period and
// line break.
std::string ErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer, hence the cast of the
  // pointer's address; LocalFree releases it.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? Utf8FromWide(std::wstring_view(buffer, n)) : std::string();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

// Call this directly after the failing function, since another system call may overwrite the
// thread's last error.
std::string LastErrorText() { return ErrorText(::GetLastError()); }

// The UTF-16 form of a path; false with a reason when it is not valid UTF-8.
bool WidePath(const std::string& path, std::wstring& wide, std::string& reason) {
  if (WideFromUtf8(path, wide)) return true;
  reason = "the name is not valid UTF-8";
  return false;
}

HANDLE Handle(const NewFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

}  // namespace

std::optional<std::string> ProgramDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A path that does not fit is cut off and reported as the full buffer size, so only a smaller
    // count is a whole path. The buffer grows from 260 through 520 and so on to 33280 characters,
    // and the search gives up if even that is filled.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  const std::size_t slash = buffer.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::nullopt;
  return Utf8FromWide(std::wstring_view(buffer).substr(0, slash));
}

bool LocalTime(std::time_t t, std::tm& out) { return localtime_s(&out, &t) == 0; }

bool UtcTime(std::time_t t, std::tm& out) { return gmtime_s(&out, &t) == 0; }

std::size_t NameStart(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos) return slash + 1;
  // A drive prefix without a separator is not part of the name: "C:a.txt" gives 2, "dir\a.txt"
  // gives 4 and "a.txt" gives 0.
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

bool OpenRegularFile(const std::string& path, InputFile& file, std::string& error) {
  std::wstring wide;
  std::string reason;
  if (!WidePath(path, wide, reason)) {
    error = "cannot open " + path + ": " + reason;
    return false;
  }
  // CreateFileW would refuse a directory with a mere access error, so directories are recognized
  // first to give a clear reason.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "cannot open " + path + ": Is a directory";
    return false;
  }
  // Full sharing lets other programs go on reading, writing, renaming or deleting the file while
  // it is open here.
  const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "cannot open " + path + ": " + LastErrorText();
    return false;
  }
  LARGE_INTEGER size{};
  // Devices and pipes can be opened by name too, but have no file size to report.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    reason = "not a regular file";
  } else if (!::GetFileSizeEx(h, &size)) {
    reason = LastErrorText();
  }
  if (!reason.empty()) {
    error = "cannot open " + path + ": " + reason;
    ::CloseHandle(h);
    return false;
  }
  file.handle = reinterpret_cast<std::intptr_t>(h);
  file.size = static_cast<std::uint64_t>(size.QuadPart < 0 ? 0 : size.QuadPart);
  return true;
}

bool ReadSome(const InputFile& file, char* buffer, std::size_t size, std::size_t& got, std::string& reason) {
  DWORD n = 0;
  // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB. The caller must go by
  // `got`, which may be less than `size` and is 0 at the end of the file.
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!::ReadFile(reinterpret_cast<HANDLE>(file.handle), buffer, want, &n, nullptr)) {
    reason = LastErrorText();
    return false;
  }
  got = n;
  return true;
}

void CloseInput(InputFile& file) {
  if (file.handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(file.handle));
  file.handle = -1;
}

bool StandardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

unsigned ProcessorCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// A path that is malformed or cannot be queried returns the target as constructed, leaving the
// error to the later write. Mode, owner and group are not filled in here.
OutputTarget InspectTarget(const std::string& path) {
  OutputTarget target;
  std::wstring wide;
  std::string reason;
  if (!WidePath(path, wide, reason)) return target;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return target;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    target.kind = OutputTarget::Kind::kRefused;
    target.reason = "Is a directory";
  } else {
    // Any reparse point that is not a directory counts as a link, not just a symbolic link.
    target.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? OutputTarget::Kind::kLink : OutputTarget::Kind::kFile;
  }
  return target;
}

// CreateUniqueFile has already named the file, so there is nothing left to do.
bool NameUniqueFile(const std::string&, NewFile&, std::string&) { return true; }

bool OpenStream(const std::string&, NewFile&, std::string& reason) {
  reason = "not a regular file";
  return false;
}

// The C runtime gives a closed standard stream no descriptor number that a
// file could take.
void OpenClosedStandardStreams() {}

void StartSignalCleanup() {}

bool CreateUniqueFile(const std::string& prefix, const OutputTarget&, NewFile& file, std::string& reason) {
  // Lower case only, because file names usually ignore case here and mixed case would add no
  // distinct names.
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  // The process number in the upper half separates processes that read the same counter value.
  unsigned long long seed = static_cast<unsigned long long>(counter.QuadPart) ^
                            (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) {
      // The seed runs on across attempts, so each retry tries a new suffix. The digit comes from
      // the higher bits, as the low bits of such a generator repeat quickly.
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      name += kDigits[(seed >> 33) % 36];
    }
    std::wstring wide;
    if (!WidePath(name, wide, reason)) return false;
    // CREATE_NEW checks and creates in one step, so an existing file is never opened or truncated.
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file.path = std::move(name);
      file.handle = reinterpret_cast<std::intptr_t>(h);
      return true;
    }
    const DWORD code = ::GetLastError();
    // Only a taken name is worth another try; an error such as a missing directory would just
    // repeat.
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      reason = ErrorText(code);
      return false;
    }
  }
  reason = "no unused temporary name was found";
  return false;
}

// The C library's would be made in the root of the drive, and left there
// by a run that is killed.
std::FILE* OpenScratchFile() { return nullptr; }

bool WriteAll(const NewFile& file, std::string_view bytes, std::string& reason) {
  while (!bytes.empty()) {
    // WriteFile also takes a 32-bit count: 2.5 GiB goes out as 1, 1 and 0.5 GiB if each call
    // writes all it is given. Without the cap, a size of exactly 4 GiB would convert to 0.
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD n = 0;
    if (!::WriteFile(Handle(file), bytes.data(), chunk, &n, nullptr)) {
      reason = LastErrorText();
      return false;
    }
    bytes.remove_prefix(n);
  }
  return true;
}

// Parts are written one by one in order; after a failure the earlier ones remain in the file.
bool WriteAll(const NewFile& file, std::span<const std::string_view> parts, std::string& reason) {
  for (const std::string_view part : parts) {
    if (!WriteAll(file, part, reason)) return false;
  }
  return true;
}

bool SyncFile(const NewFile& file, std::string& reason) {
  if (::FlushFileBuffers(Handle(file))) return true;
  reason = LastErrorText();
  return false;
}

// 0 means "not known", as in the POSIX version.
std::uint64_t FileSystemOf(const NewFile&) { return 0; }

bool SyncFileSystem(const NewFile&) { return false; }

// Every temporary file has a name here, so none waits open to be put in place.
std::size_t OpenFileBudget() { return 4096; }

void ReserveOpenFiles(std::size_t) {}

bool CloseFile(NewFile& file, std::string& reason) {
  const HANDLE h = Handle(file);
  // Cleared before closing, so that the handle is not used again even when CloseHandle reports a
  // failure.
  file.handle = -1;
  if (::CloseHandle(h)) return true;
  reason = LastErrorText();
  return false;
}

// Files here always have a name from the start.
bool LinkAsNew(NewFile&, const std::string&) { return false; }

bool RenameOver(const std::string& from, const std::string& to, std::string& reason) {
  std::wstring wideFrom;
  std::wstring wideTo;
  if (!WidePath(from, wideFrom, reason) || !WidePath(to, wideTo, reason)) return false;
  // Replaces an existing target and returns only once the move has reached the disk. Copying is
  // not allowed as a fallback, so both names must be on the same volume.
  if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  reason = LastErrorText();
  return false;
}

// Failures are ignored, and a name that is not valid UTF-8 is skipped, as CreateUniqueFile could
// not have made it.
void RemoveFile(const std::string& path) {
  std::wstring wide;
  if (WideFromUtf8(path, wide)) ::DeleteFileW(wide.c_str());
}

bool ListDirectory(const std::string& dir, std::vector<DirectoryEntry>& entries, std::string& reason) {
  namespace fs = std::filesystem;
  entries.clear();
  std::error_code ec;
  // `ec` belongs to the listing alone: an entry whose type cannot be read sets `typeError` and is
  // skipped without ending the loop. If the listing itself fails midway, the function returns
  // false with the entries found so far still in place.
  for (fs::directory_iterator it(FsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
    // The type the listing gives: a symbolic link is neither followed nor read.
    std::error_code typeError;
    const bool link = it->is_symlink(typeError);
    if (typeError || link) continue;
    const bool directory = it->is_directory(typeError);
    if (typeError) continue;
    if (!directory && (!it->is_regular_file(typeError) || typeError)) continue;
    entries.push_back({Utf8Path(it->path().filename()), directory});
  }
  if (!ec) return true;
  reason = ec.message();
  return false;
}

}  // namespace tavik
