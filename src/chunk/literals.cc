#include "chunk/literals.h"

#include "chunk/first_letters.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik {
namespace {

// Values in this range are written without exponent: every integer a double
// holds exactly lies below 1e16, and down to 1e-4 the fixed text is at most
// one character longer than the exponent text.
constexpr int kMinFixedExponent = -4;
constexpr int kMaxFixedExponent = 15;

// Digits and exponent of a finite d, from its shortest round-trip text:
// d == 0.<digits> * 10^(exponent + 1), digits without a leading zero
// unless d is zero.
struct Shortest {
  bool negative = false;
  std::string digits;
  int exponent = 0;
  std::string scientific;  // the same digits in exponent form, e.g. "1.5e+20"
};

Shortest ShortestDigits(double d) {
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d,
                                 std::chars_format::scientific);
  Shortest r;
  r.scientific.assign(buf.data(), end);
  std::string_view text = r.scientific;
  if (!text.empty() && text.front() == '-') {
    r.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') r.digits.push_back(c);
  }
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  r.exponent);
  return r;
}

std::string FixedText(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  const int n = static_cast<int>(s.digits.size());
  if (s.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
    out += s.digits;
  } else if (s.exponent >= n - 1) {
    out += s.digits;
    out.append(static_cast<std::size_t>(s.exponent - n + 1), '0');
    out += ".0";
  } else {
    out += s.digits.substr(0, static_cast<std::size_t>(s.exponent) + 1);
    out += '.';
    out += s.digits.substr(static_cast<std::size_t>(s.exponent) + 1);
  }
  return out;
}

}  // namespace

std::string NumberText(double d) {
  // 1e999 overflows to infinity when read back; 0/0 is the only source text
  // with a NaN value.
  if (std::isnan(d)) return "(0/0)";
  if (std::isinf(d)) return d < 0 ? "-1e999" : "1e999";
  const Shortest s = ShortestDigits(d);
  std::string fixed = FixedText(s);
  if (s.exponent >= kMinFixedExponent && s.exponent <= kMaxFixedExponent) return fixed;
  // Beyond 1e16 a fixed text can still be shorter (2^64 has 17 digits but 20 places).
  return fixed.size() < s.scientific.size() ? fixed : s.scientific;
}

std::string QuoteString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(s, out);
  return out;
}

void AppendQuoted(std::string_view s, std::string& out) {
  out += '"';
  std::size_t plain = 0;  // where the bytes that stand as themselves begin
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b != 127 && c != '\\' && c != '"') continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Always three digits, so a digit that follows is never read as part of it.
        out += '\\';
        out += static_cast<char>('0' + b / 100);
        out += static_cast<char>('0' + b / 10 % 10);
        out += static_cast<char>('0' + b % 10);
    }
  }
  out.append(s, plain, s.size() - plain);
  out += '"';
}

namespace {

constexpr std::array<std::string_view, 19> kReserved = {
    "and", "break", "do", "else", "elseif", "end", "for", "function", "if", "in",
    "local", "nil", "not", "or", "repeat", "return", "then", "until", "while"};
static_assert(std::is_sorted(kReserved.begin(), kReserved.end()));

// Where the reserved words of each first letter begin in kReserved.
constexpr std::array<std::uint8_t, 24> kReservedFrom = FirstLetterIndex(kReserved);

// The bytes of a name, and those it may begin with.
constexpr std::array<std::uint8_t, 256> kNameBytes = [] {
  std::array<std::uint8_t, 256> is{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    is[static_cast<std::size_t>(c)] = letter ? 2 : (c >= '0' && c <= '9') ? 1 : 0;
  }
  return is;
}();

}  // namespace

bool IsLuaName(std::string_view s) {
  if (s.empty() || kNameBytes[static_cast<unsigned char>(s.front())] != 2) return false;
  for (char c : s) {
    if (kNameBytes[static_cast<unsigned char>(c)] == 0) return false;
  }
  // Every reserved word is 2 to 8 small letters, from `a' to `w'.
  if (s.size() < 2 || s.size() > 8 || s.front() < 'a' || s.front() > 'w') return true;
  const auto letter = static_cast<std::size_t>(s.front() - 'a');
  for (std::size_t i = kReservedFrom[letter]; i < kReservedFrom[letter + 1]; ++i)
    if (kReserved[i] == s) return false;
  return true;
}

}  // namespace tavik
