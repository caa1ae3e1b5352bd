// Calls, returns, stores and nested functions.
#include <gtest/gtest.h>

#include "translator_helpers.h"

namespace tavik {
namespace {

using test::OpAB;
using test::OpS;
using test::OpU;

struct Case {
  const char* source;
  std::string text;  ///< the statement lines, joined with "\n"
};

void ExpectTexts(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(test::TextOf(c.source), c.text) << c.source;
}

TEST(TranslatorCalls, CallsAndReturns) {
  ExpectTexts({
      {"print(\"hello\")", "print(\"hello\")"},
      {"print()", "print()"},
      {"f(1, 2)", "f(1, 2)"},
      {"x = f(1)", "x = f(1)"},
      {"local y = f(1)", "local y = f(1)"},
      {"print(f(x))", "print(f(x))"},
      // An inner call that passes on all its results is still a value.
      {"print(f())", "print(f())"},
      {"print(unpack(list))", "print(unpack(list))"},
      {"report(first(), second())", "report(first(), second())"},
      {"result = max(min(1, 2), 3)", "result = max(min(1, 2), 3)"},
      {"function f(x) return g(x) end", "function f(x)\n    return g(x)\nend"},
      {"function f(x) return x end", "function f(x)\n    return x\nend"},
      {"function f(a, b) return a, b end", "function f(a, b)\n    return a, b\nend"},
      {"function f() return 1, \"two\", 3.5, nil end", "function f()\n    return 1, \"two\", 3.5, nil\nend"},
      {"function f() return f(), 1 end", "function f()\n    return f(), 1\nend"},
      // A tail call returns the values below it too.
      {"function f() return 1, g() end", "function f()\n    return 1, g()\nend"},
      {"function f() return end", "function f()\n    return\nend"},
  });
}

TEST(TranslatorCalls, MethodCalls) {
  ExpectTexts({
      {"obj:name(1, 2)", "obj:name(1, 2)"},
      {"obj:name()", "obj:name()"},
      {"local s = obj:name()", "local s = obj:name()"},
      {"obj.parts.engine:start(1)", "obj.parts.engine:start(1)"},
      {"local n = strlen(obj:describe(\"long\"))", "local n = strlen(obj:describe(\"long\"))"},
      {"x = a:b(1):c(2)", "x = a:b(1):c(2)"},
  });
}

TEST(TranslatorCalls, CallWithSeveralResultsKeepsLaterStackPositions) {
  // Known limit: the declaration of x and y is not written yet; what follows
  // must still read its operands from the right slots.
  EXPECT_EQ(test::TextOf("local x, y = f()\nprint(x, y)\nprint(1)"), "f()\nprint(x, y)\nprint(1)");
  EXPECT_EQ(test::TextOf("local a = 1\nl = a == 2\nprint(a)"), "local a = 1\nl = 1\nprint(a)");
}

TEST(TranslatorStores, Assignments) {
  ExpectTexts({
      {"local a\na = 5", "local a\na = 5"},
      {"x = 1", "x = 1"},
      {"t.x = 1", "t.x = 1"},
      {"t[k] = v", "t[k] = v"},
      {"t.a.b = v", "t.a.b = v"},
      // Known limit: of a multiple assignment only the last store's text stays.
      {"a, b = 1, 2", "a = 1"},
      {"t.x, t.y = 1, 2", "t.x = 1"},
  });
}

TEST(TranslatorStores, StoreToALocalWithoutRecordStillTakesItsValue) {
  test::Proto p;
  p.strings = {"print"};
  p.On(1, {OpS(Op::PUSHINT, 1), OpU(Op::SETLOCAL, 0)})
      .On(2, {OpU(Op::GETGLOBAL, 0), OpS(Op::PUSHINT, 2), OpAB(Op::CALL, 0, 0)});
  EXPECT_EQ(test::Statement(p), "print(2)");
}

TEST(TranslatorClosures, NamedInlineAndUnnamedFunctions) {
  ExpectTexts({
      {"function f(a, b) print(a) end", "function f(a, b)\n    print(a)\nend"},
      {"t.f = function() end", "function t.f()\nend"},
      {"t[\"x\"].f = function() end", "function t.x.f()\nend"},
      // The body of an inline function follows the whole enclosing body.
      {"call(function(a)\n  return a * 2\nend)\nprint(1)", "call(function(a)\nprint(1)\n    return a * 2\nend)"},
      {"local y = f(function()\n  return 1\nend)", "local y = f(function()\n    return 1\nend)"},
      {"x = f(function()\n  return 1\nend)", "x = f(function()\n    return 1\nend)"},
      {"function g() return f(function() return 1 end) end",
       "function g()\n    return f(function()\n        return 1\n    end)\nend"},
      // Known limit: a function that is not stored or the last argument is
      // written after the body, without a name.
      {"call(function() end, 5)", "call(closure1, 5)\nfunction ()\nend"},
  });
}

TEST(TranslatorClosures, CapturedValuesLeaveTheStack) {
  EXPECT_EQ(test::TextOf("local x = 1\nf = function() return %x end\nprint(x)"),
            "local x = 1\nprint(x)\nfunction f()\n    return %x\nend");
}

TEST(TranslatorClosures, NamesThatLookLikeMarkersAreNames) {
  ExpectTexts({
      {"closureList = 1", "closureList = 1"},
      {"f(closure1)", "f(closure1)"},
      {"t.x = closure2", "t.x = closure2"},
  });
}

TEST(TranslatorClosures, CallBFieldHasNineBits) {
  // CALL 1 255 asks for all results: print(f()) with the nine-bit B.
  test::Proto p;
  p.strings = {"print", "f"};
  p.On(1, {OpU(Op::GETGLOBAL, 0), OpU(Op::GETGLOBAL, 1), OpAB(Op::CALL, 1, 255), OpAB(Op::CALL, 0, 0)});
  EXPECT_EQ(test::Statement(p), "print(f())");
  // A B of 64 is 64, not 0: a call statement leaves nothing, this one 64 values.
  test::Proto q;
  q.strings = {"f", "x"};
  q.On(1, {OpU(Op::GETGLOBAL, 0), OpAB(Op::CALL, 0, 64), OpS(Op::PUSHINT, 7), OpU(Op::SETGLOBAL, 1)});
  q.On(2, {OpU(Op::POP, 64)});
  EXPECT_EQ(test::Statement(q), "x = 7");
}

}  // namespace
}  // namespace tavik
