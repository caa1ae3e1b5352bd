// The entry procedure: options, the file name and its path rule, the usage
// text, and the tool commands.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tavik {

/// Exit status when no file name is given or a tool command is malformed.
inline constexpr int kExitUsage = 64;
/// Exit status of any command when memory runs out.
inline constexpr int kExitOutOfMemory = 71;

struct CommandLine {
  enum class Action { kUsage, kHelp, kVersion, kDecompile, kVerify, kCompile };
  Action action = Action::kUsage;
  bool bDebug = false;      ///< "/DEBUG" or "-DEBUG"
  bool bOverwrite = false;  ///< "/O" or "-O": the output replaces the input
  std::string file;         ///< the file name as given, before the path rule
  std::string toolInput;    ///< --verify FILE, --compile IN
  std::string toolOutput;   ///< --compile ... -o OUT
  std::string error;        ///< why a tool command is malformed (action kUsage)
};

/// Parses the arguments after the program's name. The options count only as
/// whole arguments, in any letter case; the other arguments, joined with
/// single blanks, are the file name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

/// True when `name` is used as it stands: it starts with two backslashes, or
/// its second character is ":", or (where "/" is the root) it starts with "/".
bool IsAbsoluteName(const std::string& name);

/// `name` unchanged when absolute, else `programDir`, the directory
/// separator, then `name`. The current directory plays no part.
std::string ResolvePath(const std::string& name, const std::string& programDir);

/// The input itself with the overwrite option, else the input + ".Tavik".
std::string OutputPath(const std::string& input, bool overwrite);

/// The caption line, then the eight lines of the usage text.
void WriteUsage(std::ostream& out);

/// The whole program: returns the process exit status. A command line in
/// the GNU form (IsGnuForm) that is not a tool command is read by
/// ParseGnuCommandLine, any other by ParseCommandLine; either way the files
/// are decompiled as one batch (RunBatch), the first form's as a batch of
/// one. Everything is written to `out` and `err`.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tavik
