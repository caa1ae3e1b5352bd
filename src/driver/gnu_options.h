// The second form of the command line, which follows the GNU conventions:
// how it is recognised, its options (read with getopt_long) and the help text
// that lists the options of both forms.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "driver/batch.h"

namespace tavik {

/// True when the command line is in the GNU form: one of its arguments is a
/// long option ("--" and a name), the end of the options ("--") or standard
/// input ("-"). Any other command line keeps the first form.
bool IsGnuForm(const std::vector<std::string>& args);

struct GnuCommand {
  enum class Action { kRun, kHelp, kVersion, kError };
  Action action = Action::kRun;
  BatchOptions batch;                 ///< kRun: how to decompile the operands
  bool noDate = false;                ///< --no-date
  bool quiet = false;                 ///< --quiet
  bool verbose = false;               ///< --verbose
  std::vector<std::string> operands;  ///< kRun: files, directories and "-", in order
  std::string error;                  ///< kError: what is wrong, one line
};

/// Reads a GNU-form command line (the arguments after the program's name).
/// Options and operands may come in any order; "--" ends the options.
/// getopt_long keeps its state in globals, so this is not for two threads.
GnuCommand ParseGnuCommandLine(const std::vector<std::string>& args);

/// The usage text, then the forms of the command line, every option of both
/// forms, the environment and the exit statuses.
void WriteHelp(std::ostream& out);

/// The names of the GNU form's long options, without the leading "--".
std::vector<std::string> GnuLongOptionNames();

/// For a first-form command line whose file cannot be opened: when its
/// arguments read as short options of the GNU form followed by operands, the
/// same command line with "--" before the first operand, which makes it the
/// GNU form; else an empty text.
std::string GnuFormHint(const std::vector<std::string>& args);

}  // namespace tavik
