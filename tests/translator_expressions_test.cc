/*
 * Checks the text written for operators, constants, names, table keys and upvalues. Tables of
 * cases pair a Lua source with the single statement expected back; the source is compiled, walked
 * by ListAll and read from the buffered lines. Where the exact instructions matter or the local
 * records must be absent, a test describes the chunk by hand with test::Proto instead. The
 * expected texts fix the spelling as well as the meaning, so a change of blanks or parentheses
 * shows up here.
 */
#include <gtest/gtest.h>

#include "translator_helpers.h"

namespace tavik {
namespace {

using test::OpAB;
using test::OpN;
using test::OpS;
using test::OpU;

// A source and the one line it must give. Sources with several lines of output need TextOf
// instead.
struct Case {
  const char* source;
  const char* statement;
};

// Compares the whole list of non-blank lines with a list of one, so a source that yields nothing,
// or an extra line, fails as surely as one with a wrong text.
void ExpectStatements(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::vector<std::string> lines = test::FromSource(c.source);
    EXPECT_EQ(lines, std::vector<std::string>{c.statement}) << c.source;
  }
}

// Sums and differences carry parentheses of their own, while products, powers and joins get them
// only where an operand needs grouping: x - y - z gives ((x - y) - z), but x / y * z stays bare. A
// subtracted constant comes back as the addition of its negative, so x - 1 reads (x + -1).
TEST(TranslatorOperators, OperandsAreParenthesisedWherePrecedenceNeedsIt) {
  ExpectStatements({
      {"a = 1 + 2 * 3", "a = (1 + 2 * 3)"},
      {"b = (1 + 2) * 3", "b = (1 + 2) * 3"},
      {"c = x / (y * z)", "c = x / (y * z)"},
      {"c = x * (y / z)", "c = x * (y / z)"},
      {"c = x / y * z", "c = x / y * z"},
      {"d = (x * y) ^ 2", "d = (x * y) ^ 2"},
      {"d = x ^ y ^ z", "d = x ^ y ^ z"},
      {"d = (x ^ y) ^ z", "d = (x ^ y) ^ z"},
      {"e = x - (y - z)", "e = (x - (y - z))"},
      {"e = x - y - z", "e = ((x - y) - z)"},
      {"f = -(x + y)", "f = -((x + y))"},
      {"f = -x ^ 2", "f = -(x ^ 2)"},
      {"f = (-x) ^ 2", "f = (-(x)) ^ 2"},
      {"f = 2 ^ -x", "f = 2 ^ -(x)"},
      {"q = 2 ^ -1", "q = 2 ^ -1"},
      {"h = x .. y .. z", "h = x..y..z"},
      {"i = (x .. y) .. z", "i = (x..y)..z"},
      {"j = (x .. y) + z", "j = ((x..y) + z)"},
      {"j = x .. y + z", "j = x..(y + z)"},
      {"k = (x .. y) * z", "k = (x..y) * z"},
      {"n = not x", "n = not x"},
      {"n = not (x .. y)", "n = not (x..y)"},
      {"n = not -x", "n = not -(x)"},
      {"o = x - 1", "o = (x + -1)"},
      {"o = x + 1", "o = (x + 1)"},
      {"p = x + 0.5", "p = (x + 0.5)"},
      // A number before ".." would be read as a malformed number.
      {"r = 1 .. x", "r = 1 .. x"},
      {"r = x .. 1", "r = x..1"},
  });
}

TEST(TranslatorOperators, NotOfAComparisonKeepsItGrouped) {
  // A comparison as a value (the text PUSHNILJMP leaves) under NOT.
  test::Proto p;
  p.strings = {"a", "b", "g"};
  // The jump is taken when a and b differ, yet the text must show the opposite test, a==b, because
  // that is when the value is true. NOT then has to wrap the comparison: "not a==b" would negate a
  // alone.
  p.On(1, {OpU(Op::GETGLOBAL, 0), OpU(Op::GETGLOBAL, 1), OpS(Op::JMPNE, 1), OpN(Op::PUSHNILJMP), OpN(Op::NOT),
           OpU(Op::SETGLOBAL, 2)});
  EXPECT_EQ(test::Statement(p), "g = not (a==b)");
}

// Strings come back in double quotes whatever form the source used, with control characters
// escaped; \7 becomes \007, whose three digits cannot run into a digit that follows.
TEST(TranslatorLoads, ConstantsAndNames) {
  ExpectStatements({
      {"x = nil", "x = nil"},
      {"x = 3", "x = 3"},
      {"x = -3", "x = -3"},
      {"x = 2.5", "x = 2.5"},
      {"x = -2.5", "x = -2.5"},
      {"x = 0.1", "x = 0.1"},
      {"x = 1e-20", "x = 1e-20"},
      {"x = 123456789012", "x = 123456789012.0"},
      {"local y = -2.5", "local y = -2.5"},
      {"x = \"hello\"", "x = \"hello\""},
      {"x = 'say \"hi\"'", "x = \"say \\\"hi\\\"\""},
      {"x = \"a\\\\b\"", "x = \"a\\\\b\""},
      {"x = \"line1\\nline2\"", "x = \"line1\\nline2\""},
      {"x = \"a\\rb\\tc\\7\"", "x = \"a\\rb\\tc\\007\""},
      {"x = [[a \"long\"\nstring]]", "x = \"a \\\"long\\\"\\nstring\""},
      {"x = \"a]]b\"", "x = \"a]]b\""},
      {"p = print", "p = print"},
  });
}

// A string key is written after a dot only when it can stand as a name. "first name" holds a blank
// and "end" is a reserved word, so both keep their brackets, in reads and in stores.
TEST(TranslatorLoads, KeysAndFieldNames) {
  ExpectStatements({
      {"x = t.name", "x = t.name"},
      {"x = t[\"first name\"]", "x = t[\"first name\"]"},
      {"x = t[\"end\"]", "x = t[\"end\"]"},
      {"x = t[1]", "x = t[1]"},
      {"x = t[k]", "x = t[k]"},
      {"x = t.a.b[2]", "x = t.a.b[2]"},
      {"t.name = 1", "t.name = 1"},
      {"t[\"first name\"] = 1", "t[\"first name\"] = 1"},
      {"t[\"end\"] = 1", "t[\"end\"] = 1"},
      {"t[1] = 2", "t[1] = 2"},
      {"t[k] = v", "t[k] = v"},
      // Quotes inside other texts are never touched.
      {"f(\"x\").y = 1", "f(\"x\").y = 1"},
      {"x = f(\"x\").y", "x = f(\"x\").y"},
  });
  EXPECT_EQ(test::TextOf("local i = 1\nx = t[i]"), "local i = 1\nx = t[i]");
}

// A captured value is written with % and the name it has in the enclosing function, be it a local
// (%base), a parameter (%a) or a global (%print).
TEST(TranslatorLoads, UpvaluesNameWhatTheEnclosingFunctionCaptured) {
  EXPECT_EQ(test::TextOf("function outer()\n  local base = 10\n  local add = function(v)\n    return v + %base\n  end\n"
                         "  return add\nend"),
            "function outer()\n    local base = 10\n    return add\n    function (v)\n        return (v + %base)\n"
            "    end\nend");
  EXPECT_EQ(test::TextOf("function f()\n  g = function() return %print end\nend"),
            "function f()\n    function g()\n        return %print\n    end\nend");
  EXPECT_EQ(test::TextOf("function f(a)\n  g = function()\n    local x = %a\n    return x\n  end\nend"),
            "function f(a)\n    function g()\n        local x = %a\n        return x\n    end\nend");
}

TEST(TranslatorLoads, LocalReadWithoutRecordsUsesTheSlotsText) {
  test::Proto p;
  p.strings = {"print"};
  p.On(1, {OpS(Op::PUSHINT, 5)}).On(2, {OpU(Op::GETGLOBAL, 0), OpU(Op::GETLOCAL, 0), OpAB(Op::CALL, 1, 0)});
  EXPECT_EQ(test::Statements(p), (std::vector<std::string>{"Error accessing locals", "print(5)"}));
}

}  // namespace
}  // namespace tavik
