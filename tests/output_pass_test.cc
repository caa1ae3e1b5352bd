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
// compiles as, sure only where no token can run from one line into another.
TEST(PassedText, SentOnKeepsCommentLinesEmptyWhereThatIsSure) {
  const struct {
    std::vector<std::string> lines;
    std::string kept;
    bool faithful;
  } cases[] = {
      {{"", "x = 1", "    -- note", "", "", "y = 2 -- stays"}, "x = 1\r\n\r\n\r\ny = 2 -- stays", true},
      {{"s = \"[[\"", "-- note"}, "s = \"[[\"\r\n", false},
      {{"s = \"a\\", "-- note"}, "s = \"a\\\r\n", false},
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

}  // namespace
}  // namespace tavik
