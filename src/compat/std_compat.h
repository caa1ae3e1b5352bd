// What the web build's C++ library (libc++ 13, the one Debian's emscripten
// ships) lacks of C++20 and the core uses: std::bit_cast, and std::to_chars
// for a double in the shortest scientific form. The web build includes this
// header before every source (-include); elsewhere the standard library has
// both and the header adds nothing to namespace std.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace tavik::compat {

/// The shortest text in scientific form that reads back as `value`, with the
/// digits nearest to it among texts of that length ("1.5e+20", "5e-324"): what
/// std::to_chars(first, last, value, std::chars_format::scientific) writes.
inline std::to_chars_result ShortestScientific(char* first, char* last, double value) {
  char text[40];
  int n = 0;
  if (!std::isfinite(value)) {
    n = std::snprintf(text, sizeof text, "%s%s", std::signbit(value) ? "-" : "", std::isnan(value) ? "nan" : "inf");
  } else {
    for (int precision = 0; precision <= 16; ++precision) {
      // printf rounds to the nearest text with precision + 1 digits; when that
      // does not read back, only its neighbour on the value's side can.
      n = std::snprintf(text, sizeof text, "%.*e", precision, value);
      const double nearest = std::strtod(text, nullptr);
      if (nearest == value) break;
      // Sign, digits without the point, exponent.
      const bool negative = text[0] == '-';
      const char* p = text + (negative ? 1 : 0);
      std::uint64_t digits = 0;
      for (; *p != 'e'; ++p) {
        if (*p != '.') digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
      }
      int exponent = std::atoi(p + 1);
      std::uint64_t low = 1;  // 10^precision, the smallest number of precision + 1 digits
      for (int i = 0; i < precision; ++i) low *= 10;
      const bool up = (std::fabs(nearest) < std::fabs(value));
      if (up) {
        if (++digits == low * 10) {
          digits = low;
          ++exponent;
        }
      } else if (digits-- == low) {
        digits = low * 10 - 1;
        --exponent;
      }
      const std::string d = std::to_string(digits);
      std::string candidate = negative ? "-" : "";
      candidate += d.substr(0, 1);
      if (d.size() > 1) candidate += "." + d.substr(1);
      char exp[16];
      std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
      candidate += exp;
      if (std::strtod(candidate.c_str(), nullptr) == value) {
        n = std::snprintf(text, sizeof text, "%s", candidate.c_str());
        break;
      }
    }
  }
  if (n < 0 || last - first < n) return {last, std::errc::value_too_large};
  std::memcpy(first, text, static_cast<std::size_t>(n));
  return {first + n, std::errc()};
}

}  // namespace tavik::compat

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
namespace std {

template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From));
  return __builtin_bit_cast(To, from);
}

/// Only the shortest scientific form, the one the core writes numbers with.
inline to_chars_result to_chars(char* first, char* last, double value, chars_format format) {
  if (format != chars_format::scientific) return {last, errc::invalid_argument};
  return tavik::compat::ShortestScientific(first, last, value);
}

}  // namespace std
#endif
