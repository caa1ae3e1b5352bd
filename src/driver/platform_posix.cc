#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "driver/platform.h"

namespace tavik {

std::optional<std::string> ProgramDirectory() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  const std::size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

bool LocalTime(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

bool UtcTime(std::time_t t, std::tm& out) { return gmtime_r(&t, &out) != nullptr; }

std::size_t NameStart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

bool OpenRegularFile(const std::string& path, InputFile& file, std::string& error) {
  // Not blocking, so that opening a FIFO without a writer cannot hang.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  const char* reason = nullptr;
  if (::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    reason = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
  }
  if (reason != nullptr) {
    error = "cannot open " + path + ": " + reason;
    ::close(fd);
    return false;
  }
  file.handle = fd;
  file.size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  return true;
}

bool ReadSome(const InputFile& file, char* buffer, std::size_t size, std::size_t& got, std::string& reason) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(file.handle), buffer, size);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) {
      reason = std::strerror(errno);
      return false;
    }
  }
}

void CloseInput(InputFile& file) {
  if (file.handle >= 0) ::close(static_cast<int>(file.handle));
  file.handle = -1;
}

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

unsigned ProcessorCount() {
#ifdef __linux__
  // The processors this process may use, which a container or taskset may limit.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

namespace {

// The process's file creation mask, read once. Reading it with umask() means
// setting it for a moment, and files that other threads create in that moment
// would get the wrong mode; so it is taken from /proc where the kernel shows it.
mode_t CreationMask() {
  static const mode_t mask = [] {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[256];
      unsigned value = 0;
      bool found = false;
      while (!found && std::fgets(line, sizeof line, status) != nullptr) {
        found = std::sscanf(line, "Umask: %o", &value) == 1;
      }
      std::fclose(status);
      if (found) return static_cast<mode_t>(value & 0777);
    }
    const mode_t old = ::umask(022);
    ::umask(old);
    return old;
  }();
  return mask;
}

}  // namespace

bool CreateUniqueFile(const std::string& prefix, NewFile& file, std::string& reason) {
  std::string name = prefix + "XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  // mkstemp creates the file private; give it the mode a new file would get.
  if (::fchmod(fd, static_cast<mode_t>(0666 & ~CreationMask())) != 0) {
    reason = std::strerror(errno);
    ::close(fd);
    ::unlink(name.c_str());
    return false;
  }
  file.path = std::move(name);
  file.handle = fd;
  return true;
}

bool WriteAll(const NewFile& file, std::string_view bytes, std::string& reason) {
  const int fd = static_cast<int>(file.handle);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SyncFile(const NewFile& file, std::string& reason) {
  if (::fsync(static_cast<int>(file.handle)) == 0) return true;
  reason = std::strerror(errno);
  return false;
}

std::uint64_t FileSystemOf(const NewFile& file) {
  struct stat st {};
  if (::fstat(static_cast<int>(file.handle), &st) != 0) return 0;
  // Device numbers start at 1 on every file system, so 0 stays free for "not known".
  return static_cast<std::uint64_t>(st.st_dev) + 1;
}

bool SyncPath(const std::string& path, std::string& reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (!ok) reason = std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return ok;
}

bool SyncFileSystem(const std::string& path) {
#ifdef __linux__
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  return ok;
#else
  (void)path;
  return false;
#endif
}

bool CloseFile(NewFile& file, std::string& reason) {
  const int fd = static_cast<int>(file.handle);
  file.handle = -1;
  if (::close(fd) == 0) return true;
  reason = std::strerror(errno);
  return false;
}

bool RenameOver(const std::string& from, const std::string& to, std::string& reason) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  reason = std::strerror(errno);
  return false;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace tavik
