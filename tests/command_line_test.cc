/*
 * Tests the command line in two ways: by calling the parser and its helpers directly, and by
 * running the built program through test::RunTavik to check its exit status and both output
 * streams. The direct tests turn an argument list into an action, flags and a file name, and a
 * name into input and output paths. The program runs then show that these pieces are joined up,
 * with UsageText serving as the expected output.
 */
#include "driver/command_line.h"
#include "driver/gnu_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "driver/about.h"
#include "driver/platform.h"
#include "driver_helpers.h"

namespace tavik {
namespace {

using Action = CommandLine::Action;

struct ParseCase {
  std::vector<std::string> args;
  Action action;
  bool debug;
  bool overwrite;
  std::string file;
};

TEST(CommandLine, OptionsAreWholeArgumentsInAnyCaseAnywhere) {
  // Arguments that are not options are joined with single spaces, so three words make one name. An
  // empty argument and a blank one join to two spaces, which counts as no name although `file`
  // keeps them.
  const ParseCase cases[] = {
      {{"/debug", "x.luac"}, Action::kDecompile, true, false, "x.luac"},
      {{"-Debug", "x.luac"}, Action::kDecompile, true, false, "x.luac"},
      {{"x.luac", "/DEBUG"}, Action::kDecompile, true, false, "x.luac"},
      {{"/o", "x.luac"}, Action::kDecompile, false, true, "x.luac"},
      {{"x.luac", "-O", "-debug"}, Action::kDecompile, true, true, "x.luac"},
      // Option texts inside a name are part of the name.
      {{"my-old.luac"}, Action::kDecompile, false, false, "my-old.luac"},
      {{"/opt/data/a.luac"}, Action::kDecompile, false, false, "/opt/data/a.luac"},
      {{"C:/Out/a.luac"}, Action::kDecompile, false, false, "C:/Out/a.luac"},
      {{"x/DEBUG.luac"}, Action::kDecompile, false, false, "x/DEBUG.luac"},
      {{"my", "unit", "file.luac"}, Action::kDecompile, false, false, "my unit file.luac"},
      // No file name at all: the usage text.
      {{}, Action::kUsage, false, false, ""},
      {{"", " "}, Action::kUsage, false, false, "  "},
      {{"/DEBUG"}, Action::kUsage, true, false, ""},
      {{"-o", "/Debug"}, Action::kUsage, true, true, ""},
      {{"--help"}, Action::kHelp, false, false, ""},
      {{"x.luac", "--version"}, Action::kVersion, false, false, ""},
  };
  for (const ParseCase& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(cl.action, c.action) << where;
    // For help and version the flags and the file name are left unchecked.
    if (c.action == Action::kDecompile || c.action == Action::kUsage) {
      EXPECT_EQ(cl.bDebug, c.debug) << where;
      EXPECT_EQ(cl.bOverwrite, c.overwrite) << where;
      EXPECT_EQ(cl.file, c.file) << where;
    }
  }
}

TEST(CommandLine, ToolCommands) {
  CommandLine cl = ParseCommandLine({"--verify", "a.luac"});
  EXPECT_EQ(cl.action, Action::kVerify);
  EXPECT_EQ(cl.toolInput, "a.luac");

  // After --compile, -o takes the output name as its value, while in the plain form it is the
  // overwrite flag. It may stand before or after the input.
  for (const auto& args : {std::vector<std::string>{"--compile", "a.lua", "-o", "b.luac"},
                           std::vector<std::string>{"--compile", "-o", "b.luac", "a.lua"}}) {
    cl = ParseCommandLine(args);
    EXPECT_EQ(cl.action, Action::kCompile);
    EXPECT_EQ(cl.toolInput, "a.lua");
    EXPECT_EQ(cl.toolOutput, "b.luac");
  }

  // No input, two inputs, no output, -o without a value, and two inputs with an output: besides
  // the usage action, each must leave an error text.
  for (const auto& args : {std::vector<std::string>{"--verify"}, std::vector<std::string>{"--verify", "a", "b"},
                           std::vector<std::string>{"--compile", "a.lua"},
                           std::vector<std::string>{"--compile", "a.lua", "-o"},
                           std::vector<std::string>{"--compile", "a.lua", "b.lua", "-o", "c"}}) {
    cl = ParseCommandLine(args);
    EXPECT_EQ(cl.action, Action::kUsage) << ::testing::PrintToString(args);
    EXPECT_FALSE(cl.error.empty()) << ::testing::PrintToString(args);
  }
}

TEST(CommandLine, RelativeNamesResolveAgainstTheProgramDirectory) {
  const std::string dir = "/usr/lib/tavik";
  // A leading slash, a drive prefix or a double backslash marks a full path. A single backslash
  // does not, so that name is appended to the directory with its backslashes intact. In the last
  // case the quote comes first and hides the slash behind it.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/data/a.luac", "/opt/data/a.luac"},
      {"C:\\data\\a.luac", "C:\\data\\a.luac"},
      {"\\\\server\\share\\a.luac", "\\\\server\\share\\a.luac"},
      {"a.luac", "/usr/lib/tavik/a.luac"},
      {"sub/a.luac", "/usr/lib/tavik/sub/a.luac"},
      {"\\data\\a.luac", "/usr/lib/tavik/\\data\\a.luac"},
      {"\"/q.luac\"", "/usr/lib/tavik/\"/q.luac\""},  // quotes are not removed
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(ResolvePath(name, dir), expected) << name;

  // Without overwrite the suffix goes after the old extension; with it the output path is the
  // input path.
  EXPECT_EQ(OutputPath("C:\\data\\a.luac", false), "C:\\data\\a.luac.Tavik");
  EXPECT_EQ(OutputPath("/d/a.luac", true), "/d/a.luac");
}

TEST(CommandLine, ProgramDirectoryIsThatOfTheRunningExecutable) {
  const auto dir = ProgramDirectory();
  ASSERT_TRUE(dir.has_value());
  // On Linux this link names the running program, and canonical() follows it to the real file, so
  // starting through a symlink does not change the expected directory.
  EXPECT_EQ(std::filesystem::path(*dir), std::filesystem::canonical("/proc/self/exe").parent_path());
}

std::string UsageText() {
  std::ostringstream out;
  WriteUsage(out);
  return out.str();
}

TEST(CommandLine, UsageIsTheCaptionAndEightLines) {
  std::istringstream in(UsageText());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Stops the test on a wrong count, since lines[8] is read below.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "Tavik 0.9.19");
  EXPECT_EQ(lines[2], "call");
  EXPECT_EQ(lines[3], "Tavik  <filename>");
  EXPECT_EQ(lines[4], "example:");
  EXPECT_EQ(lines[5], "Tavik  Hgn_Interceptor.ship");
  EXPECT_EQ(lines[6], "will decompile the contents of the given file into");
  EXPECT_EQ(lines[7], "Hgn_Interceptor.out");
  EXPECT_NE(lines[8].find(ContactText()), std::string::npos);
}

TEST(CommandLine, BinaryShowsUsageHelpAndVersion) {
  using test::RunTavik;
  // No file name is a usage error: the usage text goes to standard error.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"/DEBUG", "-o"}}) {
    const auto none = RunTavik(args);
    EXPECT_EQ(none.status, kExitUsage);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, UsageText());
  }

  // Help begins with its usage lines, from the tool command line too.
  for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"--verify", "x", "--help"}}) {
    const auto help = RunTavik(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: tavik [OPTION]... [--] FILE|DIR|-...\n")) << help.out;
    // The file name from the usage example must be absent: help is a text of its own.
    EXPECT_EQ(help.out.find("Hgn_Interceptor"), std::string::npos);
    EXPECT_NE(help.out.find("--output-dir"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
  }

  const auto version = RunTavik({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Tavik 0.9.19\n");

  const auto badTool = RunTavik({"--compile", "x.lua"});
  EXPECT_EQ(badTool.status, kExitUsage);
  EXPECT_NE(badTool.err.find("--compile IN.lua -o OUT.luac"), std::string::npos);
}

TEST(CommandLine, GnuOptionsInTheFirstFormGetAHint) {
  // A hint is the same command with -- put between the options, with their values, and the file
  // names, which are quoted for the shell where needed. For it's.luac the quoting is closed, an
  // escaped quote added and quoting resumed. An empty hint means none is offered, as for -o, which
  // has a meaning in the first form, or for the unknown -z.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-c", "x.luac"}, "tavik -c -- x.luac"},
      {{"-qj", "4", "-o", "out.lua", "my x.luac"}, "tavik -qj 4 -o out.lua -- 'my x.luac'"},
      {{"-j8", "it's.luac"}, "tavik -j8 -- 'it'\\''s.luac'"},
      {{"x.luac"}, ""},
      {{"-o", "x.luac"}, ""},         // the overwrite option and a file name
      {{"-DEBUG", "-c", "x"}, ""},    // not options of the GNU form
      {{"-c", "-z", "x.luac"}, ""},
  };
  for (const auto& [args, hint] : cases) EXPECT_EQ(GnuFormHint(args), hint) << ::testing::PrintToString(args);

  // Only when the file cannot be opened, after its message.
  const auto r = test::RunTavik({"-c", "no-such-chunk.luac"});
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(r.err.starts_with("cannot open ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\ntavik: for options, add --: tavik -c -- no-such-chunk.luac\n")) << r.err;
}

TEST(CommandLine, BinaryLooksForRelativeNamesBesideItself) {
  const auto r = test::RunTavik({"no-such-chunk.luac"});
  EXPECT_EQ(r.status, 4);
  // The expected path starts at the binary's own directory, not at the directory the test runs in.
  const std::string tried = std::filesystem::path(TAVIK_BINARY).parent_path().string() + "/no-such-chunk.luac";
  EXPECT_TRUE(r.err.starts_with("cannot open " + tried + ": ")) << r.err;
  // The first newline must be the last character, so no hint follows when the call had no options.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
}

}  // namespace
}  // namespace tavik
