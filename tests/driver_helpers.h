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
  /// Called with the program's process id once it runs; the result is collected when it returns.
  std::function<void(pid_t)> whileRunning;
};

/// Runs the built `tavik` with `args` and collects its exit status and output.
ProcessResult RunTavik(const std::vector<std::string>& args);
ProcessResult RunTavik(const std::vector<std::string>& args, const RunOptions& options);

}  // namespace tavik::test
