/*
 * Checks the command line read in GNU style, from choosing that form to documenting its options.
 * IsGnuForm looks at the raw arguments and tells whether this form applies; ParseGnuCommandLine
 * then turns the same kind of list into a GnuCommand, whose action says whether to run, print help
 * or the version, or report the text in error. Operands and settings are checked against literal
 * argument lists, mistakes against parts of their messages. The last test holds the help text, the
 * README and the man page to the parser's own list of long option names.
 */
#include "driver/gnu_options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "driver_helpers.h"

namespace tavik {
namespace {

using Action = GnuCommand::Action;

TEST(GnuOptions, TheFormIsChosenByItsOwnSyntax) {
  // Each entry pairs the arguments with the expected answer. A dash pair counts only at the start
  // of an argument: "a -- b.luac" is a single argument with blanks in it, and "-x-" merely ends in
  // a dash, so both stay with the first form.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"--stdout", "x.luac"}, true},
      {{"x.luac", "--debug"}, true},
      {{"--", "x.luac"}, true},
      {{"-"}, true},
      {{"-c", "-"}, true},
      {{"--frobnicate"}, true},  // an unknown long option is still the GNU form, and an error there
      // Everything else keeps the first form, short options included.
      {{}, false},
      {{"x.luac"}, false},
      {{"/DEBUG", "-O", "x.luac"}, false},
      {{"-c", "x.luac"}, false},
      {{"-j4", "x.luac"}, false},
      {{"my-old.luac"}, false},
      {{"a -- b.luac"}, false},
      {{"-x-"}, false},
  };
  for (const auto& [args, gnu] : cases) EXPECT_EQ(IsGnuForm(args), gnu) << ::testing::PrintToString(args);
}

TEST(GnuOptions, OptionsAndOperandsInAnyOrder) {
  GnuCommand c = ParseGnuCommandLine({"a.luac", "--debug", "-j", "3", "dir", "--eol=lf", "--no-date", "-q", "-"});
  // ASSERT rather than EXPECT: after a refused parse the checks below would only add noise, and
  // the parser's own message is printed instead.
  ASSERT_EQ(c.action, Action::kRun) << c.error;
  EXPECT_EQ(c.operands, (std::vector<std::string>{"a.luac", "dir", "-"}));
  EXPECT_TRUE(c.batch.debug);
  EXPECT_EQ(c.batch.jobs, 3u);
  EXPECT_EQ(c.batch.lineEnd, LineEnd::kLf);
  EXPECT_TRUE(c.noDate);
  EXPECT_TRUE(c.quiet);
  // No option above chose an output, so this is the default, even with "-" among the operands.
  EXPECT_EQ(c.batch.output, OutputMode::kBeside);

  // "--" ends the options: what follows is an operand even if it looks like one.
  c = ParseGnuCommandLine({"-c", "--", "--debug", "-j"});
  ASSERT_EQ(c.action, Action::kRun) << c.error;
  EXPECT_EQ(c.operands, (std::vector<std::string>{"--debug", "-j"}));
  EXPECT_EQ(c.batch.output, OutputMode::kStandardOutput);
  EXPECT_FALSE(c.batch.debug);

  c = ParseGnuCommandLine({"--output-dir", "out", "--jobs=8", "x"});
  ASSERT_EQ(c.action, Action::kRun) << c.error;
  EXPECT_EQ(c.batch.output, OutputMode::kDirectory);
  EXPECT_EQ(c.batch.outputDir, "out");
  EXPECT_EQ(c.batch.jobs, 8u);
  // The attached short form "-j8" must give the same number as "--jobs=8".
  EXPECT_EQ(c.batch.jobs, ParseGnuCommandLine({"-j8", "x"}).batch.jobs);

  c = ParseGnuCommandLine({"--in-place", "--eol=crlf", "--suffix=", "x"});
  EXPECT_EQ(c.batch.output, OutputMode::kInPlace);
  EXPECT_EQ(c.batch.lineEnd, LineEnd::kCrLf);
  EXPECT_EQ(c.batch.suffix, "");
  EXPECT_EQ(ParseGnuCommandLine({"--", "x"}).batch.lineEnd, kPlatformLineEnd);
  EXPECT_EQ(ParseGnuCommandLine({"--", "x"}).batch.suffix, ".Tavik");
  // The parse above named neither a layout nor a header place, so these two are defaults.
  EXPECT_EQ(c.batch.layout, Layout::kLines);
  EXPECT_EQ(c.batch.header, HeaderPlace::kTop);
  c = ParseGnuCommandLine({"--layout=tidy", "--header", "end", "x"});
  EXPECT_EQ(c.batch.layout, Layout::kTidy);
  EXPECT_EQ(c.batch.header, HeaderPlace::kEnd);
  EXPECT_EQ(ParseGnuCommandLine({"--header=none", "--layout=lines", "x"}).batch.header, HeaderPlace::kNone);
  EXPECT_EQ(c.batch.jobs, 0u) << "default: one per processor";

  // An earlier parse leaves nothing behind in getopt's state.
  c = ParseGnuCommandLine({"--std", "x"});  // a unique prefix of --stdout
  EXPECT_EQ(c.batch.output, OutputMode::kStandardOutput);
  EXPECT_EQ(c.operands, std::vector<std::string>{"x"});

  // Help wins over the unknown option after it and the operand before it.
  EXPECT_EQ(ParseGnuCommandLine({"x", "--help", "--bogus"}).action, Action::kHelp);
  EXPECT_EQ(ParseGnuCommandLine({"--version"}).action, Action::kVersion);
}

TEST(GnuOptions, MistakesAreNamed) {
  // An empty message marks a command line that must be accepted. The suffix pair shows why context
  // matters: an empty suffix is refused with the default output, yet allowed once --output-dir
  // sends the text elsewhere.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus", "x"}, "unrecognized option '--bogus'"},
      {{"-z", "--", "x"}, "invalid option -- 'z'"},
      {{"--quiet=yes", "x"}, "option '--quiet' doesn't allow an argument"},
      {{"x", "--jobs"}, "option '--jobs' requires an argument"},
      {{"--", "x", "-j"}, ""},  // after "--", "-j" is an operand: no mistake
      {{"-c", "x", "-j"}, "option requires an argument -- 'j'"},
      {{"--jobs=0", "x"}, "invalid number of jobs '0'"},
      {{"--jobs=two", "x"}, "invalid number of jobs 'two'"},
      {{"-j", "-3", "x"}, "invalid number of jobs '-3'"},
      {{"--jobs=100000", "x"}, "invalid number of jobs '100000'"},
      {{"--eol=cr", "x"}, "invalid line end 'cr'"},
      {{"--layout=pretty", "x"}, "invalid layout 'pretty' (lines or tidy)"},
      {{"--header=bottom", "x"}, "invalid header place 'bottom' (top, end or none)"},
      {{"--output-dir=", "x"}, "--output-dir needs a directory name"},
      {{"--stdout", "--in-place", "x"}, "exclude each other"},
      {{"--output-dir=o", "-c", "x"}, "exclude each other"},
      {{"-o", "y", "--in-place", "x"}, "exclude each other"},
      {{"--suffix=", "x"}, "an empty --suffix"},
      {{"--suffix=", "--output-dir=o", "x"}, ""},
      {{"-o", "y", "x", "z"}, "-o writes one text"},
      {{"--debug"}, "no input"},
      {{"--"}, "no input"},
  };
  for (const auto& [args, message] : cases) {
    const GnuCommand c = ParseGnuCommandLine(args);
    const std::string where = ::testing::PrintToString(args);
    if (message.empty()) {
      EXPECT_EQ(c.action, Action::kRun) << where << ": " << c.error;
    } else {
      EXPECT_EQ(c.action, Action::kError) << where;
      // Only a part of the message has to match, so wording around it may change; "exclude each
      // other" serves three different pairs of output options.
      EXPECT_NE(c.error.find(message), std::string::npos) << where << ": " << c.error;
    }
  }
}

TEST(GnuOptions, HelpReadmeAndManPageListEveryOption) {
  std::ostringstream help;
  WriteHelp(help);
  const std::string readme = test::ReadFile(std::string(TAVIK_SOURCE_DIR) + "/README.md");
  const std::string man = test::ReadFile(TAVIK_MAN_PAGE);
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(man.empty()) << TAVIK_MAN_PAGE;
  EXPECT_TRUE(help.str().starts_with("Usage: ")) << "the usage lines come first";
  // The names come from the parser, so a long option added there fails here until all three texts
  // mention it.
  for (const std::string& name : GnuLongOptionNames()) {
    EXPECT_NE(help.str().find("--" + name), std::string::npos) << name;
    EXPECT_NE(readme.find("--" + name), std::string::npos) << name;
    std::string roff = "\\-\\-";  // roff writes a minus sign as \-
    // Dashes inside the name are escaped too: no-date is searched for as \-\-no\-date.
    for (const char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(man.find(roff), std::string::npos) << roff;
  }
  // These are not in the list of long names, so the help text is searched for them separately.
  for (const char* other : {"/DEBUG", "/O", "--verify", "--compile", "SOURCE_DATE_EPOCH", "-c", "-j", "-o", "-q", "-v"}) {
    EXPECT_NE(help.str().find(other), std::string::npos) << other;
  }
  // On failure only the first 80 characters are shown, not the whole page.
  EXPECT_TRUE(man.starts_with(".TH TAVIK 1")) << man.substr(0, 80);
  for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH ENVIRONMENT", ".SH EXAMPLES",
                              ".SH \"EXIT STATUS\"", ".SH \"SEE ALSO\"\n.BR luac (1)"}) {
    EXPECT_NE(man.find(section), std::string::npos) << section;
  }
  // A status table keeps its column headings, so the two commands' texts do not run together.
  EXPECT_NE(man.find("\\-\\-verify\\fI:\\fR a function differs\n.br\n"), std::string::npos);
  EXPECT_EQ(man.find("tests/"), std::string::npos) << "nothing that only the project's files explain";
}

}  // namespace
}  // namespace tavik
