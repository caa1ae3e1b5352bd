#include "driver/output_pass.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

// Builds a buffer the way the translator does, so widths follow AddLine.
std::vector<OutputLine> Buffer(const std::vector<std::string>& texts) {
  RunContext ctx;
  for (const std::string& t : texts) ctx.AddLine(t);
  return ctx.OutputLines;
}

TEST(OutputPass, BlankSlotsBetweenTextsAreOneEmptyLine) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"", "x", "end", "", "y"}, {"x", "end", "", "y"}},
      {{"x", "   ", "", "y"}, {"x", "", "y"}},
      {{"  end  ", "   "}, {"  end  "}},
      {{"", " "}, {}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(OutputPass(Buffer(in)), out) << ::testing::PrintToString(in);
}

TEST(AddLine, WidthIsLeadingBlanksOrThePreviousWidth) {
  RunContext ctx;
  ctx.AddLine("");
  ctx.AddLine("    x");
  ctx.AddLine("        y");
  ctx.AddLine("   ");
  ctx.AddLine("\tz");
  const std::int64_t widths[] = {0, 4, 8, 8, 0};
  ASSERT_EQ(ctx.OutputLines.size(), std::size(widths));
  for (std::size_t i = 0; i < std::size(widths); ++i) EXPECT_EQ(ctx.OutputLines[i].width, widths[i]) << i;
  EXPECT_EQ(ctx.OutputLines[1].text, "    x");
}

// Collects what PassedText sends on.
struct Sent : PassedOut {
  std::vector<std::string> listing, source;
  void ListingLine(std::int64_t width, std::string_view text) override {
    listing.push_back(std::to_string(width) + std::string(text));
  }
  void SourceLine(std::string_view text) override { source.emplace_back(text); }
  void Clear() override { listing.clear(), source.clear(); }
};

// Sent on, the lines are those of the pass; what is kept is what the text
// compiles as, lines aside, sure only where no token can run from one line
// into another.
TEST(PassedText, SentOnLeavesCommentLinesOutWhereThatIsSure) {
  const struct {
    std::vector<std::string> lines;
    std::string kept;
    bool faithful;
  } cases[] = {
      {{"", "x = 1", "    -- note", "", "", "y = 2 -- stays"}, "x = 1\r\n\r\ny = 2 -- stays", true},
      {{"-- first", "-- second", "x = 1", "-- last"}, "x = 1", true},
      {{"s = \"[[\"", "-- note"}, "s = \"[[\"", false},
      {{"s = \"a\\", "-- note"}, "s = \"a\\", false},
      {{"-- note\nx = 1"}, "-- note\nx = 1", false},
      {{"\t-- note"}, "\t-- note", true},
  };
  for (const auto& c : cases) {
    Sent sent;
    PassedText passed(true, &sent);
    RunContext ctx;
    ctx.receiver = &passed;
    for (const std::string& line : c.lines) ctx.AddLine(line);
    ctx.receiver = nullptr;
    EXPECT_EQ(passed.source, c.kept) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(passed.faithful(), c.faithful) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(sent.source, OutputPass(Buffer(c.lines)));
    EXPECT_EQ(sent.listing.size(), c.lines.size());
    EXPECT_TRUE(passed.listing.empty());
  }
}

// A text of several megabytes is held in parts as it grows: taken, it is
// the pass's text whole, kept or sent on, and a Clear forgets every part.
TEST(PassedText, LargeTextTakenWhole) {
  std::vector<std::string> lines;
  for (int i = 0; i < 200000; ++i) lines.push_back(i % 7 == 0 ? "-- note" : "x" + std::to_string(i) + " = " + std::to_string(i));
  std::string expected;
  for (const std::string& line : OutputPass(Buffer(lines))) expected += (expected.empty() ? "" : "\r\n") + line;
  for (const bool sendOn : {false, true}) {
    Sent sent;
    PassedText passed(false, sendOn ? &sent : nullptr);
    RunContext ctx;
    ctx.receiver = &passed;
    for (int i = 0; i < 100000; ++i) ctx.AddLine("lost = 1");
    passed.Clear();
    for (const std::string& line : lines) ctx.AddLine(line);
    ctx.receiver = nullptr;
    std::string want = expected;
    // Sent on, a comment alone is left out.
    if (sendOn) {
      want.clear();
      for (const std::string& line : OutputPass(Buffer(lines)))
        if (line != "-- note") want += (want.empty() ? "" : "\r\n") + line;
    }
    ASSERT_GT(want.size(), std::size_t{2} << 20);
    EXPECT_TRUE(passed.TakeSource() == want) << sendOn;
    EXPECT_TRUE(passed.source.empty());
  }
}

}  // namespace
}  // namespace tavik
