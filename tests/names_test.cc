#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "roundtrip_helpers.h"

namespace tavik {
namespace {

// Without debug information the locals get made-up names; a global of the
// same name read in a nested function, at any depth, keeps it from them.
TEST(NameScheme, MadeUpNamesMissGlobalsOfNestedFunctions) {
  const std::pair<const char*, const char*> cases[] = {
      {"for key, val in t do function f() return k end end",
       "for k_2, v in t do\n    function f()\n        return k\n    end\nend"},
      {"local a = 1 function g() return function() return l1 + v end end",
       "local l1_2 = 1\n\nfunction g()\n    return function()\n        return l1 + v\n    end\nend"},
  };
  for (const auto& [source, text] : cases) {
    const test::SourceRoundTrip trip = test::RoundTripSource(source);
    ASSERT_EQ(trip.compile_error, "") << source;
    EXPECT_EQ(trip.stripped.difference, "") << source << "\n" << trip.stripped.source;
    std::string written = trip.stripped.source;
    written.erase(std::remove(written.begin(), written.end(), '\r'), written.end());
    EXPECT_EQ(written, text) << source;
  }
}

}  // namespace
}  // namespace tavik
