// --compile and --verify, called directly and through the built program.
#include "driver/tools.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "chunk/chunk_writer.h"
#include "chunk_writer.h"
#include "compiler/compiler.h"
#include "driver_helpers.h"

namespace tavik {
namespace {

using test::Exists;
using test::ListDir;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the tool inside the test process and captures its two streams. Inside this unnamed
// namespace a plain Compile means this helper, so the tests reach the compiler as tavik::Compile;
// the qualified lookup finds the one declared directly in tavik first.
ToolRun Compile(const std::string& in, const std::string& out) {
  std::ostringstream o, e;
  const int status = RunCompile(in, out, o, e);
  return {status, o.str(), e.str()};
}

ToolRun Verify(const std::string& in) {
  std::ostringstream o, e;
  const int status = RunVerify(in, o, e);
  return {status, o.str(), e.str()};
}

TEST(CompileTool, WritesTheChunkNamedAfterTheInputPath) {
  TempDir dir;
  WriteFile(dir / "p.lua", "local x = 5\nprint(x)\n");
  const ToolRun run = Compile(dir / "p.lua", dir / "p.luac");
  EXPECT_EQ(run.status, kCompileOk) << run.err;
  EXPECT_EQ(run.err, "");
  // The tool names the chunk after the path exactly as given, folder included. That name is part
  // of the bytes, so the expected chunk must be compiled under the same one.
  const CompileResult expected = tavik::Compile("local x = 5\nprint(x)\n", "@" + (dir / "p.lua"));
  EXPECT_EQ(ReadFile(dir / "p.luac"), WriteChunk(*expected.root));
}

TEST(CompileTool, ASyntaxErrorLeavesTheOutputAlone) {
  TempDir dir;
  WriteFile(dir / "bad.lua", "x = 1\nif x then\n");
  WriteFile(dir / "old.luac", "old");
  const ToolRun run = Compile(dir / "bad.lua", dir / "old.luac");
  EXPECT_EQ(run.status, kCompileSyntaxError);
  EXPECT_EQ(run.err, dir / "bad.lua" + ":3: `end' expected (to close `if' at line 2) near `<eof>'\n");
  EXPECT_EQ(ReadFile(dir / "old.luac"), "old");
  EXPECT_EQ(Compile(dir / "bad.lua", dir / "new.luac").status, kCompileSyntaxError);
  // Neither new.luac nor a leftover temporary file may appear, and the existing output is still
  // there.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"bad.lua", "old.luac"}));
}

TEST(CompileTool, UnreadableInputAndUnwritableOutput) {
  TempDir dir;
  ToolRun run = Compile(dir / "missing.lua", dir / "out.luac");
  EXPECT_EQ(run.status, kCompileCannotRead);
  EXPECT_NE(run.err.find("cannot open"), std::string::npos);
  EXPECT_EQ(Compile(dir.path(), dir / "out.luac").status, kCompileCannotRead);  // a directory
  WriteFile(dir / "p.lua", "x = 1");
  // The folders in this path do not exist, and the tool is expected to fail instead of creating
  // them.
  run = Compile(dir / "p.lua", dir / "no/such/dir/out.luac");
  EXPECT_EQ(run.status, kCompileCannotWrite);
  EXPECT_FALSE(Exists(dir / "out.luac"));
}

TEST(VerifyTool, ACompiledProgramVerifiesFunctionByFunction) {
  TempDir dir;
  const CompileResult compiled = tavik::Compile("x = 1\nf = function(a) return a end\n", "@p.lua");
  WriteFile(dir / "p.luac", WriteChunk(*compiled.root));
  const ToolRun run = Verify(dir / "p.luac");
  EXPECT_EQ(run.status, kVerifyIdentical) << run.err << run.out;
  // One verdict for each function, by path from main, and a last one for the line table.
  EXPECT_EQ(run.out, "main: identical\nmain/1: identical\nlines: identical\n");
}

TEST(VerifyTool, LinesThatCannotMatchAreReportedButDoNotFail) {
  // x = y: the token `y` decides the line of both instructions, even in
  // parentheses, and the chunk puts them on two lines.
  test::Proto p;
  // The position in this list is the operand used below: GETGLOBAL 1 reads y and SETGLOBAL 0
  // stores x.
  p.strings = {"x", "y"};
  p.maxstacksize = 1;
  p.On(1, {test::OpU(Op::GETGLOBAL, 1)});
  p.On(2, {test::OpU(Op::SETGLOBAL, 0)});
  TempDir dir;
  WriteFile(dir / "x.luac", test::Chunk(p));
  const ToolRun run = Verify(dir / "x.luac");
  EXPECT_EQ(run.status, kVerifyIdentical) << run.err;
  EXPECT_EQ(run.out, "main: identical\nlines: main: instruction 1 is on line 2, not 1\n");
  // Three entries for the first instruction (lines 1, 2, then 3), as if two
  // dropped instructions had the first two; a test of a constant in front
  // of `x = 1` gives one of them, nothing gives both, so the text's lines,
  // right for every instruction, still give another line table.
  const CompileResult dropped = tavik::Compile("x = 1", "@w.lua");
  ASSERT_TRUE(dropped.ok());
  // Two zeros in front of the 0 that `x = 1` already starts with make the three entries for the
  // first instruction.
  dropped.root->lines.insert(dropped.root->lines.begin(), 2, clsOP{0});
  WriteFile(dir / "w.luac", WriteChunk(*dropped.root));
  const ToolRun entries = Verify(dir / "w.luac");
  EXPECT_EQ(entries.status, kVerifyIdentical) << entries.err;
  EXPECT_NE(entries.out.find("\nlines: main: the line table differs from entry "), std::string::npos) << entries.out;
  const ToolRun stripped = Verify(std::string(TAVIK_FIXTURES) + "/stripped/basics.luac");
  EXPECT_NE(stripped.out.find("\nlines: the chunk has no line information\n"), std::string::npos) << stripped.out;
}

TEST(VerifyTool, CodeTheCompilerNeverEmitsIsADifference) {
  // 1 + 2 with a plain ADD: the text "1 + 2" compiles to ADDI.
  test::Proto p;
  p.strings = {"x"};
  p.maxstacksize = 2;
  p.On(1, {test::OpS(Op::PUSHINT, 1), test::OpS(Op::PUSHINT, 2), test::OpN(Op::ADD), test::OpU(Op::SETGLOBAL, 0)});
  TempDir dir;
  WriteFile(dir / "add.luac", test::Chunk(p));
  const ToolRun run = Verify(dir / "add.luac");
  EXPECT_EQ(run.status, kVerifyDiffers) << run.err;
  // ADDI carries the 2 as its operand, so the separate PUSHINT 2 is the first instruction without
  // a counterpart. The test fixes the chunk's side of the message and leaves the other side open.
  EXPECT_EQ(run.out.rfind("main: instruction 2: PUSHINT 2 vs ", 0), 0u) << run.out;
}

TEST(VerifyTool, UnreadableInputs) {
  TempDir dir;
  WriteFile(dir / "text.luac", "print(1)\n");
  // The first 40 bytes of a real chunk: it starts correctly and ends too early.
  WriteFile(dir / "short.luac", ReadFile(std::string(TAVIK_FIXTURES) + "/corpus/basics.luac").substr(0, 40));
  for (const std::string& path : {dir / "missing.luac", dir / "text.luac", dir / "short.luac", dir.path()}) {
    const ToolRun run = Verify(path);
    EXPECT_EQ(run.status, kVerifyUnreadable) << path;
    EXPECT_EQ(run.out, "") << path;
    EXPECT_NE(run.err, "") << path;
  }
}

TEST(VerifyTool, TheProgramExposesBothTools) {
  TempDir dir;
  // The program has no nested function, so the expected output has one line for main and one for
  // the line table.
  WriteFile(dir / "p.lua", "local t = {1, 2}\nprint(t[1])\n");
  test::ProcessResult r = test::RunTavik({"--compile", dir / "p.lua", "-o", dir / "p.luac"});
  ASSERT_EQ(r.status, kCompileOk) << r.err;
  r = test::RunTavik({"--verify", dir / "p.luac"});
  EXPECT_EQ(r.status, kVerifyIdentical) << r.err << r.out;
  EXPECT_EQ(r.out, "main: identical\nlines: identical\n");
}

}  // namespace
}  // namespace tavik
