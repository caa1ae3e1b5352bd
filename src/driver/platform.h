// What the driver needs from the operating system: the program's directory,
// the local time, and reading and replacing files. One implementation per
// system (platform_posix.cc, platform_windows.cc); everything above this line
// is the same on all of them.
//
// Paths are UTF-8 strings throughout the program. On Windows they are
// converted to UTF-16 at this boundary and the wide file functions are used,
// so names outside ASCII work whatever the code page.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

#ifdef _WIN32
/// Put between the program's directory and a relative name.
inline constexpr char kDirSeparator = '\\';
/// A leading "/" makes a name absolute (on Windows it is relative, like a
/// leading single backslash).
inline constexpr bool kSlashIsRoot = false;
#else
inline constexpr char kDirSeparator = '/';
inline constexpr bool kSlashIsRoot = true;
#endif

/// A path for the standard library's file system functions. Paths are
/// UTF-8; a path made from a plain string would be read in the system's
/// narrow code page on Windows.
inline std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

/// The UTF-8 form of a standard library path.
inline std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

/// The directory that holds the running executable, if it can be found.
std::optional<std::string> ProgramDirectory();

/// An entry of a directory: its name, and whether it is a directory or a
/// regular file; symbolic links and everything else are not listed.
struct DirectoryEntry {
  std::string name;  ///< UTF-8, one component
  bool directory = false;
};

/// The directories and regular files in `dir` (UTF-8), in the order the
/// system lists them, each typed as the listing says where it says (no
/// look at each file); an entry whose type cannot be found is left out.
/// False, with the reason, when the directory cannot be read.
bool ListDirectory(const std::string& dir, std::vector<DirectoryEntry>& entries, std::string& reason);

/// The broken-down local time of `t`; false when it cannot be converted.
bool LocalTime(std::time_t t, std::tm& out);

/// The broken-down UTC time of `t`; false when it cannot be converted.
bool UtcTime(std::time_t t, std::tm& out);

/// Where the last component of `path` begins: after its last directory
/// separator (or drive prefix), 0 when it has none.
std::size_t NameStart(const std::string& path);

/// A regular file opened for reading by OpenRegularFile.
struct InputFile {
  std::intptr_t handle = -1;
  std::uint64_t size = 0;  ///< its size when it was opened
};

/// Opens a regular file for reading. Anything else (a directory, a FIFO, a
/// device) is refused, so that it cannot block the run or feed it forever.
/// On failure returns false with "cannot open PATH: reason".
bool OpenRegularFile(const std::string& path, InputFile& file, std::string& error);

/// Reads up to `size` bytes into `buffer`; `got` is 0 at the end of the file.
/// On failure returns false with the system's reason.
bool ReadSome(const InputFile& file, char* buffer, std::size_t size, std::size_t& got, std::string& reason);

/// Closes a file opened by OpenRegularFile.
void CloseInput(InputFile& file);

/// Whether standard input or standard error is a terminal.
bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();

/// How many processors this process may run on (at least 1).
unsigned ProcessorCount();

/// What is at an output's path before the output is written.
struct OutputTarget {
  enum class Kind {
    kNone,     ///< nothing yet
    kFile,     ///< a regular file: replaced by a file with its mode and, where permitted, its owner
    kLink,     ///< a symbolic link: replaced by the new file, never followed
    kStream,   ///< a FIFO or a character device (/dev/null, a terminal): written into as it is
    kRefused,  ///< a directory, a block device, a socket: never written
  };
  Kind kind = Kind::kNone;
  std::string reason;          ///< kRefused: why
  std::uint32_t mode = 0;      ///< kFile: its permission bits
  std::int64_t owner = -1;     ///< kFile: its user (-1: not known)
  std::int64_t group = -1;     ///< kFile: its group (-1: not known)
};

/// Looks at `path` without following a symbolic link.
OutputTarget InspectTarget(const std::string& path);

/// A file opened for writing by CreateUniqueFile or OpenStream.
struct NewFile {
  std::string path;  ///< empty while a temporary file has no name yet
  std::intptr_t handle = -1;
  bool stream = false;  ///< a FIFO or device: nothing to sync or rename
};

/// Creates a temporary file for a new version of a file in the directory
/// `prefix` begins with; its name, once it has one, is `prefix` followed by
/// a unique suffix. Where the file system allows, the file has no name until
/// NameUniqueFile gives it one, so that nothing is left behind if the run
/// ends while it is written; a named one is removed when SIGINT, SIGTERM or
/// SIGHUP ends the run (see StartSignalCleanup). When `like` is a kFile, the
/// new file takes its mode and, where permitted, its owner; else it gets the
/// permissions a new file gets. On failure returns false with the system's
/// reason.
bool CreateUniqueFile(const std::string& prefix, const OutputTarget& like, NewFile& file, std::string& reason);

/// Gives a file from CreateUniqueFile its unique name (nothing to do when it
/// has one).
bool NameUniqueFile(const std::string& prefix, NewFile& file, std::string& reason);

/// Gives a file from CreateUniqueFile that has no name yet the name `target`,
/// which must not exist: the file appears there whole, in one step. False,
/// with nothing changed, where the name exists, the file has a name already,
/// or the system cannot do it; the file is then named and renamed instead.
bool LinkAsNew(NewFile& file, const std::string& target);

/// Opens an existing FIFO or character device for writing into it directly.
/// A FIFO that no process reads is refused at once rather than waited for.
bool OpenStream(const std::string& path, NewFile& file, std::string& reason);

/// Opens /dev/null on each of the descriptors 0 to 2 that is closed, as the
/// standard tools do, so that no file the run opens takes a standard
/// stream's number. Standard input is opened for writing and the other two
/// for reading, so that a run that uses a stream that was closed fails
/// instead of reading nothing or writing into the void. Called first thing.
void OpenClosedStandardStreams();

/// From here on, temporary files with a name are removed when SIGINT,
/// SIGTERM or SIGHUP ends the run; the signal then ends it as it would have.
/// Called once at program start (a signal ignored at that point stays
/// ignored). A thread to remove them is started only when the first one is
/// named.
void StartSignalCleanup();

/// Writes all of `bytes` to the file.
bool WriteAll(const NewFile& file, std::string_view bytes, std::string& reason);
/// The same for `parts` one after another, in as few calls as the system allows.
bool WriteAll(const NewFile& file, std::span<const std::string_view> parts, std::string& reason);

/// Makes the file's content durable before it is renamed into place.
bool SyncFile(const NewFile& file, std::string& reason);

/// Which file system holds the open file; 0 where the system does not tell.
std::uint64_t FileSystemOf(const NewFile& file);

/// Makes everything written to the file system that holds the open file
/// durable, in one call. False where the system has no such call or it fails.
bool SyncFileSystem(const NewFile& file);

/// How many temporary files a batch may keep open while they wait to be put
/// in place, within the process's limit of open files (raised to its
/// maximum where it is lower).
std::size_t OpenFileBudget();

/// Makes room for `count` open files in the process's table of them at
/// once. The table grows as files are opened, and in a process with
/// threads each growth waits for every thread to pass through the kernel,
/// tens of milliseconds; before other threads start, it costs no wait.
void ReserveOpenFiles(std::size_t count);

/// A file for bytes that are written once and read back by the run that
/// wrote them, gone when it is closed or the run ends, however it ends;
/// null where the system gives no such file (the bytes are then held in
/// memory instead).
std::FILE* OpenScratchFile();

/// Closes the file; a failure here can mean that written data was lost.
bool CloseFile(NewFile& file, std::string& reason);

/// Renames `from` over `to`, replacing `to` if it exists, in one step. A
/// temporary `from` is no longer removed on a signal.
bool RenameOver(const std::string& from, const std::string& to, std::string& reason);

/// Removes a file, ignoring failure (used to clean up after one); a
/// temporary one is no longer removed on a signal.
void RemoveFile(const std::string& path);

#ifdef _WIN32
/// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view wide);
/// UTF-8 to UTF-16; false when `text` is not valid UTF-8.
bool WideFromUtf8(std::string_view text, std::wstring& wide);
#endif

}  // namespace tavik
