// Conditional jumps, blocks and for loops, with their debug annotations.
#include <gtest/gtest.h>

#include "compiler/tree_compare.h"
#include "translator_helpers.h"

namespace tavik {
namespace {

using test::OpN;
using test::OpS;
using test::OpU;

// One Lua source and the exact text expected for it, trailing spaces included.
struct Case {
  const char* source;
  std::vector<std::string> lines;  ///< as buffered, blank lines dropped
};

// Mismatches do not stop the loop, so one run reports every case that differs, each with its
// source.
void ExpectLines(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(test::FromSource(c.source), c.lines) << c.source;
}

// Conditions are rebuilt from jumps, so they need not come back as written: `x == nil` prints as
// `not x`, since nil is the only false value in Lua 4.0, and `not (a and b)` prints as `not a or
// not b`. Spacing is part of the expectation: two spaces before a rebuilt condition and one after
// a block's `end`.
TEST(TranslatorBlocks, ConditionsAndBlocks) {
  ExpectLines({
      {"if x then\n  f()\nend", {"if  x then", "    f()", "end "}},
      {"if not x then\n  f()\nend", {"if  not x then", "    f()", "end "}},
      {"if x == nil then\n  f()\nend", {"if  not x then", "    f()", "end "}},
      {"if a >= b then\n  f()\nend", {"if  a>=b then", "    f()", "end "}},
      {"if a and b then\n  f()\nend", {"if  a and b then", "    f()", "end "}},
      {"if a or b then\n  f()\nend", {"if  a or b then", "    f()", "end "}},
      {"if a > 1 and b <= 2 or c ~= 3 then\n  f()\nend", {"if  a>1 and b<=2 or c~=3 then", "    f()", "end "}},
      {"if a .. b == c then\n  f()\nend", {"if  a..b==c then", "    f()", "end "}},
      // Grouping against the left-to-right order keeps its parentheses.
      {"if a and (b or c) then\n  f()\nend", {"if  a and (b or c) then", "    f()", "end "}},
      {"if (a or b) and c then\n  f()\nend", {"if  (a or b) and c then", "    f()", "end "}},
      {"if (a and b) or (c and d) then\n  f()\nend", {"if  a and b or (c and d) then", "    f()", "end "}},
      {"if not (a and b) then\n  f()\nend", {"if  not a or not b then", "    f()", "end "}},
      {"if a == b then\n  f()\nelse\n  g()\nend", {"if  a==b then", "    f()", "else", "    g()", "end "}},
      {"if a then\n  if b then\n    f()\n  end\nend\ng()", {"if  a then", "    if  b then", "        f()", "    end ", "end ", "g()"}},
      {"while i < 10 do\n  i = i + 1\nend", {"while  i<10 do", "    i = (i + 1)", "end "}},
      // An if whose body ends with an inner loop is no loop itself.
      {"if x then\n  while y do\n    f()\n  end\nend", {"if  x then", "    while  y do", "        f()", "    end ", "end "}},
      // The compiler sends the then part's jump straight back to the loop test.
      {"while i do\n  if a then\n    f()\n  else\n    g()\n  end\nend",
       {"while  i do", "    if  a then", "        f()", "    else", "        g()", "    end ", "end "}},
      {"local a = 1\nwhile a do\n  local b = 2\n  if b then\n    break\n  end\n  print(b)\nend\nprint(a)",
       {"local a = 1", "while  a do", "    local b = 2", "    if  b then", "        break", "    end ", "    print(b)", "end ",
        "print(a)"}},
      // A jump over dead code.
      {"if nil then\n  f()\nend\ng()", {"if nil then", "    f()", "end ", "g()"}},
      {"for i = 1, 3 do\n  if x then\n    break\n  end\nend", {"for i = 1,3,1 do", "    if  x then", "        break", "    end ", "end "}},
      // Known limits: `while 1` and `repeat` are loops the block rules do not
      // know; they must not stop the translation or leave stray ends.
      {"while 1 do\n  step()\nend\nprint(1)", {"step()", "print(1)"}},
      {"local best = a or b\nprint(best)", {"local best =  a or b", "print(best)"}},
      {"local a, b\nlocal best = a or b\nprint(best)", {"local a, b", "print(best)"}},
  });
}

// Checks meaning where the test above checks spelling: any text passes as long as it compiles to
// the same code as the source, so a changed but equivalent grouping is fine here.
TEST(TranslatorBlocks, ConditionsCompileBackToTheSameJumps) {
  for (const char* cond : {"a", "not a", "a ~= b", "a < b", "a >= b", "a and b", "a or b",
                           "a and b and c", "a or b or c", "a and (b or c)", "(a or b) and c", "(a and b) or c",
                           "a or (b and c)", "(a and b) or (c and d)", "(a or b) and (c or d)", "not (a and b)",
                           "not (a or b)", "a > 1 and b <= 2 or c ~= 3", "a and (b or (c and d))",
                           "((a or b) and c) or d", "a .. b == c and f(x)"}) {
    // The g() after the block is there to be misplaced: if the `end` landed too late or the exit
    // jump went elsewhere, the compiled code would differ.
    for (const char* form : {"if %s then\n  f()\nend\ng()", "while %s do\n  f()\nend\ng()"}) {
      std::string source = form;
      // Plain text substitution, not printf: the 2 is the length of `%s`. Each form needs one
      // placeholder, since replace throws std::out_of_range when find returns npos.
      source.replace(source.find("%s"), 2, cond);
      const auto original = test::Compiled(source);
      std::string text;
      // Lists a second compile of the same source, so whatever translation does to its tree cannot
      // reach `original`, the reference for the comparison.
      for (const std::string& line : test::ListLines(*test::Compiled(source))) text += line + "\n";
      const CompileResult back = Compile(text, "@test.lua");
      // Must stop the test on failure, because back.root is dereferenced below.
      ASSERT_TRUE(back.ok()) << source << "\n" << text << back.message;
      CompareOptions options;
      // The listing is laid out anew, for example with a blank slot ahead of the first `if`, so
      // line numbers cannot be expected to match.
      options.lines = false;
      EXPECT_EQ(FirstDifference(*original, *back.root, options), "") << source << "\n" << text;
    }
  }
}

// The loop in f prints as an `if  y then` with no `end` of its own; the `end` at column 0 belongs
// to the function. Indentation must start afresh for g: a depth carried over from f would print
// its header or body further right.
TEST(TranslatorBlocks, AnUnclosedBlockDoesNotShiftTheNextFunction) {
  EXPECT_EQ(test::TextOf("function f()\n  repeat\n    x()\n  until y\nend\nfunction g()\n  z()\nend"),
            "function f()\n    x()\n    if  y then\nend\nfunction g()\n    z()\nend");
}

// Both jumps lead to the instruction after f(), so two blocks close at one point. The inner `end`
// at column 4 has to come before the outer one at 0. ListLines keeps the blank slots, including
// the one after each `end`, which FromSource drops.
TEST(TranslatorBlocks, BlocksEndingTogetherCloseInnerFirst) {
  const std::vector<std::string> lines = test::ListLines(*test::Compiled("if a then\n  if b then\n    f()\n  end\nend"));
  EXPECT_EQ(lines, (std::vector<std::string>{"", "if  a then", "    if  b then", "        f()", "    end ", "", "end ", ""}));
}

// A numeric loop prints its step even when the source leaves it out, so `for a = 1, 3` gives
// `1,3,1`. `for k, v in t` is the Lua 4.0 table loop, which takes the table itself and no iterator
// function.
TEST(TranslatorBlocks, ForLoops) {
  ExpectLines({
      {"for i = 1, 10, 2 do\n  print(i)\nend", {"for i = 1,10,2 do", "    print(i)", "end "}},
      {"for i = 10, 1, -1 do\n  print(i)\nend", {"for i = 10,1,-1 do", "    print(i)", "end "}},
      {"for k, v in t do\n  print(k, v)\nend", {"for k,v in t do", "    print(k, v)", "end "}},
      {"for a = 1, 3 do\n  for b = 1, 3 do\n    print(a * b)\n  end\nend",
       {"for a = 1,3,1 do", "    for b = 1,3,1 do", "        print(a * b)", "    end ", "end "}},
      // The body's calls find their slots above the three control values.
      {"local s = 0\nfor k, v in t do\n  if type(v) == \"number\" then\n    s = s + v\n  end\nend\nprint(s)",
       {"local s = 0", "for k,v in t do", "    if  type(v)==\"number\" then", "        s = (s + v)", "    end ", "end ",
        "print(s)"}},
  });
}

// The second argument of ListLines turns the annotations on. Each instruction gets a line ahead of
// the statement it helps to form, and block headers and their `end` carry the jump that made them.
TEST(TranslatorBlocks, DebugCommentsAndJumpAnnotations) {
  const std::vector<std::string> lines =
      test::ListLines(*test::Compiled("if x then\n  print(1)\nend\nwhile i < 3 do\n  i = i + 1\nend"), true);
  // The line position is that of the next line's entry (a skipped line
  // adds one of its own).
  const std::string lead(15, ' ');
  // After `--` come table depth, index of the stack top before the instruction (-1 when empty),
  // instruction number, line position and the instruction. A jump's target is its own number plus
  // its offset plus 1: 2 + 3 + 1 = 6 for JMPF, 12 - 7 + 1 = 6 for the jump back. Block indentation
  // goes in front of the instruction number, so the lead stays 15 wide. JMPGE leaves the loop on
  // the opposite test, hence the printed `i<3`.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "",
                       lead + "--0 -1 0001 [0002] GETGLOBAL       0 -- x",
                       lead + "--0 0 0002 [0002] JMPF            3 -- to 6",
                       "if  x then jmp 3 -- to 6",
                       lead + "--0 -1     0003 [0004] GETGLOBAL       1 -- print",
                       lead + "--0 0     0004 [0004] PUSHINT         1",
                       lead + "--0 1     0005 [0004] CALL            0 0",
                       "    print(1)",
                       "end -- NOT EARLY if  x then jmp 3 -- to 6",
                       "",
                       lead + "--0 -1 0006 [0005] GETGLOBAL       2 -- i",
                       lead + "--0 0 0007 [0005] PUSHINT         3",
                       lead + "--0 1 0008 [0005] JMPGE           4 -- to 13",
                       "while  i<3 do jmp 4 -- to 13",
                       lead + "--0 -1     0009 [0006] GETGLOBAL       2 -- i",
                       lead + "--0 0     0010 [0006] ADDI            1",
                       lead + "--0 0     0011 [0006] SETGLOBAL       2 -- i",
                       "    i = (i + 1)",
                       lead + "--0 -1     0012 [0006] JMP             -7 -- to 6",
                       "end -- NOT EARLY while  i<3 do jmp 4 -- to 13",
                       "",
                   }));
}

// Built by hand as the code of `t = {7}`, to see the table depth rise and fall within one
// statement.
TEST(TranslatorBlocks, DebugCommentShowsTableDepthAndStack) {
  test::Proto p;
  p.strings = {"t"};
  p.On(1, {OpU(Op::CREATETABLE, 1), OpS(Op::PUSHINT, 7), test::OpAB(Op::SETLIST, 0, 1), OpU(Op::SETGLOBAL, 0)});
  const std::vector<std::string> lines = test::Listed(p, true);
  // Guards the fixed indexes below; instruction n stands at lines[n] here.
  ASSERT_GE(lines.size(), 5u);
  // Depth is 1 while the constructor is open, with the table itself at stack index 0.
  EXPECT_EQ(lines[2], std::string(15, ' ') + "--1 0 0002 [0002] PUSHINT         7");
  // The 7 now lies above the table, so the top is 1.
  EXPECT_EQ(lines[3], std::string(15, ' ') + "--1 1 0003 [0002] SETLIST         0 1");
  // SETLIST has taken the 7 and closed the constructor: depth is back to 0 and the finished table
  // is left at index 0 for the assignment.
  EXPECT_EQ(lines[4], std::string(15, ' ') + "--0 0 0004 [0002] SETGLOBAL       0 -- t");
}

}  // namespace
}  // namespace tavik
