/*
 * Checks how two compiled trees are compared and how the first difference is worded. Build
 * compiles small sources, a few trees are then damaged by hand, and the pairs go to CompareTrees,
 * which gives one entry per function, or to FirstDifference, which gives a single text with the
 * function's path in front. An empty text means no difference.
 */
#include "compiler/tree_compare.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler/compiler.h"

namespace tavik {
namespace {

// The default name gives both trees the same source, so a source difference appears just where a
// test passes another name.
std::unique_ptr<clsTF> Build(const std::string& source, const std::string& name = "@a.lua") {
  CompileResult result = Compile(source, name);
  EXPECT_TRUE(result.ok()) << result.message;
  return std::move(result.root);
}

TEST(TreeCompare, IdenticalTreesListEveryFunctionByPath) {
  const std::string source = "f = function() g = function() end end\nh = function() end";
  const auto comparisons = CompareTrees(*Build(source), *Build(source));
  ASSERT_EQ(comparisons.size(), 4u);
  // Functions come parent first and count from 1 within their parent: g sits inside f and is
  // main/1/1, ahead of h at main/2.
  const char* paths[] = {"main", "main/1", "main/1/1", "main/2"};
  for (std::size_t i = 0; i < comparisons.size(); ++i) {
    EXPECT_EQ(comparisons[i].path, paths[i]);
    EXPECT_EQ(comparisons[i].difference, "");
  }
  EXPECT_EQ(FirstDifference(*Build(source), *Build(source)), "");
}

TEST(TreeCompare, FirstDifferenceOfEachKind) {
  // Instructions count from 1 but constants, locals and line entries from 0. A jump target is
  // position plus offset plus one, so JMPF 2 at instruction 2 goes to 5.
  const struct {
    const char* a;
    const char* b;
    const char* difference;
  } cases[] = {
      {"x = 1", "x = 2", "main: instruction 1: PUSHINT 1 vs PUSHINT 2"},
      {"local a = 1 x = a", "local a = 1 x = 1", "main: instruction 2: GETLOCAL 0 ; a vs PUSHINT 1"},
      {"if x then y = 1 end", "if x then y = 2 end", "main: instruction 3: PUSHINT 1 vs PUSHINT 2"},
      {"if x then y = 1 end", "if not x then y = 1 end", "main: instruction 2: JMPF 2 ; to 5 vs JMPT 2 ; to 5"},
      {"x = 'a'", "x = 'b'", "main: string constant 1: \"a\" vs \"b\""},
      {"x = 1.5", "x = 2.5", "main: number constant 0: 1.5 vs 2.5"},
      {"local a = 1", "local b = 1", "main: local 0: a [1, 2) vs b [1, 2)"},
      {"function f(a) end", "function f(a, b) end", "main/1: numparams: 1 vs 2"},
      {"function f(a) end", "function f(a, ...) end", "main/1: is_vararg: 0 vs 1"},
      {"x = 1", "\nx = 1", "main: line entry 0: 0 vs -1"},
      {"f = function()\nend", "f = function() end", "main: line entry 0: -1 vs 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstDifference(*Build(c.a), *Build(c.b)), c.difference) << c.a;
}

TEST(TreeCompare, LinesAndSourcesCanBeIgnored) {
  CompareOptions loose;
  loose.lines = false;
  loose.sources = false;
  const auto a = Build("f = function() return 1 end", "@a.lua");
  const auto b = Build("\n\nf = function()\nreturn 1\nend", "@b.lua");
  EXPECT_EQ(FirstDifference(*a, *b, loose), "");
  EXPECT_EQ(FirstDifference(*a, *Build("f = function() return 1 end", "@b.lua")), "main: source: \"@a.lua\" vs \"@b.lua\"");
}

TEST(TreeCompare, MissingCodeAndFunctionsAreNamed) {
  const auto full = Build("f = function() end");
  auto shorter = Build("f = function() end");
  // Shortens the vector and leaves numcode as it was, so the counts in the message come from the
  // vector.
  shorter->code.pop_back();
  EXPECT_EQ(FirstDifference(*full, *shorter), "main: instruction 3: END vs (none) (3 vs 2 instructions)");
  EXPECT_EQ(FirstDifference(*shorter, *full), "main: instruction 3: (none) vs END (2 vs 3 instructions)");

  auto orphan = Build("f = function() end");
  orphan->functions.clear();
  const auto comparisons = CompareTrees(*full, *orphan);
  ASSERT_EQ(comparisons.size(), 2u);
  // CompareTrees keeps the path in its own field, so the text has no `main: ' in front. The lost
  // function still gets an entry.
  EXPECT_EQ(comparisons[0].difference, "nested functions: 1 vs 0");
  EXPECT_EQ(comparisons[1].path, "main/1");
  EXPECT_EQ(comparisons[1].difference, "missing");
}

}  // namespace
}  // namespace tavik
