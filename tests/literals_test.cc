/*
 * Checks how values become Lua source text: NumberText for doubles, QuoteString for strings and
 * IsLuaName for identifiers. Tables of fixed cases pin exact spellings, and a seeded random run
 * checks properties instead: the text has to fit the numeral grammar, read back to the same bits
 * and spend no digit too many. The helpers at the top are the yardstick for that run and rest on
 * strtod and snprintf, not on the code under test.
 */
#include "chunk/literals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace tavik {
namespace {

// True for -?digits(.digits)?(e[+-]digits)?: a plain numeral Lua reads back.
bool IsNumeral(const std::string& t) {
  std::size_t i = 0;
  // Advances the shared i and reports whether it moved, so an empty run of digits fails: "1." and
  // "1e+" are both rejected.
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (!digits()) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && t[i] == 'e') {
    ++i;
    // The exponent sign is required: "1e+16" passes and "1e16" does not.
    if (i >= t.size() || (t[i] != '+' && t[i] != '-')) return false;
    ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// Reads a text as Lua 4.0 would: an optional unary minus before a numeral.
double ReadBack(const std::string& text) {
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so the end of the string proves that the
  // whole text was one number. The NaN text "(0/0)" would fail here at its first character.
  EXPECT_EQ(*end, '\0') << text;
  return d;
}

// Fewest significant digits that read back as exactly d.
int ShortestDigitCount(double d) {
  for (int p = 1; p <= 17; ++p) {
    char buf[64];
    // %e prints one digit before the point and p - 1 after it, so p counts the significant digits.
    // For 0.1, p = 1 gives "1e-01", which already reads back; 17 digits are enough for any finite
    // double.
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, d);
    if (std::strtod(buf, nullptr) == d) return p;
  }
  return 17;
}

// Significant digits of a numeral: mantissa digits without leading or trailing zeros.
int SignificantDigits(const std::string& text) {
  std::string digits;
  for (char c : text) {
    // Exponent digits are not significant, so counting ends at the e.
    if (c == 'e') break;
    if (c >= '0' && c <= '9') digits += c;
  }
  const auto first = digits.find_first_not_of('0');
  // Zero has no nonzero digit; 1 matches ShortestDigitCount, which stops at p = 1 for it.
  if (first == std::string::npos) return 1;
  // The zero that ".0" adds does not count: "100000.0" gives 1. Zeros between nonzero digits do.
  return static_cast<int>(digits.find_last_not_of('0') - first + 1);
}

TEST(NumberText, ExactForms) {
  const struct {
    double d;
    const char* text;
  } cases[] = {
      {3.0, "3.0"},
      {0.5, "0.5"},
      {-0.25, "-0.25"},
      {123.0, "123.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e-20, "1e-20"},
      {1e300, "1e+300"},
      {-1e300, "-1e+300"},
      {1.5e-7, "1.5e-07"},
      {0.0001, "0.0001"},           // lowest value kept without exponent
      {0.00001, "1e-05"},
      {100000.0, "100000.0"},       // round integers stay readable
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},  // 2^53, every digit needed
      {1e16, "1e+16"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},  // smallest subnormal
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "1e999"},
      {-std::numeric_limits<double>::infinity(), "-1e999"},
      {std::numeric_limits<double>::quiet_NaN(), "(0/0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberText(c.d), c.text) << c.text;
}

TEST(NumberText, InfinityReadsBackAsInfinity) {
  // 1e999 is beyond the range of a double, and strtod answers such an overflow with HUGE_VAL under
  // the right sign.
  EXPECT_EQ(ReadBack(NumberText(HUGE_VAL)), HUGE_VAL);
  EXPECT_EQ(ReadBack(NumberText(-HUGE_VAL)), -HUGE_VAL);
}

TEST(NumberText, RandomDoublesReadBackExactlyWithFewestDigits) {
  // A Lua numeral after an optional unary minus; never a locale's ",".
  std::mt19937_64 rng(20240601);
  int checked = 0;
  while (checked < 10000) {
    // Random bits rather than random values reach all exponents, both signs and the subnormals.
    // Infinities and NaNs are skipped before the counter moves.
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    ++checked;
    const std::string text = NumberText(d);
    ASSERT_TRUE(IsNumeral(text)) << text;
    const double back = ReadBack(text);
    // Comparing bits also tells -0.0 from 0.0, which == would treat as equal.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << text;
    ASSERT_EQ(SignificantDigits(text), ShortestDigitCount(d)) << text;
  }
}

TEST(NumberText, IntegralValuesWithoutExponentEndInPointZero) {
  for (double d : {1.0, -7.0, 42.0, 65536.0, 4294967296.0, 1e15 - 1}) {
    const std::string text = NumberText(d);
    EXPECT_EQ(text.substr(text.size() - 2), ".0") << text;
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    EXPECT_EQ(ReadBack(text), d) << text;
  }
}

TEST(QuoteString, EscapeClasses) {
  using namespace std::string_literals;
  // The input is a std::string because one case holds a zero byte, which would end a plain C
  // string.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"hello", R"("hello")"},
      {"", R"("")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b)", R"("a\\b")"},
      {"a\nb", R"("a\nb")"},
      {"a\rb", R"("a\rb")"},
      {"a\tb", R"("a\tb")"},
      {"\x01" "2", R"("\0012")"},  // three digits: the following 2 stays a character
      {"a\0b"s, R"("a\000b")"},
      {"\x1b[0m", R"("\027[0m")"},
      {"\x1f\x7f", R"("\031\127")"},
      {"caf\xc3\xa9 \x80\xff", "\"caf\xc3\xa9 \x80\xff\""},  // high bytes pass through
      {"]]", R"("]]")"},
      {"[[x]]", R"("[[x]]")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteString(c.in), c.out) << c.out;
}

TEST(IsLuaName, NamesAndNonNames) {
  for (const char* s : {"x", "_", "_G", "name", "a1", "first_name", "End", "nil_", "true", "false"})
    EXPECT_TRUE(IsLuaName(s)) << s;
  for (const char* s : {"", "1a", "first name", "a-b", "a.b", "\xc3\xa9t\xc3\xa9", "and", "break",
                        "do", "else", "elseif", "end", "for", "function", "if", "in", "local",
                        "nil", "not", "or", "repeat", "return", "then", "until", "while"})
    EXPECT_FALSE(IsLuaName(s)) << s;
  // The explicit length keeps the zero byte in the view; without it the text would end after "a",
  // a valid name.
  EXPECT_FALSE(IsLuaName(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace tavik
