#include "driver/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "chunk/printable_text.h"
#include "driver/about.h"
#include "driver/batch.h"
#include "driver/batch_inputs.h"
#include "driver/decompile.h"
#include "driver/gnu_options.h"
#include "driver/output_file.h"
#include "driver/platform.h"
#include "driver/reporter.h"
#include "driver/tools.h"

namespace tavik {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool ParseCompile(const std::vector<std::string>& args, CommandLine& cl) {
  // --compile IN -o OUT, with "-o OUT" before or after IN.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size() && cl.toolOutput.empty()) {
      cl.toolOutput = args[++i];
    } else if (cl.toolInput.empty() && args[i] != "-o") {
      cl.toolInput = args[i];
    } else {
      return false;
    }
  }
  return !cl.toolInput.empty() && !cl.toolOutput.empty();
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    cl.action = CommandLine::Action::kHelp;
    return cl;
  }
  if (std::find(args.begin(), args.end(), "--version") != args.end()) {
    cl.action = CommandLine::Action::kVersion;
    return cl;
  }
  if (!args.empty() && args[0] == "--verify") {
    if (args.size() == 2 && !args[1].empty()) {
      cl.action = CommandLine::Action::kVerify;
      cl.toolInput = args[1];
    } else {
      cl.error = "usage: tavik --verify FILE";
    }
    return cl;
  }
  if (!args.empty() && args[0] == "--compile") {
    if (ParseCompile(args, cl)) {
      cl.action = CommandLine::Action::kCompile;
    } else {
      cl.error = "usage: tavik --compile IN.lua -o OUT.luac";
    }
    return cl;
  }

  bool first = true;
  for (const std::string& arg : args) {
    const std::string option = Upper(arg);
    if (option == "/DEBUG" || option == "-DEBUG") {
      cl.bDebug = true;
    } else if (option == "/O" || option == "-O") {
      cl.bOverwrite = true;
    } else {
      if (!first) cl.file += ' ';
      cl.file += arg;
      first = false;
    }
  }
  if (cl.file.find_first_not_of(' ') != std::string::npos) cl.action = CommandLine::Action::kDecompile;
  return cl;
}

bool IsAbsoluteName(const std::string& name) {
  return (kSlashIsRoot && !name.empty() && name[0] == '/') || name.starts_with("\\\\") || (name.size() >= 2 && name[1] == ':');
}

std::string ResolvePath(const std::string& name, const std::string& programDir) {
  if (IsAbsoluteName(name)) return name;
  return programDir + kDirSeparator + name;
}

std::string OutputPath(const std::string& input, bool overwrite) { return overwrite ? input : input + ".Tavik"; }

void WriteUsage(std::ostream& out) {
  out << Caption() << "\n"
      << "Tavik - a decompiler for compiled Lua 4.0 files\n"
      << "call\n"
      << "Tavik  <filename>\n"
      << "example:\n"
      << "Tavik  Hgn_Interceptor.ship\n"
      << "will decompile the contents of the given file into\n"
      << "Hgn_Interceptor.out\n"
      << "This program is still in testing. If you meet a problem, please send the compiled file and the output "
         "file to "
      << ContactText() << ".\n";
}

namespace {

// What a command line asks for, in either form.
struct Request {
  enum class Action { kHelp, kVersion, kUsage, kError, kVerify, kCompile, kDecompile };
  Action action = Action::kUsage;
  std::string error;               ///< kError: the mistake, one line
  bool hint = false;               ///< kError: followed by the pointer to --help
  int status = kExitUsage;         ///< kError: the exit status
  std::string toolInput;           ///< kVerify, kCompile
  std::string toolOutput;          ///< kCompile
  std::vector<BatchInput> inputs;  ///< kDecompile
  BatchOptions batch;              ///< kDecompile
  bool noDate = false;             ///< kDecompile: the date line is left out
};

// The GNU form: options and operands in any order.
Request GnuRequest(const std::vector<std::string>& args) {
  Request r;
  GnuCommand c = ParseGnuCommandLine(args);
  switch (c.action) {
    case GnuCommand::Action::kHelp: r.action = Request::Action::kHelp; return r;
    case GnuCommand::Action::kVersion: r.action = Request::Action::kVersion; return r;
    case GnuCommand::Action::kError:
      r.action = Request::Action::kError;
      r.error = std::move(c.error);
      r.hint = true;
      return r;
    case GnuCommand::Action::kRun: break;
  }
  r.action = Request::Action::kDecompile;
  r.batch = std::move(c.batch);
  // Silent on success off a terminal, as in a pipeline; failures are always shown.
  const bool terminal = StandardErrorIsTerminal();
  r.batch.progress = !c.quiet && terminal;
  r.batch.summary = !c.quiet && (terminal || c.verbose);
  r.noDate = c.noDate;
  r.inputs = CollectInputs(c.operands);
  if (r.batch.output == OutputMode::kFile && (r.inputs.size() != 1 || r.inputs[0].found)) {
    r.action = Request::Action::kError;
    r.error = "-o writes one text: name one file, not a directory";
    r.hint = true;
  }
  return r;
}

// The first form: a batch of one file, found beside the program, its text
// beside it or in its place.
Request FirstFormRequest(const std::vector<std::string>& args) {
  Request r;
  const CommandLine cl = ParseCommandLine(args);
  switch (cl.action) {
    case CommandLine::Action::kHelp: r.action = Request::Action::kHelp; return r;
    case CommandLine::Action::kVersion: r.action = Request::Action::kVersion; return r;
    case CommandLine::Action::kVerify:
    case CommandLine::Action::kCompile:
      r.action = cl.action == CommandLine::Action::kVerify ? Request::Action::kVerify : Request::Action::kCompile;
      r.toolInput = cl.toolInput;
      r.toolOutput = cl.toolOutput;
      return r;
    case CommandLine::Action::kUsage:
      if (!cl.error.empty()) {
        r.action = Request::Action::kError;
        r.error = cl.error;
      }
      return r;
    case CommandLine::Action::kDecompile: break;
  }
  std::string input = cl.file;
  if (!IsAbsoluteName(input)) {
    const std::optional<std::string> dir = ProgramDirectory();
    if (!dir) {
      r.action = Request::Action::kError;
      r.error = "cannot open " + input + ": the program's own directory cannot be found";
      r.status = kResultCannotOpen;
      return r;
    }
    input = ResolvePath(input, *dir);
  }
  r.action = Request::Action::kDecompile;
  BatchInput in;
  in.path = input;
  in.relative = input.substr(NameStart(input));
  r.inputs.push_back(std::move(in));
  r.batch.output = cl.bOverwrite ? OutputMode::kInPlace : OutputMode::kBeside;
  r.batch.debug = cl.bDebug;
  r.batch.jobs = 1;
  r.batch.summary = false;
  return r;
}

// A run that could not write what it had to has failed: the status of a
// failed run stays, a success becomes kResultCannotWrite. Standard output is
// checked for what Main writes itself; the batch checks its own texts.
int Written(int status, std::ostream& stream, Reporter* report) {
  errno = 0;
  stream.flush();
  if (stream.good()) return status;
  if (report != nullptr) {
    const int e = errno;
    report->Program(std::string("cannot write standard output: ") + (e != 0 ? std::strerror(e) : "the stream failed"));
  }
  return status != 0 ? status : kResultCannotWrite;
}

int Run(const std::vector<std::string>& args, std::ostream& out, Reporter& report) {
  Request r = report.style() == MessageStyle::kNamed ? GnuRequest(args) : FirstFormRequest(args);

  switch (r.action) {
    case Request::Action::kHelp:
      WriteHelp(out);
      return Written(0, out, &report);
    case Request::Action::kVersion:
      out << Caption() << "\n";
      return Written(0, out, &report);
    case Request::Action::kUsage:
      // A usage error: the usage text goes with the other errors.
      WriteUsage(report.stream());
      return kExitUsage;
    case Request::Action::kError:
      if (r.hint) {
        report.Program(r.error);
        report.Line("Try 'tavik --help' for more information.");
      } else {
        report.Line(r.error);
      }
      return r.status;
    case Request::Action::kVerify:
      return Written(RunVerify(r.toolInput, out, report.stream()), out, &report);
    case Request::Action::kCompile:
      return RunCompile(r.toolInput, r.toolOutput, out, report.stream());
    case Request::Action::kDecompile:
      break;
  }

  // The date, read once for every output of the run.
  if (r.noDate) {
    r.batch.date.kind = HeaderDate::Kind::kNone;
  } else if (std::string error; !DateFromEnvironment(r.batch.date, error)) {
    report.Program(error);
    return kExitUsage;
  }
  out.flush();
  const int status = RunBatch(std::move(r.inputs), r.batch, out, report);
  if (report.style() == MessageStyle::kBare && status == kResultCannotOpen) {
    // "tavik -c x.luac" asks for a file named "-c x.luac": say how the options would count.
    if (const std::string hint = GnuFormHint(args); !hint.empty()) report.Program("for options, add --: " + hint);
  }
  return status;
}

}  // namespace

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  UseUserLocale();
  // The tool commands keep their own syntax, although they begin with "--".
  const bool tool = !args.empty() && (args[0] == "--verify" || args[0] == "--compile");
  const bool gnu = !tool && IsGnuForm(args);
  Reporter report(err, gnu ? MessageStyle::kNamed : MessageStyle::kBare);
  const int status = Run(args, out, report);
  // Messages that could not be written are a failure too, though none can say so.
  return Written(status, err, nullptr);
}

}  // namespace tavik
