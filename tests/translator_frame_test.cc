/*
 * Checks how the listing walk frames its output: when a statement is written, where a local is
 * declared, how function headers and indentation look, and how a translation that cannot go on is
 * reported. Sources are compiled first and go through ExpectLines or TextOf. Chunks written by
 * hand with test::Proto serve where records, operands or line information must differ from what
 * the compiler gives. A failure is expected as a TranslationStopped that carries the function, the
 * instruction and the reason.
 */
#include <gtest/gtest.h>

#include "translator/translator.h"
#include "translator_helpers.h"

namespace tavik {
namespace {

using test::OpAB;
using test::OpN;
using test::OpS;
using test::OpU;

TEST(TranslatorFrame, OverviewExample) {
  test::Proto p;
  p.strings = {"print"};
  p.locals = {{"x", 1, 5}};
  p.On(1, {OpS(Op::PUSHINT, 5)}).On(2, {OpU(Op::GETGLOBAL, 0), OpU(Op::GETLOCAL, 0), OpAB(Op::CALL, 1, 0)});
  EXPECT_EQ(test::Listed(p), (std::vector<std::string>{"", "local x = 5", "print(x)"}));
}

// A source with its non-blank lines in order. Indentation counts, and a line that itself holds
// "\r\n", as a table constructor's does, is still one entry.
struct SourceCase {
  const char* source;
  std::vector<std::string> lines;
};

void ExpectLines(const std::vector<SourceCase>& cases) {
  for (const SourceCase& c : cases) EXPECT_EQ(test::FromSource(c.source), c.lines) << c.source;
}

TEST(TranslatorFrame, StatementsAreWrittenWhenTheirSourceLineEnds) {
  ExpectLines({
      {"a = 1 b = 2", {"b = 2"}},
      {"a = 1\nb = 2", {"a = 1", "b = 2"}},
      {"local p = 1 local q = 2", {"local p = 1", "local q = 2"}},
      // Only the translator's own keywords open or close blocks, and no
      // text of a statement is rewritten.
      {"For = 1\nx = 2", {"For = 1", "x = 2"}},
      {"End = 1\nx = 2", {"End = 1", "x = 2"}},
      {"print(\"a;,b\")", {"print(\"a;,b\")"}},
  });
}

// A declaration has to wait until the values of all its names are there: "local a, b = 1, 2" is
// one line, not two. A surplus value that no local takes is left out, as the 3 in "local a, b = 1,
// 2, 3".
TEST(TranslatorFrame, LocalsAreDeclaredWhereTheirValueIsComplete) {
  ExpectLines({
      {"local a", {"local a"}},
      {"local a, b", {"local a, b"}},
      {"local a, b = 1", {"local a, b = 1"}},
      {"local a, b = 1, 2", {"local a, b = 1, 2"}},
      {"local a, b = 1, f()", {"local a, b = 1, f()"}},
      {"local a, b = 1, 2, 3", {"local a, b = 1, 2"}},
      {"function f(a) local b = a local c = b return c end", {"function f(a)", "    local b = a", "    local c = b", "    return c", "end"}},
      {"local v = tostring(42)", {"local v = tostring(42)"}},
      {"local p = print", {"local p = print"}},
      {"local s = a .. b", {"local s = a..b"}},
      {"local t = {}", {"local t = {}"}},
      {"local t = {1, 2}", {"local t = \r\n    { 1, 2, }"}},
      {"local t = {}\nlocal y = t.x\nlocal z = t[1]\nlocal w = y", {"local t = {}", "local y = t.x", "local z = t[1]", "local w = y"}},
      {"local t, i = {}, 1\nlocal e = t[i]", {"local t, i = {}, 1", "local e = t[i]"}},
      // Known limit: a value made by an operator gets no declaration yet.
      {"local n = a + b", {}},
  });
}

TEST(TranslatorFrame, LocalScopesFollowTheRecords) {
  // `b` reuses the slot of `a`, whose scope has ended.
  ExpectLines({{"do local a = 1 end\nlocal b = 2\nprint(b)", {"local a = 1", "local b = 2", "print(b)"}},
               {"local a = 1\ndo local b = 2\nprint(a, b) end\nprint(a)", {"local a = 1", "local b = 2", "print(a, b)", "print(a)"}}});

  // A record is still active at its endpc; after it the slot's next record counts.
  test::Proto p;
  p.strings = {"f"};
  // Both records describe slot 0, one for instructions 1 to 3 and one from 4 on. The first
  // GETLOCAL is instruction 3, the last one of "first"; the second is instruction 6 and so reads
  // "second".
  p.locals = {{"first", 1, 3}, {"second", 4, 9}};
  p.On(1, {OpS(Op::PUSHINT, 1)})
      .On(2, {OpU(Op::GETGLOBAL, 0), OpU(Op::GETLOCAL, 0), OpAB(Op::CALL, 1, 0)})
      .On(3, {OpU(Op::GETGLOBAL, 0), OpU(Op::GETLOCAL, 0), OpAB(Op::CALL, 1, 0)});
  EXPECT_EQ(test::Statements(p), (std::vector<std::string>{"local first = 1", "f(first)", "f(second)"}));
}

// A method defined with a colon shows its hidden parameter, so t:m() reads t.m(self), and a vararg
// function ends its list with "...".
TEST(TranslatorFrame, HeadersAndFootersOfNestedFunctions) {
  EXPECT_EQ(test::TextOf("function f(a, b)\n  return a\nend\nprint(1)"),
            "print(1)\nfunction f(a, b)\n    return a\nend");
  EXPECT_EQ(test::TextOf("function v(...)\n  return arg\nend"), "function v(...)\n    return arg\nend");
  EXPECT_EQ(test::TextOf("function w(a, ...)\n  return getn(arg)\nend"),
            "function w(a, ...)\n    return getn(arg)\nend");
  EXPECT_EQ(test::TextOf("function t.m(x)\nend"), "function t.m(x)\nend");
  EXPECT_EQ(test::TextOf("function t:m()\nend"), "function t.m(self)\nend");
  // The main chunk's text still begins with the blank line of its header.
  EXPECT_EQ(test::ListLines(*test::Compiled("x = 1"))[0], "");
}

// A chunk that must stop the translation, and where. The instruction number counts from 1; 0 means
// that the function stopped before its first instruction.
struct StopCase {
  const char* name;
  test::Proto proto;
  std::string function;
  std::int64_t pc;
  std::string reason;  ///< a part of the reason
};

test::Proto Code(std::initializer_list<std::uint32_t> words) {
  test::Proto p;
  p.On(1, words);
  return p;
}

TEST(TranslatorFrame, FailuresStopWithTheFunctionInstructionAndReason) {
  test::Proto params;
  params.numparams = 2;
  params.On(1, {OpN(Op::END)});
  // 5001 nils fill the stack to its last entry, so it is the push after them, instruction 2, that
  // fails. The test below shows that the nils alone pass.
  test::Proto overflow = Code({OpU(Op::PUSHNIL, 5001), OpS(Op::PUSHINT, 1)});
  test::Proto child = Code({OpU(Op::PUSHUPVALUE, 0), OpU(Op::RETURN, 0)});
  // The closure is made with no captured values, while its function reads upvalue 0. The stop must
  // therefore name the nested function, which is known as g through the store that follows the
  // closure.
  test::Proto parent = Code({OpAB(Op::CLOSURE, 0, 0), OpU(Op::SETGLOBAL, 0)});
  parent.strings = {"g"};
  parent.Nest(child);

  // Operands count from 0 and the reasons from 1: GETGLOBAL 5 in a chunk without strings must
  // report string constant 6.
  const StopCase cases[] = {
      {"missing string", Code({OpU(Op::GETGLOBAL, 5)}), "main chunk", 1, "string constant 6"},
      {"missing number", Code({OpU(Op::PUSHNUM, 0)}), "main chunk", 1, "number constant 1"},
      {"closure of no prototype", Code({OpAB(Op::CLOSURE, 0, 0)}), "main chunk", 1, "nested function 1"},
      {"stack overflow", overflow, "main chunk", 2, "stack overflow"},
      {"parameters without records", params, "main chunk", 0, "2 parameters"},
      {"upvalue never captured", parent, "function 1 (g)", 1, "upvalue 0"},
      {"store without a table", Code({OpAB(Op::SETLIST, 0, 1)}), "main chunk", 1, "without a table"},
  };
  for (const StopCase& c : cases) {
    try {
      test::Listed(c.proto);
      // Reached only when nothing was thrown. It records the failure and goes on, so the remaining
      // cases still run.
      ADD_FAILURE() << c.name << ": no stop";
    } catch (const TranslationStopped& e) {
      EXPECT_EQ(e.function(), c.function) << c.name;
      EXPECT_EQ(e.pc(), c.pc) << c.name;
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << c.name << ": " << e.reason();
    }
  }
}

TEST(TranslatorFrame, TheStackHolds5001Entries) {
  EXPECT_NO_THROW(test::Listed(Code({OpU(Op::PUSHNIL, 5001)})));
  // Popping an empty stack gives empty texts.
  test::Proto p = Code({OpN(Op::ADD), OpU(Op::SETGLOBAL, 0)});
  p.strings = {"x"};
  EXPECT_EQ(test::Statement(p), "x = ( + )");
}

TEST(TranslatorFrame, ChunkWithoutLineInformationIsOneLine) {
  test::Proto p = Code({OpS(Op::PUSHINT, 1), OpU(Op::SETGLOBAL, 0), OpS(Op::PUSHINT, 2), OpU(Op::SETGLOBAL, 1)});
  p.strings = {"a", "b"};
  // On() has already entered line information, so all three places that hold it are cleared to
  // describe a chunk without any.
  p.lines = {};
  p.numlines = 0;
  p.codeLines.clear();
  EXPECT_EQ(test::Statements(p), std::vector<std::string>{"b = 2"});
}

TEST(TranslatorFrame, NoFixedLimitOnBlocksOrLines) {
  // 250 blocks open at once (the jump records are not capped at 100); the
  // indentation stops growing at 200 levels.
  std::string source;
  for (int i = 0; i < 250; ++i) source += "if a then\n";
  source += "f()\n";
  for (int i = 0; i < 250; ++i) source += "end\n";
  const std::vector<std::string> nested = test::FromSource(source);
  ASSERT_EQ(nested.size(), 501u);
  EXPECT_EQ(nested[120], std::string(480, ' ') + "if  a then");
  EXPECT_EQ(nested[250], std::string(800, ' ') + "f()");
  EXPECT_EQ(nested.back(), "end ");

  // More than 32767 line entries.
  source.clear();
  // 33000 lines are more than a signed 16-bit number can count.
  for (int i = 0; i < 33000; ++i) source += "x = " + std::to_string(i) + "\n";
  const std::vector<std::string> lines = test::FromSource(source);
  ASSERT_EQ(lines.size(), 33000u);
  EXPECT_EQ(lines.back(), "x = 32999");
}

TEST(TranslatorFrame, NumbersWithoutADecimalForm) {
  test::Proto p;
  p.strings = {"a", "b"};
  // Infinity has no decimal form. 1e999 is beyond the range of a double and reads back as
  // infinity. The second store uses the same constant through PUSHNEGNUM, which puts the sign in
  // front.
  p.numbers = {1.0 / 0.0};
  p.On(1, {OpU(Op::PUSHNUM, 0), OpU(Op::SETGLOBAL, 0)}).On(2, {OpU(Op::PUSHNEGNUM, 0), OpU(Op::SETGLOBAL, 1)});
  EXPECT_EQ(test::Statements(p), (std::vector<std::string>{"a = 1e999", "b = -1e999"}));
}

}  // namespace
}  // namespace tavik
