// Test helpers for the driver: scratch directories, files, chunks, and
// running the built program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chunk/prototype.h"

namespace tavik::test {

/// A fresh directory under /tmp, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
/// Names of the entries of a directory, sorted.
std::vector<std::string> ListDir(const std::string& path);

/// A root prototype whose code is `code` (END alone by default).
clsTF MinimalRoot(std::vector<std::int64_t> code = {0});

struct ProcessResult {
  int status = -1;  ///< exit status, or -1 when the program did not exit normally
  int signal = 0;   ///< the signal that ended the program, or 0
  std::string out;
  std::string err;
};

/// How RunTavik starts the program.
struct RunOptions {
  std::string cwd;                       ///< working directory; empty: the test's own
  std::string stdinPath = "/dev/null";   ///< what standard input reads
  /// "NAME=value" entries added to (or replacing) the test's own; a bare "NAME" removes it.
  std::vector<std::string> environment;
  std::string stdoutPath;                ///< where standard output goes; empty: collected into `out`
  std::string stderrPath;                ///< where standard error goes; empty: collected into `err`
  std::uint64_t addressSpace = 0;        ///< the program's limit of virtual memory in bytes; 0: none
  std::vector<int> closed;               ///< standard streams (0 to 2) the program starts without
  /// Called with the program's process id once it runs; the result is collected when it returns.
  std::function<void(pid_t)> whileRunning;
};

/// The signals a test sends a child of its own (SIGINT, SIGTERM, SIGHUP):
/// whatever the test runner ignores or blocks, they end the child as they
/// would by default. For a child made with fork, before it does anything.
void DefaultSignals();

/// Waits for the child `pid` to end, for at most `seconds`; then it is
/// killed. True, with its wait status, when it ended by itself in time.
bool WaitBounded(pid_t pid, int& wstatus, int seconds = 300);

/// Reads one byte from `fd`, waiting at most `seconds`; false if none came.
bool ReadByteBounded(int fd, char& byte, int seconds = 60);

/// Runs the built `tavik` with `args` and collects its exit status and
/// output. The signals of DefaultSignals end it by default, and a run that
/// has not ended after five minutes is killed and reported with status -1.
ProcessResult RunTavik(const std::vector<std::string>& args);
ProcessResult RunTavik(const std::vector<std::string>& args, const RunOptions& options);

}  // namespace tavik::test
