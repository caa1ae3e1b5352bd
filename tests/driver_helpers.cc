/*
 * Gives tests scratch directories and whole-file reads and writes, and runs the built program as a
 * child process under a time limit. RunTavik sends the child's output to files, by default in a
 * TempDir of its own, starts it with adjusted streams, environment and signals, waits through
 * WaitBounded and then reads the files back. Using files instead of pipes means that a child with
 * much output cannot block on a reader. DefaultSignals and RunTavik share one list of signals, so
 * forked and spawned children treat them alike.
 */
#include "driver_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace tavik::test {

TempDir::TempDir() {
  // mkdtemp replaces the six X in place, so it needs a writable buffer; the string then holds the
  // real path.
  std::string pattern = "/tmp/tavik-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps CR LF as it is. A missing file reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  // A directory is iterated in no set order, so sorting is what lets tests compare with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

clsTF MinimalRoot(std::vector<std::int64_t> code) {
  clsTF root;
  root.sSource = "@test.lua";
  root.maxstacksize = 0;  // what the compiler gives an empty chunk
  for (std::int64_t word : code) root.code.push_back({static_cast<std::int32_t>(word)});
  // Taken after the loop, so that the count agrees with the words stored.
  root.numcode = static_cast<std::int64_t>(root.code.size());
  return root;
}

namespace {

constexpr int kTestSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void DefaultSignals() {
  sigset_t set;
  sigemptyset(&set);
  // Ignored and blocked signals are both inherited through fork. The default action is set before
  // unblocking, so a signal already pending then ends the child.
  for (const int sig : kTestSignals) {
    ::signal(sig, SIG_DFL);
    sigaddset(&set, sig);
  }
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool WaitBounded(pid_t pid, int& wstatus, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // WNOHANG returns 0 while the child runs. Asking before looking at the clock lets a child that
    // has just ended count as in time.
    const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      // The killed child is still waited for, so that no zombie stays; `wstatus` then describes
      // the kill, although the result is false.
      while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool ReadByteBounded(int fd, char& byte, int seconds) {
  pollfd p{fd, POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
  }
  // poll also reports a closed other end as ready; read then returns 0 and the result is false.
  return ready == 1 && ::read(fd, &byte, 1) == 1;
}

ProcessResult RunTavik(const std::vector<std::string>& args) { return RunTavik(args, RunOptions{}); }

ProcessResult RunTavik(const std::vector<std::string>& args, const RunOptions& options) {
  TempDir scratch;
  const std::string outPath = options.stdoutPath.empty() ? scratch / "stdout" : options.stdoutPath;
  const std::string errPath = options.stderrPath.empty() ? scratch / "stderr" : options.stderrPath;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, options.stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
  // File actions run in the order added: closing comes after the opens, or they would open the
  // stream again, and the change of directory comes last, so relative stream paths start from the
  // test's own directory.
  for (const int fd : options.closed) posix_spawn_file_actions_addclose(&actions, fd);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<std::string> argvStrings{TAVIK_BINARY};
  // ulimit counts in units of 1024 bytes, so 268435456 becomes 262144. exec keeps the process id,
  // so `pid` is the program's own.
  if (options.addressSpace != 0) {
    // The limit is set by a shell that then becomes the program.
    argvStrings = {"/bin/sh", "-c", "ulimit -v " + std::to_string(options.addressSpace / 1024) + " && exec \"$0\" \"$@\"",
                   TAVIK_BINARY};
  }
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  // These pointers lead into argvStrings, which must not change until the spawn.
  std::vector<char*> argv;
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The test's environment, with the options' entries in place of any of the same name.
  auto key = [](const std::string& entry) { return entry.substr(0, entry.find('=')) + "="; };
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // "NAME=value" and a bare "NAME" both give the key "NAME=", so either drops the inherited
    // entry. The loop below adds back just those with "=", which is how a bare name removes a
    // variable.
    const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                      [&](const std::string& o) { return key(o) == key(entry); });
    if (!replaced) envStrings.push_back(entry);
  }
  for (const std::string& o : options.environment) {
    if (o.find('=') != std::string::npos) envStrings.push_back(o);
  }
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // The signals a test sends end the program, whether or not the test
  // runner ignores or blocks them (nohup, a script's background job).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int sig : kTestSignals) sigaddset(&defaults, sig);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags the two signal sets would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  ProcessResult result;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself. The attributes and actions are already released,
  // so throwing leaks nothing.
  if (rc != 0) throw std::runtime_error("cannot start " + argvStrings[0]);
  // Runs before the wait, so its time does not count towards the five minutes.
  if (options.whileRunning) options.whileRunning(pid);
  int wstatus = 0;
  if (!WaitBounded(pid, wstatus)) {
    result.err = "the program did not end within five minutes and was killed";
    return result;
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  if (options.stdoutPath.empty()) result.out = ReadFile(outPath);
  if (options.stderrPath.empty()) result.err = ReadFile(errPath);
  return result;
}

}  // namespace tavik::test
