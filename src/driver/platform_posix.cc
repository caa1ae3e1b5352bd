#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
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

namespace {

// The temporary files that exist under a name. When SIGINT, SIGTERM or
// SIGHUP ends the run, the thread StartSignalCleanup starts removes them
// first. A name is made, renamed or removed, and its entry changed, under
// `change` held shared, and the cleanup holds it alone: so it never misses
// one that is being created nor removes a name that was renamed, while
// the threads of a batch put their outputs in place side by side.
// Process-wide, as a signal is.
struct NamedTemps {
  std::shared_mutex change;
  std::mutex mutex;  // guards `paths`
  std::set<std::string> paths;

  void Add(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex);
    paths.insert(path);
  }
  void Remove(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex);
    paths.erase(path);
  }
};

NamedTemps& Temps() {
  static NamedTemps temps;
  return temps;
}

// The signals that remove the named temporary files before they end the run.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The thread that removes them is started only once the first one is about
// to be named, so that a run that names none (most runs) has no thread to
// start and end. The signal handler hands the signal over to it; before it
// runs, no file has a name and the signal ends the run at once. A process
// forked from this one has no such thread until it starts its own.
struct Cleanup {
  std::mutex starting;
  sem_t wake;
  std::atomic<pid_t> owner{0};  // the process whose thread waits for `wake`
  std::atomic<int> signal{0};   // the first signal caught
};

Cleanup& Cleaner() {
  static Cleanup cleanup;
  return cleanup;
}

// Async-signal-safe: atomics, getpid, sem_post, signal and raise only.
void SignalCaught(int sig) {
  const int saved = errno;
  Cleanup& c = Cleaner();
  int none = 0;
  c.signal.compare_exchange_strong(none, sig);
  if (c.owner.load() == ::getpid()) {
    ::sem_post(&c.wake);
  } else {
    // Blocked while this handler runs, it ends the run as it returns.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  errno = saved;
}

// Called before a temporary file is given a name. Once a signal has come,
// the run is about to end (by the handler or by the thread) and no more
// names are made; a handler that found no thread is seen here, as both
// atomics are sequentially consistent.
void EnsureCleanupThread() {
  Cleanup& c = Cleaner();
  const pid_t self = ::getpid();
  if (c.owner.load() != self) {
    const std::lock_guard<std::mutex> lock(c.starting);
    if (c.owner.load() != self && ::sem_init(&c.wake, 0, 0) == 0) {
      try {
        std::thread([&c] {
          while (::sem_wait(&c.wake) != 0) {
          }
          const int sig = c.signal.load();
          // Held to the end: no temporary file is named after this point.
          Temps().change.lock();
          Temps().mutex.lock();
          for (const std::string& path : Temps().paths) ::unlink(path.c_str());
          ::signal(sig, SIG_DFL);
          ::raise(sig);
          ::_exit(128 + sig);
        }).detach();
        c.owner.store(self);
      } catch (const std::system_error&) {
        // No thread: a signal leaves the names behind.
      }
    }
  }
  if (c.signal.load() != 0) {
    for (;;) ::pause();
  }
}

// Six characters for a unique name; a name that is taken is tried again.
std::string UniqueSuffix() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static std::atomic<std::uint64_t> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                       (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    suffix += kDigits[(seed >> 33) % 62];
  }
  return suffix;
}

// Gives the new file the mode and, where permitted, the owner of the file it
// replaces; a new file gets the permissions the creation mask leaves.
bool TakeAttributes(int fd, const OutputTarget& like, bool named, std::string& reason) {
  if (like.kind != OutputTarget::Kind::kFile) {
    // mkstemp creates the file private; O_TMPFILE applied the mask already.
    if (!named || ::fchmod(fd, static_cast<mode_t>(0666 & ~CreationMask())) == 0) return true;
    reason = std::strerror(errno);
    return false;
  }
  // The owner first: changing it clears the set-user-ID and set-group-ID bits.
  bool owned = ::fchown(fd, static_cast<uid_t>(like.owner), static_cast<gid_t>(like.group)) == 0;
  if (!owned) (void)::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(like.group));
  // Those bits are kept only for a file that still has its owner.
  const mode_t mode = static_cast<mode_t>(like.mode & (owned ? 07777u : 0777u));
  if (::fchmod(fd, mode) == 0) return true;
  reason = std::strerror(errno);
  return false;
}

#ifdef O_TMPFILE
// An unnamed file gets its name through /proc, which needs no privilege.
bool CanNameUnnamedFiles() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}
#endif

#ifdef AT_EMPTY_PATH
// Links the unnamed file `fd` as `name`; false with errno as linkat leaves
// it. By its descriptor where the process has the privilege for that: the
// link through /proc, which needs none, has the kernel make an inode for
// the descriptor's entry there each time, under a lock that threads
// linking at once take in turn. Once the descriptor is refused for want of
// the privilege, only /proc is tried.
bool LinkUnnamed(int fd, const std::string& name) {
  static std::atomic<bool> byDescriptor{true};
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (!byDescriptor.load(std::memory_order_relaxed)) {
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  const int refused = errno;
  if (refused == EEXIST) return false;
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  if (refused == ENOENT) byDescriptor.store(false, std::memory_order_relaxed);  // the privilege is missing
  return true;
}
#endif

}  // namespace

OutputTarget InspectTarget(const std::string& path) {
  OutputTarget target;
  struct stat st {};
  // Anything that cannot be looked at is left to the write, which reports its own reason.
  if (::lstat(path.c_str(), &st) != 0) return target;
  using Kind = OutputTarget::Kind;
  if (S_ISLNK(st.st_mode)) {
    target.kind = Kind::kLink;
  } else if (S_ISREG(st.st_mode)) {
    target.kind = Kind::kFile;
    target.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    target.owner = static_cast<std::int64_t>(st.st_uid);
    target.group = static_cast<std::int64_t>(st.st_gid);
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    target.kind = Kind::kStream;
  } else {
    target.kind = Kind::kRefused;
    target.reason = S_ISDIR(st.st_mode)   ? std::strerror(EISDIR)
                    : S_ISBLK(st.st_mode) ? "a block device is never written over"
                                          : "not a regular file, a FIFO or a character device";
  }
  return target;
}

bool CreateUniqueFile(const std::string& prefix, const OutputTarget& like, NewFile& file, std::string& reason) {
  file = NewFile{};
#ifdef O_TMPFILE
  if (CanNameUnnamedFiles()) {
    const std::string dir = prefix.substr(0, NameStart(prefix));
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (!TakeAttributes(fd, like, false, reason)) {
        ::close(fd);
        return false;
      }
      file.handle = fd;
      return true;
    }
    // The file system has no unnamed files (or the directory cannot take
    // any): a named one says why, if it cannot be created either.
  }
#endif
  std::string name = prefix + "XXXXXX";
  int fd = -1;
  EnsureCleanupThread();
  {
    const std::shared_lock<std::shared_mutex> changing(Temps().change);
    fd = ::mkstemp(name.data());
    if (fd >= 0) Temps().Add(name);
  }
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!TakeAttributes(fd, like, true, reason)) {
    ::close(fd);
    RemoveFile(name);
    return false;
  }
  file.path = std::move(name);
  file.handle = fd;
  return true;
}

bool NameUniqueFile(const std::string& prefix, NewFile& file, std::string& reason) {
  if (!file.path.empty() || file.stream) return true;
#ifdef AT_EMPTY_PATH
  const int fd = static_cast<int>(file.handle);
  EnsureCleanupThread();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + UniqueSuffix();
    const std::shared_lock<std::shared_mutex> changing(Temps().change);
    if (LinkUnnamed(fd, name)) {
      Temps().Add(name);
      file.path = std::move(name);
      return true;
    }
    if (errno != EEXIST) {
      reason = std::strerror(errno);
      return false;
    }
  }
  reason = "no unused temporary name was found";
#else
  (void)prefix;
  reason = std::strerror(ENOTSUP);
#endif
  return false;
}

bool LinkAsNew(NewFile& file, const std::string& target) {
  if (!file.path.empty() || file.stream) return false;
#ifdef AT_EMPTY_PATH
  return LinkUnnamed(static_cast<int>(file.handle), target);
#else
  (void)target;
  return false;
#endif
}

bool OpenStream(const std::string& path, NewFile& file, std::string& reason) {
  file = NewFile{};
  // Not blocking, so that a FIFO without a reader is refused instead of
  // waited for; never through a link that took the FIFO's place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    reason = errno == ENXIO ? "it is a FIFO that no process reads" : std::strerror(errno);
    return false;
  }
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    reason = "not a FIFO or a character device any more";
    ::close(fd);
    return false;
  }
  file.path = path;
  file.handle = fd;
  file.stream = true;
  return true;
}

void OpenClosedStandardStreams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is taken: it is `fd`, since those below are
    // open by now. Where /dev/null cannot be opened, nothing better can be
    // put there.
    (void)::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
  }
}

void StartSignalCleanup() {
  struct sigaction caught {};
  caught.sa_handler = SignalCaught;
  caught.sa_flags = SA_RESTART;
  sigemptyset(&caught.sa_mask);
  for (const int sig : kCleanupSignals) sigaddset(&caught.sa_mask, sig);
  for (const int sig : kCleanupSignals) {
    struct sigaction old {};
    // A signal the caller ignores (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) ::sigaction(sig, &caught, nullptr);
  }
}

// The C library's: unnamed where the system allows, else removed as soon
// as it is made.
std::FILE* OpenScratchFile() { return std::tmpfile(); }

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

bool WriteAll(const NewFile& file, std::span<const std::string_view> parts, std::string& reason) {
  // A text's parts (its header, the text, its last line end) in one call.
  constexpr std::size_t kAtOnce = 16;
  if (parts.size() > kAtOnce) {
    for (const std::string_view part : parts) {
      if (!WriteAll(file, part, reason)) return false;
    }
    return true;
  }
  iovec pieces[kAtOnce];
  std::size_t count = 0;
  for (const std::string_view part : parts) {
    if (!part.empty()) pieces[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  const int fd = static_cast<int>(file.handle);
  std::size_t first = 0;
  while (first < count) {
    const ssize_t n = ::writev(fd, pieces + first, static_cast<int>(count - first));
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return false;
    }
    // What was written of them: the pieces done, and a part of the next.
    auto done = static_cast<std::size_t>(n);
    while (first < count && done >= pieces[first].iov_len) done -= pieces[first++].iov_len;
    if (first < count) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
      pieces[first].iov_len -= done;
    }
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

bool SyncFileSystem(const NewFile& file) {
#ifdef __linux__
  return ::syncfs(static_cast<int>(file.handle)) == 0;
#else
  (void)file;
  return false;
#endif
}

std::size_t OpenFileBudget() {
  static const std::size_t budget = [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::size_t{64};
    if (limit.rlim_cur != RLIM_INFINITY && (limit.rlim_max == RLIM_INFINITY || limit.rlim_cur < limit.rlim_max)) {
      rlimit raised = limit;
      raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? std::max<rlim_t>(limit.rlim_cur, 1 << 16) : limit.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // Half of what is left after the files of the run itself.
    const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 16 : limit.rlim_cur;
    return static_cast<std::size_t>(std::clamp<rlim_t>(usable > 256 ? (usable - 256) / 2 : 8, 8, 4096));
  }();
  return budget;
}

void ReserveOpenFiles(std::size_t count) {
  // The table is as large as the highest number in use requires: taking a
  // number that high, and giving it back, leaves it that large.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || count >= static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      (limit.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(count) >= limit.rlim_cur))
    return;
  const int high = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(count));
  if (high >= 0) ::close(high);
}

bool CloseFile(NewFile& file, std::string& reason) {
  const int fd = static_cast<int>(file.handle);
  file.handle = -1;
  if (::close(fd) == 0) return true;
  reason = std::strerror(errno);
  return false;
}

bool RenameOver(const std::string& from, const std::string& to, std::string& reason) {
  const std::shared_lock<std::shared_mutex> changing(Temps().change);
  if (std::rename(from.c_str(), to.c_str()) == 0) {
    Temps().Remove(from);
    return true;
  }
  reason = std::strerror(errno);
  return false;
}

void RemoveFile(const std::string& path) {
  const std::shared_lock<std::shared_mutex> changing(Temps().change);
  ::unlink(path.c_str());
  Temps().Remove(path);
}

bool ListDirectory(const std::string& dir, std::vector<DirectoryEntry>& entries, std::string& reason) {
  entries.clear();
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      // The file system does not say: its inode does, the link itself.
      struct stat st {};
      if (::fstatat(::dirfd(listing), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR || type == DT_REG) entries.push_back({name, type == DT_DIR});
  }
  const int failure = errno;
  ::closedir(listing);
  if (failure != 0) {
    reason = std::strerror(failure);
    return false;
  }
  return true;
}

}  // namespace tavik
