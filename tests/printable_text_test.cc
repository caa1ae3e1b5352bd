/*
 * Pins down how untrusted text is shown: Printable turns control characters and bytes that are not
 * valid UTF-8 into visible escapes, and Excerpt also limits the length, counted in input bytes
 * before escaping.
 */
#include "chunk/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik {
namespace {

TEST(Printable, EscapesWhatATerminalWouldActOnAndKeepsUtf8) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain name_1 (x) \\ \"q\"", "plain name_1 (x) \\ \"q\""},
      {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7F"},
      {"donn\xc3\xa9\x65s \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "donn\xc3\xa9\x65s \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"csi \xc2\x9b" "31m", "csi \\xC2\\x9B31m"},             // C1 control in UTF-8
      {"latin1 \xe9t\xe9", "latin1 \\xE9t\\xE9"},                // not UTF-8
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xC0\\xAF \\xE0\\x80\\xAF"},
      {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
      {"beyond \xf4\x90\x80\x80", "beyond \\xF4\\x90\\x80\\x80"},
      {"cut \xe6\x97", "cut \\xE6\\x97"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.text), c.shown) << c.shown;
    // A second pass must change nothing: escapes are plain ASCII and a backslash is not itself
    // escaped, so text escaped twice by different callers reads the same.
    EXPECT_EQ(Printable(Printable(c.text)), c.shown) << "twice: " << c.shown;
  }
}

TEST(Excerpt, CutsLongTextsAtACharacterBoundary) {
  EXPECT_EQ(Excerpt("short", 10), "short");
  EXPECT_EQ(Excerpt("exactly10!", 10), "exactly10!");
  EXPECT_EQ(Excerpt(std::string(1 << 20, 'a'), 5), "aaaaa...");
  // The literal is split because `c` and `d` are hex digits and would extend the `\xa5` escape.
  EXPECT_EQ(Excerpt("ab\xe6\x97\xa5" "cd", 4), "ab...");  // the three bytes of U+65E5 do not fit
  EXPECT_EQ(Excerpt("ab\xe6\x97\xa5" "cd", 5), "ab\xe6\x97\xa5...");
  // Two input bytes are kept and become eight characters; neither the escapes nor the dots count
  // towards the limit.
  EXPECT_EQ(Excerpt("\x1b\x1b\x1b\x1b", 2), "\\x1B\\x1B...");
  EXPECT_EQ(Excerpt("ab\x97\x97\x97\x97\x97", 4), "ab\\x97\\x97...");  // stray continuation bytes
}

}  // namespace
}  // namespace tavik
