#include "driver/decompile.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "chunk/chunk_writer.h"
#include "chunk/load_error.h"
#include "compiler/compiler.h"
#include "driver/about.h"
#include "driver/batch.h"
#include "driver/list_all.h"
#include "chunk_writer.h"
#include "driver_helpers.h"

namespace tavik {
namespace {

using test::Exists;
using test::ListDir;
using test::MinimalRoot;
using test::ReadFile;
using test::RunTavik;
using test::TempDir;
using test::WriteFile;

std::span<const unsigned char> Bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string GoodChunk() { return WriteChunk(MinimalRoot()); }

// The header goes in at offset 0 and the body stays that of GoodChunk, so the test number is what
// a failure comes from.
std::string WithTestNumber(double value) { return test::Patched(GoodChunk(), 0, test::Header({}, value)); }

// The number-size byte is the last layout byte, right before the test number.
std::string WithNumberSize(int size) { return test::Patched(GoodChunk(), 12, std::string(1, static_cast<char>(size))); }

// Returns the lines without their ends. For "a\r\n\r\n" the breaks are found at 1 and 3, giving
// "a" and "", and `start` ends at 5, the size of the text. A lone LF stays inside its line. Empty
// text gives no lines and passes the check.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
    lines.push_back(text.substr(start, at - start));
  }
  // Whatever follows the last CR LF is not returned as a line, so this check is what makes an
  // unfinished last line show up.
  EXPECT_EQ(start, text.size()) << "the text ends with CR LF";
  return lines;
}

std::vector<std::string> Body(const std::string& file) {
  std::vector<std::string> lines = SplitCrLf(file);
  EXPECT_GE(lines.size(), 5u);
  // EXPECT_GE does not end the function, so the count is held to the number of lines; erasing five
  // from a shorter vector would be undefined behaviour.
  lines.erase(lines.begin(), lines.begin() + std::min<std::ptrdiff_t>(5, static_cast<std::ptrdiff_t>(lines.size())));
  return lines;
}

// `status` is what RunBatch returned, not the exit status of a process; `err` is the text the
// Reporter was given to write.
struct FileRun {
  int status;
  std::string err;
};

// The first form's run on one file, in this process: the text goes beside
// the input, or over it with `inPlace`; `list` stands in for the translator.
FileRun DecompileOne(const std::string& input, bool inPlace = false, ListStep list = {}) {
  BatchInput in;
  in.path = input;
  in.relative = std::filesystem::path(input).filename().string();
  BatchOptions options;
  options.output = inPlace ? OutputMode::kInPlace : OutputMode::kBeside;
  options.jobs = 1;
  options.summary = false;
  options.list = std::move(list);
  std::ostringstream out, err;
  Reporter report(err, MessageStyle::kBare);
  const int status = RunBatch({in}, options, out, report);
  return {status, err.str()};
}

struct FailureCase {
  const char* name;
  std::string bytes;
  int status;
  std::string err;  ///< "%s" stands for the input path
  // With this set, the message has to start with `err` and still be a single line; otherwise it
  // must equal `err` as a whole.
  bool prefixOnly;
};

TEST(DecompileFile, EachFailureHasItsStatusOneMessageAndNoOutput) {
  const std::string badCode = "bad code: the last instruction of a function, at offset 72, is 0x00000001 (RETURN) instead of END\n";
  const std::string good = GoodChunk();
  // The status tells how far reading got: 2 when the signature is not there, 1 when the header
  // describes numbers or a layout that is not accepted, 3 when the contents fail to load. So the
  // three bytes "\x1bLu" give 2, while "\x1bLua\x40", with the signature whole and the header cut
  // after one more byte, gives 3.
  const FailureCase cases[] = {
      {"empty file", "", 2, "%s is not a binary/compiled Lua file !\n", false},
      {"shorter than the signature", "\x1bLu", 2, "%s is not a binary/compiled Lua file !\n", false},
      {"not a chunk", "print(1)\n", 2, "%s is not a binary/compiled Lua file !\n", false},
      {"wrong test number", WithTestNumber(1.0), 1, "Unknown number format encountered !\n", false},
      {"4-byte numbers", WithNumberSize(4), 1, "Unsupported chunk layout", true},
      {"bad last instruction", WriteChunk(MinimalRoot({1})), 3, badCode, false},
      {"truncated prototype", good.substr(0, good.size() - 3), 3, "Error(62):truncated chunk", true},
      {"truncated header", "\x1bLua\x40", 3, "Error(62):truncated chunk", true},
  };
  for (const FailureCase& c : cases) {
    TempDir dir;
    const std::string input = dir / "a.luac";
    WriteFile(input, c.bytes);
    const auto r = RunTavik({input});
    std::string expected = c.err;
    // Messages without "%s" go through unchanged; only the first one found is replaced.
    if (const auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, input);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.prefixOnly) {
      EXPECT_TRUE(r.err.starts_with(expected)) << c.name << ": " << r.err;
      // The first line feed must also be the last character, which means exactly one line. An
      // empty text would pass as well, since npos equals 0 - 1 in size_t, so the check of the
      // prefix before it is needed.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": one line";
    } else {
      EXPECT_EQ(r.err, expected) << c.name;
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"a.luac"}) << c.name << ": nothing written";
  }
}

TEST(DecompileFile, InputThatCannotBeOpenedIsNamed) {
  TempDir dir;
  // The second input is the directory itself: it exists but cannot be read as a file, and must be
  // reported like the missing one. The system's reason after the colon is left open.
  for (const std::string& input : {dir / "missing.luac", dir.path()}) {
    const auto r = RunTavik({input});
    EXPECT_EQ(r.status, 4) << input;
    EXPECT_TRUE(r.err.starts_with("cannot open " + input + ": ")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
  }
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST(DecompileFile, WritesHeaderAndCrLfLinesOverAnExistingOutput) {
  TempDir dir;
  const std::string input = dir / "basics.luac";
  std::filesystem::copy_file(std::string(TAVIK_FIXTURES) + "/corpus/basics.luac", input);
  // The old output is there so that the run must replace it; text left over from it would break
  // the checks on the first lines.
  WriteFile(input + ".Tavik", "old text");
  const auto r = RunTavik({input});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = SplitCrLf(ReadFile(input + ".Tavik"));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "-- Tavik version 0.9.19");
  // The second line holds the date, so it is checked for having some text after "-- " and not for
  // a fixed value.
  EXPECT_TRUE(lines[1].starts_with("-- ") && lines[1].size() > 3) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("-- ") && lines[2].find("Tavik") != std::string::npos) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("-- ") && lines[3].find(ContactText()) != std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "--");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"basics.luac", "basics.luac.Tavik"}));

  // The debug option puts the raw listing (width, then text) after the header.
  ASSERT_EQ(RunTavik({"-debug", input}).status, 0);
  const std::vector<std::string> debug = SplitCrLf(ReadFile(input + ".Tavik"));
  ASSERT_GT(debug.size(), 5u);
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(debug[5][0]))) << debug[5];
}

TEST(DecompileFile, OutputNameNearTheFileNameLimitIsWritten) {
  TempDir dir;
  // 243 + 5 for ".luac" + 6 for ".Tavik" = 254, one byte below the usual limit of 255 for a file
  // name. A temporary file named by adding a longer ending to the output name could not be created
  // here.
  const std::string input = dir / (std::string(243, 'n') + ".luac");  // the output name is 254 bytes
  WriteFile(input, GoodChunk());
  const FileRun r = DecompileOne(input);
  EXPECT_EQ(r.status, kResultOk) << r.err;
  EXPECT_TRUE(Exists(input + ".Tavik"));
}

TEST(DecompileFile, OverwriteReplacesTheInputOnlyWithACompleteText) {
  TempDir dir;
  const std::string input = dir / "a.luac";
  WriteFile(input, GoodChunk());
  // The two runs also cover the spellings of the option: "/o" before the input here, "-O" after it
  // below.
  ASSERT_EQ(RunTavik({"/o", input}).status, 0);
  EXPECT_TRUE(ReadFile(input).starts_with("-- Tavik version 0.9.19\r\n"));
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"a.luac"});

  // The code is the single word 1, a RETURN where END must be last, so loading fails with status 3
  // before there is any text to put in place of the input.
  const std::string broken = WriteChunk(MinimalRoot({1}));
  WriteFile(input, broken);
  EXPECT_EQ(RunTavik({input, "-O"}).status, 3);
  EXPECT_EQ(ReadFile(input), broken);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"a.luac"});
}

TEST(DecompileFile, UnwritableOutputLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::string input = dir / "a.luac";
  WriteFile(input, GoodChunk());
  // The target is a directory with contents: the rename fails, the directory stays.
  std::filesystem::create_directory(input + ".Tavik");
  // The file inside lets the test see that the directory was neither emptied nor replaced, not
  // just that something of that name is still there.
  WriteFile(input + ".Tavik/keep", "kept");
  const auto r = RunTavik({input});
  EXPECT_EQ(r.status, 6);
  EXPECT_TRUE(r.err.find(input + ".Tavik") != std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
  EXPECT_EQ(ReadFile(input + ".Tavik/keep"), "kept");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.luac", "a.luac.Tavik"})) << "no temporary left";
}

// Stands in for the translator: a few lines, then a failure.
ListStep StopsAfterSomeLines(std::exception_ptr failure) {
  // The exception pointer is captured by value because the step runs after this function has
  // returned. Rethrowing it raises the stored exception with its own type, which decides how the
  // stop is reported.
  return [failure](clsTF&, RunContext& ctx) {
    // The empty first line does not reach the written text: the bodies expected below start with
    // "x = 1".
    ctx.AddLine("");
    ctx.AddLine("x = 1");
    ctx.AddLine("if a then");
    ctx.AddLine("    y = 2");
    std::rethrow_exception(failure);
  };
}

TEST(DecompileFile, StoppedTranslationWritesThePartialTextWithAStopComment) {
  // The message is cut by source characters, before escaping. In the second case "function 3 (" is
  // 12 characters, the escape byte 1, "]0;x" 4 and the bell byte 1, together 18, so 80 - 18 = 62
  // letters n fit before the dots; the reason keeps 180. The third case carries no place, as it is
  // no TranslationStopped, and is reported as main chunk, instruction 0.
  const std::pair<std::exception_ptr, std::string> cases[] = {
      {std::make_exception_ptr(TranslationStopped("function 2 (f)", 7, "stack\nunderflow")),
       "decompilation stopped in function 2 (f) at instruction 7: stack\\nunderflow"},
      // Chunk texts in the message are escaped and cut, so that it stays one short line.
      {std::make_exception_ptr(TranslationStopped("function 3 (\x1b]0;x\x07" + std::string(1 << 20, 'n') + ")", 2,
                                                  std::string(1 << 20, 'r'))),
       "decompilation stopped in function 3 (\\x1B]0;x\\x07" + std::string(80 - 18, 'n') + "... at instruction 2: " +
           std::string(180, 'r') + "..."},
      {std::make_exception_ptr(std::runtime_error("out of range")),
       "decompilation stopped in main chunk at instruction 0: out of range"},
  };
  for (const auto& [failure, message] : cases) {
    TempDir dir;
    const std::string input = dir / "a.luac";
    WriteFile(input, GoodChunk());
    const FileRun r = DecompileOne(input, false, StopsAfterSomeLines(failure));
    EXPECT_EQ(r.status, kResultStopped);
    EXPECT_EQ(r.err, message + "\n");
    // The same message ends the text as a Lua comment, after the lines added before the failure.
    EXPECT_EQ(Body(ReadFile(input + ".Tavik")),
              (std::vector<std::string>{"x = 1", "if a then", "    y = 2", "-- " + message}));
  }
}

TEST(DecompileFile, StoppedTranslationNeverReplacesTheCompiledInput) {
  TempDir dir;
  const std::string input = dir / "a.luac";
  const std::string chunk = GoodChunk();
  WriteFile(input, chunk);
  const auto stop = std::make_exception_ptr(TranslationStopped("main chunk", 3, "unknown opcode"));
  // In-place output is asked for, yet the partial text has to go beside the input, because the
  // chunk is the one complete copy of the program.
  EXPECT_EQ(DecompileOne(input, true, StopsAfterSomeLines(stop)).status, kResultStopped);
  EXPECT_EQ(ReadFile(input), chunk);
  EXPECT_EQ(Body(ReadFile(input + ".Tavik")).back(),
            "-- decompilation stopped in main chunk at instruction 3: unknown opcode");
}

// A text that compiles to other code is written, but never reported as a
// success, and never takes the place of the compiled file.
TEST(DecompileFile, TextThatCompilesToOtherCodeEndsWithStatusEight) {
  // x = 1 in a function whose stack size no text of it can give.
  test::Proto p;
  p.strings = {"x"};
  // The code needs a single stack slot, for the value PUSHINT leaves and SETGLOBAL takes. The 9
  // does not stop the chunk from loading or being translated; it shows up when the text is
  // compiled back and the two are compared.
  p.maxstacksize = 9;
  p.On(1, {test::OpS(Op::PUSHINT, 1), test::OpU(Op::SETGLOBAL, 0)});
  // Both modes must end alike: even with "/O" the chunk stays and the text lands in the file
  // beside it.
  for (const bool overwrite : {false, true}) {
    TempDir dir;
    const std::string input = dir / "a.luac";
    WriteFile(input, test::Chunk(p));
    const auto r = overwrite ? RunTavik({"/O", input}) : RunTavik({input});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.err.find(input + ": the decompiled text does not compile back to the same code: main: maxstacksize"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
    EXPECT_EQ(ReadFile(input), test::Chunk(p)) << "the chunk stays";
    EXPECT_EQ(Body(ReadFile(input + ".Tavik")), std::vector<std::string>{"x = 1"});
  }
}

TEST(DecompileFile, RealTranslationFailureEndsWithStatusFiveAndThePartialText) {
  // The second statement names a string constant the chunk does not have.
  test::Proto p;
  // There is one string, so index 0 is the only valid one and the 7 below is out of range.
  // Instructions are counted from 1, which makes that PUSHSTRING number 3.
  p.strings = {"x"};
  p.On(1, {test::OpS(Op::PUSHINT, 1), test::OpU(Op::SETGLOBAL, 0)})
      .On(2, {test::OpU(Op::PUSHSTRING, 7), test::OpU(Op::SETGLOBAL, 0)});
  TempDir dir;
  const std::string input = dir / "a.luac";
  WriteFile(input, test::Chunk(p));
  const auto r = RunTavik({"/O", input});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("decompilation stopped in main chunk at instruction 3: "), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(input), test::Chunk(p));
  const auto body = Body(ReadFile(input + ".Tavik"));
  // The six lines are the recovered "x = 1", the note, the listing of instructions 3, 4 and 5
  // (PUSHSTRING, SETGLOBAL and the closing END), and the stop comment.
  ASSERT_EQ(body.size(), 6u);
  EXPECT_EQ(body[0], "x = 1");
  // rfind with position 0 can match at the start only, so a result of 0 means that the line begins
  // with this text.
  EXPECT_EQ(body[1].rfind("-- cannot translate from instruction 3 on: ", 0), 0u) << body[1];
  EXPECT_EQ(body[2].rfind("-- 0003 [0002] PUSHSTRING      7", 0), 0u) << body[2];
  EXPECT_EQ(body[5].rfind("-- decompilation stopped in main chunk at instruction 3: ", 0), 0u) << body[5];
}

// A function that cannot be translated keeps its place and header with what
// was recovered of it and the listing of the rest; every other function and
// the main body's statements are still written, and the text compiles.
TEST(DecompileFile, FailureStaysInItsFunction) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> broken;  // F's code after print("a")
    std::vector<std::string> fBody;
    std::string stop;
  };
  // The cases differ in how much of F survives. The unknown opcode is instruction 5, but nothing
  // is recovered and the listing starts at 1. The missing constant is met at instruction 4, so the
  // call made of instructions 1 to 3 stays as print("a") and the listing starts at 4.
  const Case cases[] = {
      {"unknown opcode", {test::OpU(Op::PUSHNIL, 1), MakeU(60, 5)},
       {"    -- cannot translate from instruction 1 on: unknown opcode 60",
        "    -- 0001 [0002] GETGLOBAL       0 -- print", "    -- 0002 [0002] PUSHSTRING      1 -- \"a\"",
        "    -- 0003 [0002] CALL            0 0", "    -- 0004 [0003] PUSHNIL         1",
        "    -- 0005 [0003] opcode 60", "    -- 0006 [0003] END"},
       "function 2 at instruction 5: unknown opcode 60"},
      {"missing constant", {test::OpU(Op::PUSHSTRING, 7), test::OpU(Op::SETGLOBAL, 0)},
       {"    print(\"a\")", "    -- cannot translate from instruction 4 on: no string constant 7",
        "    -- 0004 [0003] PUSHSTRING      7 -- ?", "    -- 0005 [0003] SETGLOBAL       0 -- print",
        "    -- 0006 [0003] END"},
       "function 2 at instruction 4: no string constant 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Proto a, f, b, main;
    a.strings = {"print"};
    a.On(2, {test::OpU(Op::GETGLOBAL, 0), test::OpS(Op::PUSHINT, 1), test::OpAB(Op::CALL, 0, 0)});
    f.strings = {"print", "a"};
    f.On(2, {test::OpU(Op::GETGLOBAL, 0), test::OpU(Op::PUSHSTRING, 1), test::OpAB(Op::CALL, 0, 0)});
    for (std::uint32_t word : c.broken) f.On(3, {word});
    b.On(5, {});
    main.strings = {"A", "F", "B"};
    main.On(1, {test::OpAB(Op::CLOSURE, 0, 0), test::OpU(Op::SETGLOBAL, 0)})
        .On(2, {test::OpAB(Op::CLOSURE, 1, 0), test::OpU(Op::SETGLOBAL, 1)})
        .On(3, {test::OpAB(Op::CLOSURE, 2, 0), test::OpU(Op::SETGLOBAL, 2)})
        .On(4, {test::OpU(Op::GETGLOBAL, 2), test::OpAB(Op::CALL, 0, 0)});
    // The order matters: CLOSURE counts nested functions from 0, while messages count them from 1,
    // so F is CLOSURE 1 and "function 2".
    main.Nest(a).Nest(f).Nest(b);
    TempDir dir;
    const std::string input = dir / "a.luac";
    WriteFile(input, test::Chunk(main));
    const auto r = RunTavik({input});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "decompilation stopped in " + c.stop + "\n");
    std::vector<std::string> expected{"function A()", "    print(1)", "end", "", "function F()"};
    expected.insert(expected.end(), c.fBody.begin(), c.fBody.end());
    for (const char* line : {"end", "", "function B() end", "B()"}) expected.push_back(line);
    expected.push_back("-- decompilation stopped in " + c.stop);
    const std::string text = ReadFile(input + ".Tavik");
    EXPECT_EQ(Body(text), expected);
    // The listing and stop lines must therefore be valid Lua comments, and F must still be closed
    // by its own "end".
    EXPECT_NE(Compile(text, "=a").root, nullptr) << "the text compiles";
  }
}

// A parameter count that no stack can hold is not believed: the function
// is listed with none, instead of making a name for each of them.
TEST(DecompileFile, ParameterCountBeyondAnyStackIsListedNotBelieved) {
  test::Proto f, main;
  f.numparams = INT32_MAX;
  f.On(1, {});
  main.strings = {"F"};
  main.On(1, {test::OpAB(Op::CLOSURE, 0, 0), test::OpU(Op::SETGLOBAL, 0)});
  main.Nest(f);
  TempDir dir;
  const std::string input = dir / "a.luac";
  WriteFile(input, test::Chunk(main));
  const auto r = RunTavik({input});
  EXPECT_EQ(r.status, 5);
  // The stop is at instruction 1 because the count is refused before any code is translated, so
  // the listing in the body starts there too.
  EXPECT_EQ(r.err, "decompilation stopped in function 1 at instruction 1: too many parameters\n");
  const std::vector<std::string> body = Body(ReadFile(input + ".Tavik"));
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(body[0], "function F()");
  EXPECT_EQ(body[1], "    -- cannot translate from instruction 1 on: too many parameters");
}

TEST(DecompileBytes, DebugListingPrecedesTheTextAndNothingIsCapped) {
  RunContext ctx;
  ctx.DebugMode = true;
  ctx.SelfCheck = false;  // the stand-in lines are not the chunk's text
  const std::string chunk = GoodChunk();
  DecompileOutcome out = DecompileInto(Bytes(chunk), "a.luac", ctx, [](clsTF&, RunContext& c) {
    c.AddLine("");
    c.AddLine("    x = 1");
  });
  EXPECT_EQ(out.result, kResultOk);
  // Each listing line starts with a number that matches the leading blanks of its text: 0 for the
  // empty line, 4 for "    x = 1". The source leaves the empty first line out.
  EXPECT_EQ(out.listing, "0\r\n4    x = 1");
  EXPECT_EQ(out.source, "    x = 1");

  RunContext big;
  big.SelfCheck = false;
  out = DecompileInto(Bytes(chunk), "a.luac", big, [](clsTF&, RunContext& c) {
    for (int i = 0; i < 20001; ++i) c.AddLine("x = " + std::to_string(i));
  });
  EXPECT_EQ(out.result, kResultOk);
  EXPECT_TRUE(out.source.ends_with("\r\nx = 20000"));
}

TEST(DecompileBytes, ReportsFailuresAsValues) {
  const std::string basics = test::ReadFixture("corpus/basics.luac");
  DecompileOutcome out = DecompileBytes(Bytes(basics), false);
  EXPECT_EQ(out.result, kResultOk);
  EXPECT_EQ(out.error, "");
  EXPECT_FALSE(out.stop.has_value());

  out = DecompileBytes(Bytes(WriteChunk(MinimalRoot({1}))), false);
  EXPECT_EQ(out.result, kResultLoadFailed);
  // The error is the bare message, without the line feed that the program's error output has after
  // it.
  EXPECT_EQ(out.error, "bad code: the last instruction of a function, at offset 72, is 0x00000001 (RETURN) instead of END");
  EXPECT_EQ(out.source, "");

  out = DecompileBytes(Bytes("Lua"), false, "x.luac");
  EXPECT_EQ(out.result, kResultNotAChunk);
  // The name passed as third argument is used for the message; no file of that name is needed.
  EXPECT_EQ(out.error, "x.luac is not a binary/compiled Lua file !");
}

// Chunks that made the translator fail with no clean stop, in both modes.
TEST(DecompileBytes, ChunksThatOnceCrashedStopCleanly) {
  const std::pair<const char*, const char*> cases[] = {
      // A POP of values that are all further results of calls.
      {"hostile/pop_of_further_results.luac", "decompilation stopped in main chunk at instruction 68: "},
  };
  for (const auto& [name, stop] : cases) {
    for (const bool debug : {false, true}) {
      const DecompileOutcome out = DecompileBytes(Bytes(test::ReadFixture(name)), debug);
      EXPECT_EQ(out.result, kResultStopped) << name;
      EXPECT_TRUE(out.error.starts_with(stop)) << out.error;
    }
  }
}

// The web page shows OutputText; it must be the file the program writes.
TEST(DecompileBytes, OutputTextIsTheFileTheProgramWrites) {
  const std::string chunk = test::ReadFixture("corpus/functions.luac");
  for (const bool debug : {false, true}) {
    TempDir dir;
    const std::string input = dir / "functions.luac";
    WriteFile(input, chunk);
    std::vector<std::string> args{input};
    if (debug) args.push_back("/DEBUG");
    ASSERT_EQ(RunTavik(args).status, 0);
    std::vector<std::string> written = SplitCrLf(ReadFile(input + ".Tavik"));
    std::vector<std::string> text = SplitCrLf(OutputText(DecompileBytes(Bytes(chunk), debug), 0));
    ASSERT_GT(written.size(), 5u);
    ASSERT_GT(text.size(), 5u);
    // The date can differ between the two texts, so the line at index 1 is taken out of both. The
    // checks on the sizes before this guarantee that it exists.
    written.erase(written.begin() + 1);  // the date line
    text.erase(text.begin() + 1);
    EXPECT_EQ(text, written) << "debug " << debug;
  }
}

// A chunk is translated on the caller's stack as far as it reaches, and
// again on a large stack of its own when it nests deeper: the text is the
// same on a thread with a small stack as on the main thread. Loops with
// breaks are read with guesses at every level, and running out of stack is
// no reason to try the others.
class NestingDeeperThanTheCallersStack : public ::testing::TestWithParam<int> {};

TEST_P(NestingDeeperThanTheCallersStack, GivesTheSameText) {
  std::string source;
  const bool loops = GetParam() == 1;
  // Parameter 1 nests 500 loops, each with a break of its own; parameter 0 nests 500 functions,
  // each holding an "if". The loop after the call closes them, with one "end" per loop and two per
  // function.
  for (int i = 0; i < 500; ++i) source += loops ? "while a do if b then break end\n" : "function f" + std::to_string(i) + "(a) if a then\n";
  source += "f()\n";
  for (int i = 0; i < 500; ++i) source += loops ? "end\n" : "end end\n";
  // The ASSERT macro returns from the lambda alone, so the lambda must return void and the test
  // body goes on after a failed compile.
  auto text = [&source](RunContext& ctx) {
    const CompileResult compiled = Compile(source, "@deep.lua");
    ASSERT_TRUE(compiled.ok()) << compiled.message;
    ListAll(*compiled.root, ctx);
  };
  RunContext expected;
  text(expected);

  // Carries the work to the thread and its result back. It lives on this test's stack, so the
  // thread must be joined before the test leaves or reads `ctx` and `failure`.
  struct Job {
    decltype(text)* run;
    RunContext ctx;
    std::string failure;
  } job{&text, {}, {}};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 768 << 10 is 786432 bytes, the whole stack on which the thread both compiles and lists the
  // source.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{768} << 10), 0);
  pthread_t thread;
  // Without captures the lambda converts to the plain function pointer that pthread_create takes,
  // so whatever it needs comes in through `arg`.
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    // An exception leaving a thread's start function would end the whole test program, so its text
    // is kept and checked after the join.
    try {
      (*j->run)(j->ctx);
    } catch (const std::exception& e) {
      j->failure = e.what();
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(job.failure, "");
  // Equal sizes are asserted first, so that the index below is valid in both vectors.
  ASSERT_EQ(job.ctx.OutputLines.size(), expected.OutputLines.size());
  for (std::size_t i = 0; i < expected.OutputLines.size(); ++i) {
    ASSERT_EQ(job.ctx.OutputLines[i].text, expected.OutputLines[i].text) << "line " << i + 1;
  }
}

// The generated names become part of the test names, where GoogleTest takes no blanks or
// punctuation such as dashes.
INSTANTIATE_TEST_SUITE_P(ListAll, NestingDeeperThanTheCallersStack, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == 1 ? "LoopsWithBreaks" : "FunctionsAndIfs"; });

}  // namespace
}  // namespace tavik
