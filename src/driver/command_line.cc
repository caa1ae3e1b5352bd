#include "driver/command_line.h"

#include <algorithm>

#include "chunk/printable_text.h"
#include "driver/about.h"
#include "driver/decompile.h"
#include "driver/gnu_options.h"
#include "driver/output_file.h"
#include "driver/platform.h"
#include "driver/run_context.h"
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

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  UseUserLocale();
  // The tool commands keep their own syntax, although they begin with "--".
  const bool tool = !args.empty() && (args[0] == "--verify" || args[0] == "--compile");
  if (!tool && IsGnuForm(args)) return RunGnuForm(args, out, err);

  const CommandLine cl = ParseCommandLine(args);
  switch (cl.action) {
    case CommandLine::Action::kHelp:
      WriteHelp(out);
      return 0;
    case CommandLine::Action::kVersion:
      out << Caption() << "\n";
      return 0;
    case CommandLine::Action::kVerify:
      return RunVerify(cl.toolInput, out, err);
    case CommandLine::Action::kCompile:
      return RunCompile(cl.toolInput, cl.toolOutput, out, err);
    case CommandLine::Action::kUsage:
      if (!cl.error.empty()) {
        err << cl.error << "\n";
      } else {
        WriteUsage(out);
      }
      return kExitUsage;
    case CommandLine::Action::kDecompile:
      break;
  }

  std::string input = cl.file;
  if (!IsAbsoluteName(input)) {
    const std::optional<std::string> dir = ProgramDirectory();
    if (!dir) {
      err << "cannot open " << Printable(input) << ": the program's own directory cannot be found\n";
      return kResultCannotOpen;
    }
    input = ResolvePath(input, *dir);
  }
  out.flush();
  RunContext ctx;
  ctx.DebugMode = cl.bDebug;
  if (std::string error; !DateFromEnvironment(ctx.Date, error)) {
    err << "tavik: " << Printable(error) << "\n";
    return kExitUsage;
  }
  return DecompileFile(input, OutputPath(input, cl.bOverwrite), ctx);
}

}  // namespace tavik
