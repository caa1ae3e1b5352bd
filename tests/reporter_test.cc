#include "driver/reporter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tavik {
namespace {

// A line about one input names it once, wherever the message put the path.
TEST(Reporter, NamesTheInputOnce) {
  const struct {
    const char* message;
    const char* line;
  } cases[] = {
      {"a.luac is not a binary/compiled Lua file !", "tavik: a.luac: not a binary/compiled Lua file !"},
      {"cannot open a.luac: No such file or directory", "tavik: a.luac: cannot open: No such file or directory"},
      {"a.luac: the decompiled text does not compile back to the same code: main: instruction 6",
       "tavik: a.luac: the decompiled text does not compile back to the same code: main: instruction 6"},
      {"cannot write b.luac.Tavik: Is a directory", "tavik: a.luac: cannot write b.luac.Tavik: Is a directory"},
  };
  for (const auto& c : cases) {
    std::ostringstream stream;
    Reporter(stream).File("a.luac", c.message);
    EXPECT_EQ(stream.str(), std::string(c.line) + "\n");
  }
  // The first form's messages stay as they are.
  std::ostringstream bare;
  Reporter(bare, MessageStyle::kBare).File("a.luac", "a.luac: the decompiled text differs");
  EXPECT_EQ(bare.str(), "a.luac: the decompiled text differs\n");
}

}  // namespace
}  // namespace tavik
