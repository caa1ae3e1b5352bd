/*
 * Pins how buffered lines get their width, how an `else` followed by a deeper `if` becomes one
 * `elseif`, and how blank slots leave the final text. Input goes through AddLine, which sets the
 * width of each slot; Reindent then edits the slots in place, and OutputPass turns them into plain
 * strings. Joining blanks a slot instead of erasing it, so the slot count holds until OutputPass.
 */
#include "driver/reindent.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

// Builds a buffer the way the translator does, so widths follow AddLine.
std::vector<OutputLine> Buffer(const std::vector<std::string>& texts) {
  RunContext ctx;
  for (const std::string& t : texts) ctx.AddLine(t);
  return ctx.OutputLines;
}

// Expected widths are written out because they can part from the text: a blanked inner `end` keeps
// width 4, and a shift can leave a negative width.
struct ReindentCase {
  const char* name;
  std::vector<std::string> in;
  std::vector<OutputLine> out;
};

// In the first case the `if` text moves up into the `else` slot, its own slot is blanked with
// width 4 - 4 = 0, the body goes from 8 to 4 and the inner `end` is blanked. After a plain inner
// `else`, the inner `end` shifts to 0 and the outer one is blanked instead.
TEST(Reindent, JoinsElseIfPairsAndRemovesTheMatchingEnd) {
  const ReindentCase cases[] = {
      {"inner end removed, outer kept",
       {"else", "    if a then", "        x = 1", "    end", "end", "y = 2"},
       {{"elseif a then", 0}, {"", 0}, {"    x = 1", 4}, {"", 4}, {"end", 0}, {"y = 2", 0}}},
      {"plain inner else: the outer end closes the chain",
       {"else", "    if a then", "        x = 1", "    else", "        z = 2", "    end", "end", "y"},
       {{"elseif a then", 0},
        {"", 0},
        {"    x = 1", 4},
        {"else", 0},
        {"    z = 2", 4},
        {"end", 0},
        {"", 0},
        {"y", 0}}},
      {"the last slot is never examined",
       {"else", "    if a then", "        x = 1", "    else", "        z = 2", "    end", "end"},
       {{"elseif a then", 0},
        {"", 0},
        {"    x = 1", 4},
        {"else", 0},
        {"    z = 2", 4},
        {"end", 0},
        {"end", 0}}},
      {"ifx is not an if",
       {"else", "    ifx = 1", "end", "y"},
       {{"else", 0}, {"    ifx = 1", 4}, {"end", 0}, {"y", 0}}},
      {"an if at the same width is not joined",
       {"else", "if a then", "end", "y"},
       {{"else", 0}, {"if a then", 0}, {"end", 0}, {"y", 0}}},
      {"a shift takes four characters, blank or not",
       {"else", "  if a then", "   xyz", "  ab cd", "  end", "y"},
       {{"elseif a then", 0}, {"", -2}, {"yz", -1}, {" cd", -2}, {"", 2}, {"y", 0}}},
      {"letter case is ignored",
       {"ELSE", "    If a Then", "        x", "    END", "end", "y"},
       {{"ELSEIf a Then", 0}, {"", 0}, {"    x", 4}, {"", 4}, {"end", 0}, {"y", 0}}},
  };
  for (const ReindentCase& c : cases) {
    std::vector<OutputLine> lines = Buffer(c.in);
    Reindent(lines);
    ASSERT_EQ(lines.size(), c.out.size()) << c.name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.out[i].text) << c.name << ", slot " << i + 1;
      EXPECT_EQ(lines[i].width, c.out[i].width) << c.name << ", slot " << i + 1;
    }
  }
}

// y() lies two joins deep, so it moves from column 12 to 4. OutputPass keeps a blank that follows
// an `end`, and none stands before z(), so the surviving `end` is the last of the three.
TEST(Reindent, ChainOfElseIfPairsCollapses) {
  std::vector<OutputLine> lines =
      Buffer({"if c then", "    p()", "else", "    if a then", "        x()", "    else", "        if b then",
              "            y()", "        end", "    end", "end", "z()"});
  Reindent(lines);
  EXPECT_EQ(OutputPass(lines), (std::vector<std::string>{"if c then", "    p()", "elseif a then", "    x()",
                                                         "elseif b then", "    y()", "end", "z()"}));
}

// The `end` is matched with the blanks around it ignored but in exact case, unlike in Reindent; a
// run of blank slots after it gives one empty string.
TEST(Reindent, OutputPassDropsBlankSlotsButKeepsOneAfterEnd) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"", "x", "end", "", "y"}, {"x", "end", "", "y"}},
      {{"  end  ", "   "}, {"  end  ", ""}},
      {{"end", " ", ""}, {"end", ""}},
      {{"END", ""}, {"END"}},
      {{"end)", ""}, {"end)"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(OutputPass(Buffer(in)), out) << ::testing::PrintToString(in);
}

// The first line has nothing above it and gets 0, the later blank line inherits 8, and a leading
// tab does not count as a blank.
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
