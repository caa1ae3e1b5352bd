/*
 * Turns a command line that holds a `--option`, `--` or lone `-` into a GnuCommand, and supplies
 * the texts around it: error lines, help, option names and a suggested command line. One loop over
 * getopt_long fills the batch settings, and rules that span several options or the operands are
 * checked only after the loop, since options may come in any order. The first failure ends the
 * parse with the action kError and a single line of text. The two option tables are shared: the
 * long one also serves the error wording and the list of names, the short one the suggested
 * command line.
 */
#include "driver/gnu_options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "driver/about.h"
#include "driver/command_line.h"
#include "driver/platform.h"

namespace tavik {

namespace {

// Values of the long options that have no short form.
enum : int {
  // The values start at 256, above every character code, so in the parser's switch they cannot
  // collide with a short option's letter or with the ':' and '?' that getopt_long returns itself.
  kOutputDir = 256,
  kInPlace,
  kDebug,
  kEol,
  kNoDate,
  kSuffix,
  kLayout,
  kHeader,
  kHelp,
  kVersion,
};

// A letter followed by ':' takes a value. GnuFormHint reads this string by the same convention, so
// a letter added here is known there too.
constexpr const char kShortOptions[] = ":cj:o:qv";  // ':' first: a missing argument is reported as ':'

// With a null flag, getopt_long returns the last column, so a long option that gives its short
// letter there shares that letter's case in the switch. The entry of nulls ends the table for
// getopt_long and for the loops below that stop at a null name.
const option kLongOptions[] = {
    {"stdout", no_argument, nullptr, 'c'},
    {"output-dir", required_argument, nullptr, kOutputDir},
    {"in-place", no_argument, nullptr, kInPlace},
    {"debug", no_argument, nullptr, kDebug},
    {"eol", required_argument, nullptr, kEol},
    {"no-date", no_argument, nullptr, kNoDate},
    {"suffix", required_argument, nullptr, kSuffix},
    {"layout", required_argument, nullptr, kLayout},
    {"header", required_argument, nullptr, kHeader},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Files decompiled at a time are threads of one process; more than this is a typo.
constexpr unsigned kMaxJobs = 1024;

// getopt_long with opterr = 0 leaves the wording of a failure to the caller;
// these are the texts it would print itself.
std::string BadOption(const std::string& arg, int shortOption) {
  if (!arg.starts_with("--")) return "invalid option -- '" + std::string(1, static_cast<char>(shortOption)) + "'";
  // Without an `=`, find gives npos; npos - 2 is still longer than any argument, so substr takes
  // the rest. `--eol=lf` and `--eol` both give `eol`.
  const std::string name = arg.substr(2, arg.find('=') - 2);
  // getopt_long accepts a long option shortened to a prefix that fits one name, so the failure is
  // told from the number of names that fit: `--quiet=1` fits one and was refused for its value,
  // `--ver` fits `verbose` and `version` and is ambiguous, `--foo` fits none.
  std::size_t matches = 0;
  bool exact = false;
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (std::string_view(o->name).starts_with(name)) ++matches;
    if (name == o->name) exact = true;
  }
  if (exact || matches == 1) return "option '" + arg.substr(0, arg.find('=')) + "' doesn't allow an argument";
  if (matches > 1) return "option '" + arg + "' is ambiguous";
  return "unrecognized option '" + arg + "'";
}

bool SetOutput(GnuCommand& c, OutputMode mode) {
  // kBeside stands for no mode chosen yet. Repeating the same mode is accepted, so of two `-o`
  // options the later file name wins, while `-c` with `--in-place` fails in either order.
  if (c.batch.output != OutputMode::kBeside && c.batch.output != mode) {
    c.error = "--stdout, --output-dir, --in-place and -o exclude each other";
    return false;
  }
  c.batch.output = mode;
  return true;
}

bool ParseJobs(const std::string& text, unsigned& jobs) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, jobs);
  // from_chars takes no leading blank or plus sign, and no minus sign for an unsigned number. Text
  // after the digits leaves `at` short of the end (`4x`), and a number too large for the type sets
  // `ec`. `jobs` can already hold a rejected value such as 0, so it counts only when the result is
  // true.
  return !text.empty() && ec == std::errc() && at == end && jobs >= 1 && jobs <= kMaxJobs;
}

}  // namespace

bool IsGnuForm(const std::vector<std::string>& args) {
  // An argument counts wherever it stands, even as the value of a short option. `-c FILE` alone
  // does not qualify; `-c -- FILE` does.
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-" || a.starts_with("--"); });
}

GnuCommand ParseGnuCommandLine(const std::vector<std::string>& args) {
  GnuCommand c;
  c.batch.lineEnd = kPlatformLineEnd;
  std::vector<std::string> strings{"tavik"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken only once `strings` is complete, because growing it could move the
  // characters they point to. getopt_long reorders these pointers, not the strings or the caller's
  // `args`.
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(strings.size());

  optind = 0;  // 0, not 1: glibc then also forgets what an earlier parse left behind
  opterr = 0;
  auto fail = [&c](std::string text) {
    c.action = GnuCommand::Action::kError;
    c.error = std::move(text);
    return c;
  };
  for (;;) {
    const int opt = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    if (opt == -1) break;
    // optarg is null for an option that takes no value. An empty value is legal for the parser
    // (`--suffix=`), so each option that needs a nonempty one tests for it itself.
    const std::string value = optarg != nullptr ? optarg : "";
    switch (opt) {
      case 'c':
        if (!SetOutput(c, OutputMode::kStandardOutput)) return fail(c.error);
        break;
      case kOutputDir:
        if (value.empty()) return fail("--output-dir needs a directory name");
        if (!SetOutput(c, OutputMode::kDirectory)) return fail(c.error);
        c.batch.outputDir = value;
        break;
      case kInPlace:
        if (!SetOutput(c, OutputMode::kInPlace)) return fail(c.error);
        break;
      case 'o':
        if (value.empty()) return fail("-o needs a file name");
        if (!SetOutput(c, OutputMode::kFile)) return fail(c.error);
        c.batch.outputFile = value;
        break;
      case kSuffix: c.batch.suffix = value; break;
      case kDebug: c.batch.debug = true; break;
      case kEol:
        if (value == "lf") {
          c.batch.lineEnd = LineEnd::kLf;
        } else if (value == "crlf") {
          c.batch.lineEnd = LineEnd::kCrLf;
        } else {
          return fail("invalid line end '" + value + "' (lf or crlf)");
        }
        break;
      case kNoDate: c.noDate = true; break;
      case kLayout:
        if (value == "lines") {
          c.batch.layout = Layout::kLines;
        } else if (value == "tidy") {
          c.batch.layout = Layout::kTidy;
        } else {
          return fail("invalid layout '" + value + "' (lines or tidy)");
        }
        break;
      case kHeader:
        if (value == "top") {
          c.batch.header = HeaderPlace::kTop;
        } else if (value == "end") {
          c.batch.header = HeaderPlace::kEnd;
        } else if (value == "none") {
          c.batch.header = HeaderPlace::kNone;
        } else {
          return fail("invalid header place '" + value + "' (top, end or none)");
        }
        break;
      case 'j':
        if (!ParseJobs(value, c.batch.jobs)) {
          return fail("invalid number of jobs '" + value + "' (1 to " + std::to_string(kMaxJobs) + ")");
        }
        break;
      case 'q': c.quiet = true; break;
      case 'v': c.verbose = true; break;
      // Help and version return at once: later arguments are not looked at and no operand is
      // needed, but an error in an earlier argument has already ended the parse.
      case kHelp: c.action = GnuCommand::Action::kHelp; return c;
      case kVersion: c.action = GnuCommand::Action::kVersion; return c;
      case ':': {
        // A value is missing only when the option was the last argument, so optind has already
        // moved past it and the entry before optind is that option, or the group of letters it
        // ends.
        const std::string arg = argv[optind - 1];
        if (arg.starts_with("--")) return fail("option '" + arg + "' requires an argument");
        return fail("option requires an argument -- '" + std::string(1, static_cast<char>(optopt)) + "'");
      }
      default: return fail(BadOption(argv[optind - 1], optopt));
    }
  }
  // glibc moves the operands behind the options as it parses, keeping their order, so they are
  // what remains from optind on. With POSIXLY_CORRECT set it stops at the first operand instead,
  // and every later argument counts as one.
  for (int i = optind; i < argc; ++i) c.operands.emplace_back(argv[static_cast<std::size_t>(i)]);
  if (c.operands.empty()) return fail("no input: name files, directories, or - for standard input");
  if (c.batch.output == OutputMode::kFile && c.operands.size() != 1) {
    return fail("-o writes one text: name one file");
  }
  // Tested after the loop because `--output-dir` may follow `--suffix=`. In the other modes the
  // output's name does not rest on the suffix alone.
  if (c.batch.suffix.empty() && c.batch.output == OutputMode::kBeside) {
    return fail("an empty --suffix would write each text over its input: add --output-dir, or --in-place");
  }
  return c;
}

std::vector<std::string> GnuLongOptionNames() {
  std::vector<std::string> names;
  // Taken from the table getopt_long uses, so the list cannot differ from what is accepted.
  for (const option* o = kLongOptions; o->name != nullptr; ++o) names.emplace_back(o->name);
  return names;
}

void WriteHelp(std::ostream& out) {
  // This text is written by hand: an option added to the tables, a changed default or a new exit
  // status has to be entered here as well.
  out << "Usage: tavik [OPTION]... [--] FILE|DIR|-...\n"
         "       tavik [/DEBUG] [/O] FILE\n"
         "       tavik --verify FILE\n"
         "       tavik --compile IN.lua -o OUT.luac\n"
         "Decompile compiled Lua 4.0 chunks into Lua source text.\n"
         "\n"
         "GNU form, used when an argument is a --option, -- or a lone -. Paths are\n"
         "relative to the current directory.\n"
         "  FILE                decompile FILE into FILE.Tavik\n"
         "  DIR                 decompile every file below DIR that starts like a Lua 4.0\n"
         "                      chunk, whatever its name\n"
         "  -                   decompile standard input to standard output\n"
         "  -c, --stdout        write the texts to standard output, in operand order\n"
         "  -o FILE             write the text of the one operand to FILE\n"
         "      --output-dir=DIR  write each text under DIR, at its path below its operand\n"
         "      --in-place      replace each input by its text (as /O)\n"
         "      --suffix=SUFFIX  add SUFFIX to an input's name for its output (default:\n"
         "                      .Tavik; may be empty with --output-dir)\n"
         "      --debug         add a comment per instruction and the raw line listing\n"
         "                      (as /DEBUG)\n"
         "      --eol=lf|crlf   line ends of the texts (default: the system's own)\n"
         "      --no-date       leave the date line out of the header\n"
         "      --header=top|end|none  the header above the text (default), after it,\n"
         "                      or nowhere; with end or none the text keeps every\n"
         "                      line number of the chunk\n"
         "      --layout=lines|tidy  put each instruction on the line the chunk records\n"
         "                      (default, where the chunk has lines), or one statement\n"
         "                      a line\n"
         "  -j, --jobs=N        decompile N files at a time (default: one per processor)\n"
         "  -q, --quiet         no progress line and no summary line\n"
         "  -v, --verbose       the summary line even when standard error is not a\n"
         "                      terminal\n"
         "      --help          show this text\n"
         "      --version       show the version\n"
         "  --                  end of the options: every later argument is an operand\n"
         "\n"
         "First form, used when no argument is a --option, -- or a lone -:\n"
         "  /DEBUG, -DEBUG      add a comment per instruction and the raw line listing\n"
         "  /O, -O              replace FILE itself by its text\n"
         "  The options count in any letter case, anywhere; the other arguments, joined\n"
         "  with blanks, are FILE. A relative FILE is looked for beside the tavik\n"
         "  executable, not in the current directory. The text goes to FILE.Tavik,\n"
         "  with CR LF line ends.\n"
         "\n"
         "Tool commands (first argument):\n"
         "  --verify FILE       decompile FILE, compile the text back and compare\n"
         "  --compile IN.lua -o OUT.luac  compile Lua 4.0 source\n"
         "\n"
         "Environment:\n"
         "  SOURCE_DATE_EPOCH   the date line shows this time (seconds since 1970, UTC)\n"
         "\n"
         "Exit status: 0 every text written completely; 1 unsupported chunk layout;\n"
         "2 not a compiled Lua file; 3 damaged chunk; 4 input cannot be read; 5 stopped\n"
         "early, partial text written; 6 output cannot be written; 7 input too large;\n"
         "8 text written but compiles to other code; 64 bad command line; 71 out of\n"
         "memory. A batch exits with the most serious status of its files:\n"
         "71, 6, 4, 7, 3, 1, 2, 5, 8.\n";
}

namespace {

// `arg` as a POSIX shell reads it back: as it stands when it has nothing the
// shell acts on, else in single quotes.
std::string ShellWord(const std::string& arg) {
  const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           std::strchr("_./:=,+-@%", ch) != nullptr;
  });
  if (plain) return arg;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and opens it again: `it's` becomes `'it'\''s'`. An empty argument becomes `''`, which
  // keeps its place.
  for (const char ch : arg) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

}  // namespace

std::string GnuFormHint(const std::vector<std::string>& args) {
  // The size of `args` means no operand found yet.
  std::size_t firstOperand = args.size();
  bool option = false;
  for (std::size_t i = 0; i < args.size() && firstOperand == args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      firstOperand = i;
      break;
    }
    for (std::size_t k = 1; k < arg.size(); ++k) {
      // The search starts after the leading ':', but the string holds others, so a ':' in the
      // argument is refused separately. One unknown letter, as in `-DEBUG`, rules out the whole
      // hint.
      const char* known = std::strchr(kShortOptions + 1, arg[k]);
      if (arg[k] == ':' || known == nullptr) return "";
      if (known[1] == ':') {  // takes a value: the rest of the argument, or the next one
        // `-j4` carries its value; for `-j 4` the index moves on so that `4` is not taken for the
        // operand. With `-o out in`, `i` goes from 0 to 1 here and the loop then finds `in` at 2,
        // giving `tavik -o out -- in`.
        if (k + 1 == arg.size() && ++i == args.size()) return "";
        break;
      }
    }
    option = true;
  }
  // Without a short option in front, or without an operand to put `--` before, there is nothing to
  // suggest.
  if (!option || firstOperand == args.size()) return "";
  std::string line = "tavik";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == firstOperand) line += " --";
    line += " " + ShellWord(args[i]);
  }
  return line;
}

}  // namespace tavik
