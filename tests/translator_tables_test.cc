/*
 * Checks the text that table constructors are translated into. Each source goes through
 * test::FromSource, and the whole list of statements it returns is compared with exact strings,
 * line breaks and trailing blanks included. Short cases are written out in full; for long ones
 * Source builds the input while Items and Pairs build the expected text, so both must be given the
 * same count.
 */
#include <gtest/gtest.h>

#include "translator_helpers.h"

namespace tavik {
namespace {

struct Case {
  const char* source;
  std::string statement;  ///< "\r\n" and blanks as the constructor text holds them
};

// Items(1, 3) gives "1, 2, 3, ": the last item keeps its comma, as in the expected constructors.
std::string Items(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + ", ";
  return s;
}

std::string Pairs(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "\r\n    f" + std::to_string(i) + " = " + std::to_string(i) + ", ";
  return s;
}

// Separators go before each item but the first, so Source("t = ", 2, true) gives "t = {f1 = 1, f2
// = 2}", with no trailing comma.
std::string Source(const char* head, int n, bool pairs) {
  std::string s = head;
  s += "{";
  for (int i = 1; i <= n; ++i) {
    if (i > 1) s += ", ";
    s += pairs ? "f" + std::to_string(i) + " = " + std::to_string(i) : std::to_string(i);
  }
  return s + "}";
}

TEST(TranslatorTables, ConstructorTexts) {
  const std::string list70 = Source("t = ", 70, false);
  const std::string list62 = Source("t = ", 62, false) + "\ny = {1}";
  const std::string map35 = Source("t = ", 35, true);
  // The cases keep only pointers into list70 and map35, so those strings must outlive the array
  // and stay unchanged.
  const Case cases[] = {
      {"t = {}", "t = {}"},
      {"t = {1, 2, 3}", "t = \r\n    { 1, 2, 3, }"},
      {"t = {x = 1, y = 2}", "t = \r\n{ \r\n    x = 1, \r\n    y = 2, }"},
      {"t = {[1] = 10, [\"first name\"] = 1, [\"end\"] = 2, name = 3}",
       "t = \r\n{ \r\n    [1] = 10, \r\n    [\"first name\"] = 1, \r\n    [\"end\"] = 2, \r\n    name = 3, }"},
      {"t = {{1}, {2, {3}}}", "t = \r\n    { \r\n        { 1, }, \r\n        { 2, \r\n            { 3, }, \r\n        }, \r\n    }"},
      {"t = {a = {b = 1}}", "t = \r\n{ \r\n    a = \r\n    { \r\n        b = 1, }, }"},
      {"t = {1, 2; n = 3}", "t = \r\n{ 1, 2; \r\n    n = 3, }"},
      {"t = {n = 3; 1, 2}", "t = \r\n{ \r\n    n = 3; 1, 2, }"},
      {"t = {f(1), g(2), h()}", "t = \r\n    { f(1), g(2), h(), }"},
      {"t = {\n  f(1),\n  g(2)\n}", "t = \r\n    { f(1), g(2), }"},
      {"t = {1 + 2, a * b, \"s\" .. t, -x, not y}", "t = \r\n    { (1 + 2), a * b, \"s\"..t, -(x), not y, }"},
      // More items than one store block holds.
      {list70.c_str(), "t = \r\n    { " + Items(1, 70) + "}"},
      {map35.c_str(), "t = \r\n{ " + Pairs(1, 35) + "}"},
      // Constructors as call arguments each close with their own brace.
      {"f({x = 1}, {y = 2})", "f(\r\n{ \r\n    x = 1, }, \r\n{ \r\n    y = 2, })"},
      {"f({1}, {2})", "f(\r\n    { 1, }, \r\n    { 2, })"},
      {"call({}, {})", "call({}, {})"},
  };
  // Comparing with a one-element vector also fails a case that yields an extra statement.
  for (const Case& c : cases) EXPECT_EQ(test::FromSource(c.source), std::vector<std::string>{c.statement}) << c.source;

  // A full first block does not leave the constructors after it one level deeper.
  EXPECT_EQ(test::FromSource(list62),
            (std::vector<std::string>{"t = \r\n    { " + Items(1, 62) + "}", "y = \r\n    { 1, }"}));
}

}  // namespace
}  // namespace tavik
