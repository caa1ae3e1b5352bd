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

}  // namespace
}  // namespace tavik
