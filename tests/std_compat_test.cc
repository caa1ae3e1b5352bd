#include "compat/std_compat.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace tavik {
namespace {

std::string Standard(double d) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  return ec == std::errc() ? std::string(buf, end) : "error";
}

std::string Compat(double d) {
  char buf[64];
  const auto [end, ec] = compat::ShortestScientific(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, end) : "error";
}

// The web build's stand-in must write every number exactly as the standard
// library does, or the page's text would differ from the program's.
TEST(StdCompat, ShortestScientificIsWhatToCharsWrites) {
  const double cases[] = {0.0, -0.0, 1.0, -1.5, 0.1, 1e23, 5e-324, DBL_MIN, DBL_MAX, 9007199254740993.0,
                          123456789012345678.0, 2.0 / 3.0, 1e-7, 1e21, 65536.0, 4.35, 0.3,
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const double d : cases) EXPECT_EQ(Compat(d), Standard(d));
  EXPECT_EQ(Compat(std::nan("")), "nan");

  // Powers of two sit where the gap below a number is half the gap above it.
  for (int e = -1074; e <= 1023; e += 7) {
    const double d = std::ldexp(1.0, e);
    EXPECT_EQ(Compat(d), Standard(d)) << e;
  }

  std::mt19937_64 random(20260101);
  int mismatches = 0;
  for (int i = 0; i < 20000 && mismatches < 5; ++i) {
    const double d = std::bit_cast<double>(random());
    if (!std::isfinite(d)) continue;
    if (Compat(d) != Standard(d)) {
      ++mismatches;
      ADD_FAILURE() << Compat(d) << " != " << Standard(d);
    }
  }
  // Short decimals, the numbers scripts mostly hold.
  for (int i = 0; i < 5000; ++i) {
    const double d = static_cast<double>(random() % 2000000) / 1000.0 - 1000.0;
    ASSERT_EQ(Compat(d), Standard(d));
  }
}

TEST(StdCompat, ShortestScientificReportsAShortBuffer) {
  char buf[4];
  EXPECT_EQ(compat::ShortestScientific(buf, buf + sizeof buf, 1.25).ec, std::errc::value_too_large);
}

}  // namespace
}  // namespace tavik
