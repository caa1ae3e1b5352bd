// End-to-end tests of the GNU form: the built program runs in a scratch
// directory on files, directory trees and standard input.
#include "driver/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "chunk/chunk_writer.h"
#include "chunk_writer.h"
#include "compiler/compiler.h"
#include "driver/command_line.h"
#include "driver/decompile.h"
#include "driver_helpers.h"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using test::Exists;
using test::ListDir;
using test::ProcessResult;
using test::ReadFile;
using test::RunOptions;
using test::RunTavik;
using test::TempDir;
using test::WriteFile;

// Every text carries a date line by default, so the tests pin it to one instant. Two separate runs
// can then be compared byte for byte.
const std::string kEpoch = "SOURCE_DATE_EPOCH=1700000000";

std::string Corpus(const std::string& name) { return test::ReadFixture("corpus/" + name + ".luac"); }

// Runs the program with the scratch directory as its working directory, so relative operands
// appear in messages as written. LC_ALL=C keeps system error texts in the wording the tests
// compare. An environment passed by the caller replaces both default settings and is not added to
// them.
ProcessResult RunIn(const TempDir& dir, const std::vector<std::string>& args,
                    std::vector<std::string> environment = {kEpoch, "LC_ALL=C"}) {
  RunOptions options;
  options.cwd = dir.path();
  options.environment = std::move(environment);
  return RunTavik(args, options);
}

// What the first form writes for `chunk`, with the same fixed date.
std::string FirstFormText(const std::string& chunk, const std::vector<std::string>& options = {}) {
  TempDir dir;
  // The chunk gets a scratch directory of its own, so the caller's directory listings stay
  // unaffected. It is named in.luac whatever the caller's file is called, so the comparisons rely
  // on the text not depending on the input's name.
  WriteFile(dir / "in.luac", chunk);
  std::vector<std::string> args = options;
  args.push_back(dir / "in.luac");
  const ProcessResult r = RunIn(dir, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return ReadFile(dir / "in.luac.Tavik");
}

// Splits at LF alone: a CR stays at the end of its line, and text after the last LF is dropped.
// "a\r\nb" gives the single entry "a\r".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    lines.push_back(text.substr(start, at - start));
  }
  return lines;
}

// Every regular file below `root` with its bytes, by path below `root`.
std::map<std::string, std::string> Tree(const std::string& root) {
  // The map orders files by path, so two trees compare equal whatever order the directories are
  // read in. Empty directories leave no entry.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // fs::relative resolves symbolic links, so a link to a file is entered under its target's
    // path, with the same bytes.
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path());
  }
  return files;
}

// Runs the GNU form on named files and a directory together, then again over its own results.
// Expected texts come from the first form, which writes CR LF, hence --eol=crlf in each run that
// is compared.
TEST(GnuForm, FilesAndATreeAreDecompiledBesideEachInputAsTheFirstFormWould) {
  TempDir dir;
  WriteFile(dir / "a.luac", Corpus("basics"));
  WriteFile(dir / "b.luac", Corpus("functions"));
  fs::create_directories(dir / "data/sub");
  WriteFile(dir / "data/x.luac", Corpus("loops"));
  WriteFile(dir / "data/sub/y", Corpus("tables"));  // a chunk by its header, whatever its name
  WriteFile(dir / "data/notes.txt", "not a chunk");
  fs::create_symlink(dir / "a.luac", dir / "data/link.luac");  // links inside a tree are not followed

  // a.luac is named twice and decompiled once. Off a terminal a run that
  // goes through prints nothing.
  const ProcessResult r = RunIn(dir, {"--eol=crlf", "--", "a.luac", "b.luac", "data", "a.luac"});
  // notes.txt does not spoil the status because it was found in a tree. The same kind of file
  // named as an operand fails with status 2, as the mixed batch below shows.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir / "a.luac.Tavik"), FirstFormText(Corpus("basics")));
  EXPECT_EQ(ReadFile(dir / "b.luac.Tavik"), FirstFormText(Corpus("functions")));
  EXPECT_EQ(ReadFile(dir / "data/x.luac.Tavik"), FirstFormText(Corpus("loops")));
  EXPECT_EQ(ReadFile(dir / "data/sub/y.Tavik"), FirstFormText(Corpus("tables")));
  // The full listing also shows what must be absent: no text for the link or for notes.txt, and no
  // leftover working file.
  EXPECT_EQ(ListDir(dir / "data"), (std::vector<std::string>{"link.luac", "notes.txt", "sub", "x.luac", "x.luac.Tavik"}));
  EXPECT_EQ(ReadFile(dir / "data/notes.txt"), "not a chunk");

  // Run again: the outputs of the first run are found in the tree but not
  // taken for inputs, and the summary counts chunks only.
  const auto before = Tree(dir.path());
  const ProcessResult again = RunIn(dir, {"--debug", "--eol=crlf", "--verbose", "data"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Lines(again.err).size(), 1u) << again.err;
  // The two chunks are data/x.luac and data/sub/y. The two .Tavik texts and notes.txt, which lie
  // in the same tree, are not in the count.
  EXPECT_TRUE(again.err.starts_with("tavik: 2 chunks, 2 decompiled; ")) << again.err;
  EXPECT_EQ(ReadFile(dir / "data/x.luac.Tavik"), FirstFormText(Corpus("loops"), {"/DEBUG"}));
  // The contents have changed to debug texts, so the number of files is compared. It would grow if
  // an output had been taken for an input and given a .Tavik of its own.
  EXPECT_EQ(Tree(dir.path()).size(), before.size());
}

TEST(GnuForm, StandardInputToStandardOutput) {
  TempDir dir;
  WriteFile(dir / "a.luac", Corpus("basics"));
  WriteFile(dir / "b.luac", Corpus("calls"));
  const std::string a = FirstFormText(Corpus("basics"));
  const std::string b = FirstFormText(Corpus("calls"));

  // RunIn has no way to redirect standard input, so these runs fill in RunOptions themselves, with
  // the same directory and environment.
  RunOptions fromFile;
  fromFile.cwd = dir.path();
  fromFile.environment = {kEpoch, "LC_ALL=C"};
  fromFile.stdinPath = dir / "a.luac";
  ProcessResult r = RunTavik({"-q", "--eol=crlf", "-"}, fromFile);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, a);
  EXPECT_EQ(r.err, "");

  // --stdout puts the texts one after the other, in operand order, and writes no file.
  r = RunIn(dir, {"-c", "-q", "--eol=crlf", "--", "b.luac", "a.luac"});
  EXPECT_EQ(r.status, 0) << r.err;
  // b.luac was named first, so its text comes first: the order is that of the operands, not of the
  // names.
  EXPECT_EQ(r.out, b + a);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.luac", "b.luac"}));

  // Line ends: the system's own unless --eol says otherwise; the first form keeps CR LF.
  std::string lf = a;
  // Each pass removes the CR of the first CR LF left, so the search runs out once every pair has
  // become a plain LF.
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  for (const auto& args : {std::vector<std::string>{"--stdout", "a.luac"}, {"--stdout", "--eol=lf", "a.luac"}}) {
    r = RunIn(dir, args);
    EXPECT_EQ(r.out, lf) << ::testing::PrintToString(args);
  }
  // The "--" is enough to select the GNU form. The same path given alone would go through the
  // first form and come out with CR LF.
  ASSERT_EQ(RunIn(dir, {"--", "a.luac"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "a.luac.Tavik"), lf);
  fs::remove(dir / "a.luac.Tavik");
  // The empty environment leaves out SOURCE_DATE_EPOCH, which is not needed because --no-date
  // drops the line that would show it.
  r = RunIn(dir, {"--stdout", "--no-date", "--eol=crlf", "-q", "a.luac"}, {});
  std::vector<std::string> withoutDate = Lines(a);
  // The date is the second line of the text, index 1. Removing it from the dated text must give
  // exactly what --no-date writes, with no blank line in its place.
  withoutDate.erase(withoutDate.begin() + 1);
  EXPECT_EQ(Lines(r.out), withoutDate);

  // The partial text of a stopped translation goes to standard output as well.
  WriteFile(dir / "stop.luac", test::StoppingChunk());
  fromFile.stdinPath = dir / "stop.luac";
  r = RunTavik({"-q", "--eol=crlf", "-"}, fromFile);
  // Status 5 reports a translation that stopped early. The text made up to that point is still
  // written, followed by a comment line with the reason, and messages call standard input "-".
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(r.err.starts_with("tavik: -: decompilation stopped in main chunk at instruction 3: ")) << r.err;
  EXPECT_NE(r.out.find("\r\n-- decompilation stopped in main chunk"), std::string::npos) << r.out;

  // A full standard output is a write failure.
  RunOptions full;
  // Writes to /dev/full fail with ENOSPC, which gives a full device without having to fill one.
  full.cwd = dir.path();
  full.stdoutPath = "/dev/full";
  r = RunTavik({"--stdout", "a.luac"}, full);
  EXPECT_EQ(r.status, 6);
  EXPECT_TRUE(r.err.starts_with("tavik: a.luac: cannot write standard output: No space left on device\n")) << r.err;
}

// With --output-dir, a file found in a directory keeps its path below that operand, and a file
// named directly keeps its bare name. Different operands can therefore lead to the same output.
TEST(GnuForm, OutputDirKeepsThePathBelowEachOperand) {
  TempDir dir;
  fs::create_directories(dir / "data/sub");
  WriteFile(dir / "data/a.luac", Corpus("basics"));
  WriteFile(dir / "data/sub/b.luac", Corpus("calls"));
  WriteFile(dir / "c.luac", Corpus("ifs"));
  const auto inputs = Tree(dir.path());

  // Neither out nor out/texts exists yet, so the run has to create both levels.
  ProcessResult r = RunIn(dir, {"--output-dir=out/texts", "--eol=crlf", "data", "c.luac"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto written = Tree(dir / "out/texts");
  EXPECT_EQ(written, (std::map<std::string, std::string>{{"a.luac.Tavik", FirstFormText(Corpus("basics"))},
                                                         {"sub/b.luac.Tavik", FirstFormText(Corpus("calls"))},
                                                         {"c.luac.Tavik", FirstFormText(Corpus("ifs"))}}));
  fs::remove_all(dir / "out");
  EXPECT_EQ(Tree(dir.path()), inputs) << "the inputs are left alone";

  // Two inputs with one output: the later one is refused, the earlier one written.
  WriteFile(dir / "a.luac", Corpus("loops"));
  r = RunIn(dir, {"--output-dir", "out", "--eol=crlf", "a.luac", "data/a.luac"});
  // Both operands come down to a.luac below the output directory, so both ask for
  // out/a.luac.Tavik. The first operand keeps it, and the clash counts as a write failure, status
  // 6.
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "tavik: data/a.luac: cannot write out/a.luac.Tavik: it is also the output of a.luac\n");
  EXPECT_EQ(ReadFile(dir / "out/a.luac.Tavik"), FirstFormText(Corpus("loops")));
}

// One good input and one for each kind of failure, combined so that the exit status has to be
// chosen among several.
TEST(GnuForm, MixedBatchExitsWithTheMostSeriousStatus) {
  TempDir dir;
  WriteFile(dir / "good.luac", Corpus("basics"));
  WriteFile(dir / "text.txt", "print(1)\n");                      // 2
  // The first 60 bytes are enough to be recognized as a compiled Lua file, so the cut shows up as
  // a load error, status 3, and not as status 2.
  WriteFile(dir / "broken.luac", Corpus("basics").substr(0, 60));  // 3
  WriteFile(dir / "stop.luac", test::StoppingChunk());                   // 5
  fs::create_directories(dir / "busy.luac.Tavik/keep");            // 6: the output cannot replace a directory
  WriteFile(dir / "busy.luac", Corpus("calls"));
  // Seriousness does not follow the numbers. Taken together the cases give the order 0, 5, 2, 3,
  // 4, 6: stop.luac (5) with text.txt (2) exits with 2, and adding broken.luac makes it 3.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"good.luac"}, 0},
      {{"good.luac", "stop.luac"}, 5},
      {{"stop.luac", "text.txt", "good.luac"}, 2},
      {{"good.luac", "broken.luac", "text.txt", "stop.luac"}, 3},
      {{"missing.luac", "broken.luac", "good.luac"}, 4},
      {{"busy.luac", "missing.luac", "good.luac"}, 6},
  };
  for (const auto& [files, status] : cases) {
    std::vector<std::string> args{"-q", "--"};
    args.insert(args.end(), files.begin(), files.end());
    const ProcessResult r = RunIn(dir, args);
    EXPECT_EQ(r.status, status) << ::testing::PrintToString(files) << "\n" << r.err;
  }

  // One line per failure, in input order, naming the input.
  // The message names the input no second time; another file it names stays.
  const ProcessResult r = RunIn(dir, {"-j", "4", "-v", "--", "missing.luac", "text.txt", "good.luac", "broken.luac",
                                      "stop.luac", "busy.luac"});
  // Four jobs may finish in any order, yet the messages checked below must come in operand order.
  EXPECT_EQ(r.status, 6);
  const std::vector<std::string> lines = Lines(r.err);
  // Five inputs fail or stop early with one line each, and -v adds the summary as the sixth.
  ASSERT_EQ(lines.size(), 6u) << r.err;
  EXPECT_EQ(lines[0], "tavik: missing.luac: cannot open: No such file or directory");
  EXPECT_EQ(lines[1], "tavik: text.txt: not a binary/compiled Lua file !");
  EXPECT_TRUE(lines[2].starts_with("tavik: broken.luac: Error(")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("tavik: stop.luac: decompilation stopped in main chunk at instruction 3: "))
      << lines[3];
  EXPECT_EQ(lines[4], "tavik: busy.luac: cannot write busy.luac.Tavik: Is a directory");
  EXPECT_TRUE(lines[5].starts_with("tavik: 6 chunks, 1 decompiled, 1 stopped early, 4 failed; ")) << lines[5];
  EXPECT_TRUE(Exists(dir / "good.luac.Tavik"));
  // A stopped translation leaves its partial text behind, whereas inputs that could not be loaded
  // leave no output at all.
  EXPECT_TRUE(Exists(dir / "stop.luac.Tavik"));
  EXPECT_EQ(ListDir(dir / "busy.luac.Tavik"), std::vector<std::string>{"keep"});
  EXPECT_FALSE(Exists(dir / "text.txt.Tavik"));
  EXPECT_FALSE(Exists(dir / "broken.luac.Tavik"));
}

// --in-place overwrites an input once its whole text has been made. For a stopped translation that
// would lose the chunk in exchange for a partial text, so the partial text goes beside it under
// the usual suffix.
TEST(GnuForm, InPlaceReplacesAnInputOnlyWithACompleteText) {
  TempDir dir;
  WriteFile(dir / "a.luac", Corpus("basics"));
  WriteFile(dir / "stop.luac", test::StoppingChunk());
  const ProcessResult r = RunIn(dir, {"--in-place", "--eol=crlf", "a.luac", "stop.luac"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(ReadFile(dir / "a.luac"), FirstFormText(Corpus("basics")));
  EXPECT_EQ(ReadFile(dir / "stop.luac"), test::StoppingChunk());
  EXPECT_TRUE(Exists(dir / "stop.luac.Tavik"));
  // The exact listing also rules out an a.luac.Tavik next to the replaced input, and any temporary
  // file.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.luac", "stop.luac", "stop.luac.Tavik"}));
}

TEST(GnuForm, SuffixAndDashONameTheOutputs) {
  TempDir dir;
  fs::create_directories(dir / "data/sub");
  WriteFile(dir / "data/a.luac", Corpus("basics"));
  WriteFile(dir / "data/sub/b.lua", Corpus("calls"));
  const std::string a = FirstFormText(Corpus("basics"));
  const std::string b = FirstFormText(Corpus("calls"));

  ProcessResult r = RunIn(dir, {"--suffix=.lua", "--eol=crlf", "data/a.luac"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The suffix is appended to the whole name and does not replace the extension: a.luac becomes
  // a.luac.lua.
  EXPECT_EQ(ReadFile(dir / "data/a.luac.lua"), a);
  fs::remove(dir / "data/a.luac.lua");

  // An empty suffix keeps the chunks' own names in the output tree.
  r = RunIn(dir, {"--suffix=", "--output-dir=out", "--eol=crlf", "data"});
  EXPECT_EQ(r.status, 0) << r.err;
  // b.lua is a compiled chunk in spite of its name. It is picked up from the tree by its header
  // and keeps that name in the output.
  EXPECT_EQ(Tree(dir / "out"), (std::map<std::string, std::string>{{"a.luac", a}, {"sub/b.lua", b}}));

  // Never over its own input, unless --in-place asks for that.
  const auto inputs = Tree(dir / "data");
  // An empty suffix with the input directory as output directory maps each chunk onto itself. Each
  // one is refused with its own message, and the tree comparison below shows that no byte changed.
  r = RunIn(dir, {"--suffix=", "--output-dir=data", "data"});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(Lines(r.err), (std::vector<std::string>{
                              "tavik: data/a.luac: cannot write: it is the input itself (--in-place replaces inputs)",
                              "tavik: data/sub/b.lua: cannot write: it is the input itself (--in-place replaces "
                              "inputs)"}));
  r = RunIn(dir, {"-o", "data/a.luac", "--", "data/a.luac"});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "tavik: data/a.luac: cannot write: it is the input itself (--in-place replaces inputs)\n");
  EXPECT_EQ(Tree(dir / "data"), inputs);

  // -o names the one output, for a file or for standard input.
  r = RunIn(dir, {"-o", "a.lua", "--eol=crlf", "--", "data/a.luac"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "a.lua"), a);
  RunOptions fromFile;
  fromFile.cwd = dir.path();
  fromFile.environment = {kEpoch, "LC_ALL=C"};
  fromFile.stdinPath = dir / "data/sub/b.lua";
  r = RunTavik({"--eol=crlf", "-o", "b.lua", "-"}, fromFile);
  EXPECT_EQ(r.status, 0) << r.err;
  // With -o, standard input no longer sends its text to standard output.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(dir / "b.lua"), b);
}

// Runs the same large tree with one job and with eight, first into files and then to standard
// output. Texts, messages and exit status must not depend on which job finishes first.
TEST(GnuForm, SameBytesForAnyNumberOfJobs) {
  TempDir dir;
  fs::create_directories(dir / "in");
  std::size_t count = 0;
  for (const char* set : {"corpus", "snippets", "variants"}) {
    for (const auto& entry : fs::directory_iterator(std::string(TAVIK_FIXTURES) + "/" + set)) {
      if (entry.path().extension() != ".luac") continue;
      fs::create_directories(dir / ("in/" + std::string(set)));
      // Each set keeps its own subdirectory, because copy_file throws if the target exists and two
      // sets may use the same file name.
      fs::copy_file(entry.path(), dir / ("in/" + std::string(set) + "/" + entry.path().filename().string()));
      ++count;
    }
  }
  // A stopping and a broken chunk among the good ones make the runs produce messages and merge
  // different statuses, so that ordering is tested too.
  WriteFile(dir / "in/stop.luac", test::StoppingChunk());
  WriteFile(dir / "in/broken.luac", Corpus("basics").substr(0, 100));
  // Guards against a fixture path that yields next to nothing, where the comparisons below would
  // prove little.
  ASSERT_GT(count, 100u);

  // The summary's time is the one thing allowed to differ.
  auto withoutTime = [](std::string err) { return err.substr(0, err.rfind(" in ")); };
  ProcessResult one = RunIn(dir, {"--jobs=1", "-v", "--no-date", "--output-dir=j1", "in"});
  ProcessResult eight = RunIn(dir, {"--jobs=8", "-v", "--no-date", "--output-dir=j8", "in"});
  // The broken chunk's 3 outranks the stopped chunk's 5.
  EXPECT_EQ(one.status, 3);
  EXPECT_EQ(eight.status, one.status);
  EXPECT_EQ(withoutTime(eight.err), withoutTime(one.err));
  const auto texts = Tree(dir / "j1");
  // The one extra text is the partial one of stop.luac. With 120 fixtures copied, 121 texts are
  // expected.
  EXPECT_EQ(texts.size(), count + 1) << "every chunk but the broken one";
  EXPECT_EQ(Tree(dir / "j8"), texts);

  // Here the date line stays in. It agrees between the two runs because RunIn pins the date.
  one = RunIn(dir, {"-j1", "--stdout", "--debug", "in"});
  eight = RunIn(dir, {"-j8", "--stdout", "--debug", "in"});
  EXPECT_EQ(eight.status, one.status);
  EXPECT_GT(one.out.size(), 100000u);
  EXPECT_EQ(eight.out, one.out);
}

TEST(GnuForm, BadCommandLinesAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  WriteFile(dir / "a.luac", Corpus("basics"));
  // Each command line is paired with the first line of its message. The case with -x after a.luac
  // shows that options are still recognized behind an operand, and naming a.luac twice with -o
  // counts as two inputs.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus", "a.luac"}, "tavik: unrecognized option '--bogus'"},
      {{"a.luac", "-x", "--"}, "tavik: invalid option -- 'x'"},
      {{"--jobs", "0", "a.luac"}, "tavik: invalid number of jobs '0' (1 to 1024)"},
      {{"--eol=mac", "a.luac"}, "tavik: invalid line end 'mac' (lf or crlf)"},
      {{"--stdout", "--in-place", "a.luac"}, "tavik: --stdout, --output-dir, --in-place and -o exclude each other"},
      {{"-o", "x.lua", "--", "a.luac", "a.luac"}, "tavik: -o writes one text: name one file"},
      {{"-o", "x.lua", "--", "."}, "tavik: -o writes one text: name one file, not a directory"},
      {{"--suffix=", "a.luac"}, "tavik: an empty --suffix would write each text over its input: add --output-dir, or --in-place"},
      {{"--debug"}, "tavik: no input: name files, directories, or - for standard input"},
  };
  for (const auto& [args, message] : cases) {
    const ProcessResult r = RunIn(dir, args);
    // Status 64 marks a command line or setting that is refused, apart from the statuses that
    // describe inputs. Standard output stays empty and the pointer to --help goes to standard
    // error.
    EXPECT_EQ(r.status, 64) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message + "\nTry 'tavik --help' for more information.\n");
  }

  // A date the environment gets wrong is refused in both forms.
  for (const auto& args : {std::vector<std::string>{"--", "a.luac"}, std::vector<std::string>{dir / "a.luac"}}) {
    // The bad date replaces the default environment. Its message comes without the --help line,
    // since the options themselves are fine.
    const ProcessResult r = RunIn(dir, args, {"SOURCE_DATE_EPOCH=last tuesday"});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "tavik: SOURCE_DATE_EPOCH is not a number of seconds since 1970: 'last tuesday'\n");
  }
  // One check after all the runs is enough: any of them that had written a text, such as
  // a.luac.Tavik or x.lua, would show up here.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"a.luac"});
}

TEST(GnuForm, DateLineIsReproducibleInBothForms) {
  TempDir dir;
  WriteFile(dir / "a.luac", Corpus("basics"));
  ASSERT_EQ(RunIn(dir, {dir / "a.luac"}).status, 0);
  const std::string first = ReadFile(dir / "a.luac.Tavik");
  // 1700000000 seconds are 19675 full days, which end at 11/14/23, and 80000 seconds more, which
  // are 22:13:20 in UTC. The CR is still there because Lines splits at LF alone.
  EXPECT_EQ(Lines(first)[1], "-- 11/14/23 22:13:20\r");
  ASSERT_EQ(RunIn(dir, {"--eol=crlf", "--", "a.luac"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "a.luac.Tavik"), first);
}

// A pseudo-terminal for standard error or input: what the program writes to
// it can be read back from its other side once the program has ended.
class Terminal {
 public:
  // Opens the master side, then makes the other side usable: grantpt and unlockpt have to succeed
  // before it can be opened by name. O_NOCTTY keeps it from becoming the test's controlling
  // terminal. If a step fails, name_ stays empty and the test is skipped.
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) name_ = ::ptsname(master_);
    // Keeps the other side open, so that the output stays readable after the program ends.
    if (!name_.empty()) keep_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY);
    // keep_ holds the other side open, so a read never meets an end of file. Without O_NONBLOCK,
    // Written would hang once the output is used up.
    if (master_ >= 0) ::fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~Terminal() {
    if (keep_ >= 0) ::close(keep_);
    if (master_ >= 0) ::close(master_);
  }
  const std::string& name() const { return name_; }
  // Returns what has arrived since the last call and takes it out of the terminal. It stops as
  // soon as nothing is waiting, so call it after the program has ended, or the text may be cut
  // short.
  std::string Written() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  // Both descriptors belong to this object, and -1 means not opened, which the destructor checks
  // before closing.
  int master_ = -1;
  int keep_ = -1;
  std::string name_;
};

TEST(GnuForm, ProgressLineOnlyOnATerminal) {
  Terminal terminal;
  if (terminal.name().empty()) GTEST_SKIP() << "no pseudo-terminal";
  TempDir dir;
  WriteFile(dir / "a.luac", Corpus("basics"));
  WriteFile(dir / "b.txt", "not a chunk");
  RunOptions options;
  options.cwd = dir.path();
  options.stderrPath = terminal.name();

  ProcessResult r = RunTavik({"--", "a.luac", "b.txt"}, options);
  EXPECT_EQ(r.status, 2);
  const std::string shown = terminal.Written();
  // The carriage return takes the cursor back to the start of the line, so each progress report
  // overwrites the one before. The checks look for pieces, as the number of reports may vary from
  // run to run.
  EXPECT_NE(shown.find("\rtavik: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("/2 chunks, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" failed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("tavik: b.txt: not a binary/compiled Lua file !"), std::string::npos) << shown;
  EXPECT_NE(shown.find("tavik: 2 chunks, 1 decompiled, 1 failed; "), std::string::npos) << shown;

  r = RunTavik({"--quiet", "--", "a.luac"}, options);
  EXPECT_EQ(r.status, 0);
  // This sees the quiet run alone, because the earlier call to Written has already drained what
  // the first run showed.
  EXPECT_EQ(terminal.Written(), "");

  // Nor is a chunk waited for from a terminal.
  options.stdinPath = terminal.name();
  // Clearing the path lets the message arrive in r.err again instead of on the terminal.
  options.stderrPath.clear();
  r = RunTavik({"-"}, options);
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(r.err.starts_with("tavik: -: cannot read standard input: it is a terminal\n")) << r.err;
}

// The debug text goes into its file as it is made; it must be the text the
// batch gives when it holds it whole (for standard output), status and all.
TEST(Batch, DebugTextWrittenAsItIsMadeIsTheTextHeldWhole) {
  // After both levels of escaping, s holds an opening long bracket, t ends in a single backslash,
  // and u has a real CR LF inside it.
  const CompileResult odd = Compile("s = \"a [[ b\"\nt = \"x\\\\\"\nu = \"c\\r\\nd\"\n", "@odd.lua");
  ASSERT_TRUE(odd.ok()) << odd.message;
  // Lines that compile to other code, after megabytes of them that the
  // translation took back, as it does to start again on a larger stack.
  const ListStep otherCode = [](clsTF&, RunContext& ctx) {
    // Each line has 72 characters, so about 2.9 million are added before being taken back.
    for (int i = 0; i < 40000; ++i) ctx.AddLine("dropped = '" + std::string(60, 'x') + "'");
    // Part of those lines may have gone into the file by now, so clearing them has to undo that as
    // well. Otherwise the file would differ from the text that was held whole.
    ctx.ClearLines();
    ctx.AddLine("-- a note");
    ctx.AddLine("x = 1");
  };
  // A text that stops compiling on its third line, after comment lines.
  const ListStep noCompile = [](clsTF&, RunContext& ctx) {
    ctx.AddLine("-- a note");
    ctx.AddLine("-- another");
    ctx.AddLine("x = = 1");
  };
  // The list step stands in for the translation where a case needs chosen lines. Where it is
  // empty, the chunk is translated as usual.
  const struct {
    const char* name;
    std::string chunk;
    ListStep list;
    int status;
  } cases[] = {
      {"ordinary", Corpus("basics"), {}, kResultOk},
      // Strings whose text could carry a token over a line end.
      {"long-string brackets", WriteChunk(*odd.root), {}, kResultOk},
      {"stopped", test::StoppingChunk(), {}, kResultStopped},
      {"other code", Corpus("basics"), otherCode, kResultDiffers},
      {"no compile", Corpus("basics"), noCompile, kResultDiffers},
      {"broken", Corpus("basics").substr(0, 100), {}, kResultLoadFailed},
  };
  // Six cases with two line ends and three header places make 36 combinations, each run once to
  // standard output and once into a file.
  for (const auto& c : cases) {
    for (const LineEnd end : {LineEnd::kCrLf, LineEnd::kLf}) {
      for (const HeaderPlace header : {HeaderPlace::kTop, HeaderPlace::kEnd, HeaderPlace::kNone}) {
        SCOPED_TRACE(std::string(c.name) + (end == LineEnd::kLf ? " lf " : " crlf ") +
                     std::to_string(static_cast<int>(header)));
        // A fresh directory for each combination lets the listing below prove that a failed run
        // left nothing behind.
        TempDir dir;
        WriteFile(dir / "in.luac", c.chunk);
        BatchOptions options;
        options.debug = true;
        options.lineEnd = end;
        options.header = header;
        // RunBatch is called directly here, so the date is fixed through the options and not
        // through the environment. Both runs then write the same header.
        options.date.kind = HeaderDate::Kind::kFixed;
        options.date.when = 1700000000;
        // The summary contains the elapsed time, which would make the messages of the two runs
        // differ.
        options.summary = false;
        options.list = c.list;
        BatchInput in;
        in.path = dir / "in.luac";
        in.relative = "in.luac";
        std::ostringstream held, out, err;
        Reporter report(err, MessageStyle::kBare);
        options.output = OutputMode::kStandardOutput;
        ASSERT_EQ(RunBatch({in}, options, held, report), c.status) << err.str();
        const std::string heldMessages = err.str();
        // Both runs report into the same stream, so it is emptied to leave just the second run's
        // messages for the comparison.
        err.str("");
        options.output = OutputMode::kFile;
        options.outputFile = dir / "out.txt";
        ASSERT_EQ(RunBatch({in}, options, out, report), c.status) << err.str();
        EXPECT_EQ(err.str(), heldMessages);
        // A status without output, here that of the broken chunk, must leave neither out.txt nor a
        // partial file, and there is no text to compare.
        if (!WritesOutput(c.status)) {
          EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"in.luac"}) << "nothing is left";
          continue;
        }
        // Two empty texts would match as well, so the held one must have content before the
        // comparison means anything.
        EXPECT_FALSE(held.str().empty());
        EXPECT_EQ(ReadFile(dir / "out.txt"), held.str());
      }
    }
  }
}

TEST(Batch, MoreSeriousOrdersEveryStatus) {
  // Most serious last; a status the order does not know sits just above success.
  const int order[] = {kResultOk,         99,
                       kResultDiffers,    kResultStopped,
                       kResultNotAChunk,  kResultBadFormat,
                       kResultLoadFailed, kResultTooLarge,
                       kResultCannotOpen, kResultCannotWrite,
                       kExitOutOfMemory};
  for (std::size_t i = 0; i < std::size(order); ++i) {
    for (std::size_t j = 0; j < std::size(order); ++j) {
      // The array is sorted by seriousness, so the expected answer is the entry at the larger
      // index: kResultDiffers at 2 against kResultNotAChunk at 4 gives kResultNotAChunk. All 121
      // pairs are tried, so swapped arguments and equal ones are covered too.
      EXPECT_EQ(MoreSerious(order[i], order[j]), order[std::max(i, j)]) << order[i] << " " << order[j];
    }
  }
}

}  // namespace
}  // namespace tavik
