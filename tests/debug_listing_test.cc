/*
 * Checks the comment text that describes one bytecode instruction, built from a prototype and a
 * DebugState. The first tests assemble prototypes by hand with Proto, point at an instruction with
 * At and compare exact texts, including those for operands that lead nowhere. The last test takes
 * real chunks and walks them in step with listings parsed by ReadListing, comparing names,
 * operands and jump targets.
 */
#include "chunk/debug_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "chunk/instruction.h"
#include "chunk/opcodes.h"
#include "chunk_writer.h"

namespace tavik {
namespace {

using test::OpAB;
using test::OpN;
using test::OpS;
using test::OpU;

constexpr const char* kLead = "               ";  // 15 blanks

// A prototype with the given code and constants; nested prototypes get the given indices.
// (Lists of texts are initializer lists: {"a", "b"} must never read as an iterator pair.)
clsTF Proto(const std::vector<std::uint32_t>& code, std::initializer_list<std::string_view> strings = {},
            const std::vector<double>& numbers = {}, std::initializer_list<std::string_view> locals = {},
            const std::vector<std::int64_t>& nestedIndices = {}) {
  clsTF f;
  // Instruction words are stored signed, and the braces would reject the narrowing without the
  // cast.
  for (auto w : code) f.code.push_back({static_cast<std::int32_t>(w)});
  for (auto s : strings) f.strings.push_back({std::string(s)});
  for (double d : numbers) f.numbers.push_back({d});
  // The range 0 to 100 keeps these locals alive at the small positions used here, so a test need
  // not think about scope.
  for (auto l : locals) f.locals.push_back({std::string(l), 0, 100});
  for (auto i : nestedIndices) {
    f.functions.push_back(std::make_unique<clsTF>());
    // A nested prototype needs just its index, the number that a CLOSURE comment shows.
    f.functions.back()->index = i;
  }
  f.numcode = static_cast<std::int64_t>(f.code.size());
  return f;
}

// Positions count from 1, so lPC 1 is code[0]. Fields left alone keep their defaults, which show
// up as the 0 and -1 at the start of the expected comments.
DebugState At(std::int64_t lPC, std::int64_t lLine = 1) {
  DebugState s;
  s.lPC = lPC;
  s.lLine = lLine;
  return s;
}

TEST(DebugComment, PiecesAndPadding) {
  auto printCall = Proto({OpU(Op::GETGLOBAL, 0)}, {"print"});
  EXPECT_EQ(DebugComment(printCall, At(1)), std::string(kLead) + "--0 -1 0001 [0001] GETGLOBAL       0 -- print");

  DebugState deep = At(7, 3);
  deep.iTables = 2;
  deep.iTop = 4;
  // Adds eight blanks between iTop and the position, on top of the usual one.
  deep.iIndent = 8;
  std::vector<std::uint32_t> code(7, OpN(Op::ADD));
  code[6] = OpU(Op::GETGLOBAL, 0);
  EXPECT_EQ(DebugComment(Proto(code, {"print"}), deep),
            std::string(kLead) + "--2 4         0007 [0003] GETGLOBAL       0 -- print");

  // Positions and lines are padded to four digits but not cut, so five digits must come out whole.
  std::vector<std::uint32_t> long_code(12345, OpN(Op::ADD));
  EXPECT_EQ(DebugComment(Proto(long_code), At(12345, 10234)),
            std::string(kLead) + "--0 -1 12345 [10234] ADD             ");
}

TEST(DebugComment, EndAndUnknownOpcodesGetNoComment) {
  auto f = Proto({OpN(Op::END), 49, 63});
  // Besides the three words this asks for positions 0 and 4, just outside the code, which must
  // give an empty text as well.
  for (std::int64_t pc : {1, 2, 3, 0, 4}) EXPECT_EQ(DebugComment(f, At(pc)), "") << pc;
}

// The text after the instruction name, for one instruction at lPC 1 unless stated.
TEST(DebugComment, OperandTexts) {
  std::vector<std::uint32_t> jumpAt10(10, OpN(Op::ADD));
  // A jump counts from the instruction after it: at position 10 an offset of -5 gives 10 + 1 - 5 =
  // 6. FORPREP 16 at position 1 gives 18 in the same way.
  jumpAt10[9] = OpS(Op::JMP, -5);
  const struct {
    const char* what;
    clsTF f;
    std::int64_t lPC;
    std::string text;
  } cases[] = {
      {"no operand", Proto({OpN(Op::PUSHNILJMP)}), 1, "PUSHNILJMP      "},
      {"U", Proto({OpU(Op::CREATETABLE, 4)}), 1, "CREATETABLE     4"},
      {"long name", Proto({OpU(Op::PUSHUPVALUE, 0)}), 1, "PUSHUPVALUE     0"},
      {"negative S", Proto({OpS(Op::PUSHINT, -3)}), 1, "PUSHINT         -3"},
      {"AB", Proto({OpAB(Op::CALL, 1, 0)}), 1, "CALL            1 0"},
      {"B of nine bits", Proto({OpAB(Op::CALL, 1, 255)}), 1, "CALL            1 255"},
      {"largest A and B", Proto({OpAB(Op::SETLIST, 131071, 511)}), 1, "SETLIST         131071 511"},
      {"string", Proto({OpU(Op::PUSHSTRING, 1)}, {"x", "unit"}), 1, "PUSHSTRING      1 -- \"unit\""},
      {"quote unescaped", Proto({OpU(Op::PUSHSTRING, 0)}, {"say \"hi\""}), 1,
       "PUSHSTRING      0 -- \"say \"hi\"\""},
      {"number", Proto({OpU(Op::PUSHNUM, 0)}, {}, {3.0}), 1, "PUSHNUM         0 -- 3.0"},
      {"negated number shows stored value", Proto({OpU(Op::PUSHNEGNUM, 1)}, {}, {2.5, 0.25}), 1,
       "PUSHNEGNUM      1 -- 0.25"},
      {"local record U+1", Proto({OpU(Op::GETLOCAL, 1)}, {}, {}, {"a", "b"}), 1, "GETLOCAL        1 -- b"},
      {"indexed", Proto({OpU(Op::GETINDEXED, 0)}, {}, {}, {"i"}), 1, "GETINDEXED      0 -- i"},
      {"name", Proto({OpU(Op::GETDOTTED, 0)}, {"first name"}), 1, "GETDOTTED       0 -- first name"},
      {"jump back", Proto(jumpAt10), 10, "JMP             -5 -- to 6"},
      {"for loop", Proto({OpS(Op::FORPREP, 16)}), 1, "FORPREP         16 -- to 18"},
      {"closure", Proto({OpAB(Op::CLOSURE, 0, 2)}, {}, {}, {}, {3}), 1, "CLOSURE         0 2 -- 3"},
      {"second closure", Proto({OpAB(Op::CLOSURE, 1, 0)}, {}, {}, {}, {1, 2}), 1, "CLOSURE         1 0 -- 2"},
  };
  for (const auto& c : cases) {
    const std::string comment = DebugComment(c.f, At(c.lPC));
    // Skips the counters, position and line, whose last piece is the line in brackets. What
    // remains is the name, padded to 15 characters plus a blank, and the operands.
    const std::size_t name = comment.find("] ") + 2;
    EXPECT_EQ(comment.substr(name), c.text) << c.what;
  }
}

// A position the instruction names but the chunk lacks shows as "?" instead
// of stopping the translation.
TEST(DebugComment, MissingPositionsShowAPlaceholder) {
  const struct {
    const char* what;
    clsTF f;
    std::string text;
  } cases[] = {
      {"no local records", Proto({OpU(Op::GETLOCAL, 0)}), "GETLOCAL        0 -- ?"},
      {"local beyond the records", Proto({OpU(Op::SETLOCAL, 2)}, {}, {}, {"a", "b"}), "SETLOCAL        2 -- ?"},
      {"string out of range", Proto({OpU(Op::PUSHSTRING, 5)}, {"x"}), "PUSHSTRING      5 -- ?"},
      {"name out of range", Proto({OpU(Op::GETGLOBAL, 67108863)}), "GETGLOBAL       67108863 -- ?"},
      {"number out of range", Proto({OpU(Op::PUSHNUM, 1)}, {}, {1.0}), "PUSHNUM         1 -- ?"},
      {"no nested prototype", Proto({OpAB(Op::CLOSURE, 0, 1)}), "CLOSURE         0 1 -- ?"},
  };
  for (const auto& c : cases) {
    const std::string comment = DebugComment(c.f, At(1));
    EXPECT_EQ(comment.substr(comment.find("] ") + 2), c.text) << c.what;
  }
  // A prototype without code has no instruction at position 1 or 0, so the helpers have to give
  // the placeholder themselves.
  auto empty = Proto({});
  EXPECT_EQ(GetJumpTarget(empty, 1), "?");
  EXPECT_EQ(GetU(empty, 0), "?");
}

TEST(DebugComment, LineBreaksInShownTextsStayInsideTheComment) {
  auto f = Proto({OpU(Op::PUSHSTRING, 0), OpU(Op::GETDOTTED, 1)}, {"a\nb\rc", "x\ny"});
  EXPECT_EQ(GetStringRef(f, 1), "0 -- \"a\\nb\\rc\"");
  EXPECT_EQ(GetNameRef(f, 2), "1 -- x\\ny");
  // A Lua comment ends at the line break, so a raw one would turn the rest of the text into code.
  for (std::int64_t pc : {1, 2}) {
    const std::string comment = DebugComment(f, At(pc));
    EXPECT_EQ(comment.find_first_of("\r\n"), std::string::npos) << comment;
  }
}

// Listing lines "pc\t[line]\tNAME\toperands[\t; note]" of one prototype.
struct ListedFunction {
  // The three vectors run in parallel, one element per instruction, so index pc - 1 fits them all.
  std::vector<std::string> names, operands, notes;
};

std::vector<ListedFunction> ReadListing(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<ListedFunction> out;
  std::string line;
  while (std::getline(in, line)) {
    // A heading starts a new function, and the instruction lines that follow belong to it until
    // the next heading.
    if (line.rfind("main <", 0) == 0 || line.rfind("function <", 0) == 0) {
      out.emplace_back();
      continue;
    }
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, '\t');) fields.push_back(field);
    // Passes over lines before the first heading and lines whose second field is not a bracketed
    // line number, which are not instructions.
    if (out.empty() || fields.size() < 3 || fields[1].empty() || fields[1][0] != '[') continue;
    auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    out.back().names.push_back(trim(fields[2]));
    // A missing field becomes an empty text, because leaving it out would shift the vectors
    // against each other.
    out.back().operands.push_back(fields.size() > 3 ? trim(fields[3]) : "");
    out.back().notes.push_back(fields.size() > 4 ? fields[4] : "");
  }
  return out;
}

// The reference compiler's own listing decodes every field the same way.
TEST(DebugComment, FieldsAgreeWithTheReferenceListings) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(TAVIK_FIXTURES) + "/corpus")) {
    if (entry.path().extension() != ".luac") continue;
    auto listing = entry.path();
    listing.replace_extension(".lst");
    const auto listed = ReadListing(listing);
    const auto root = test::LoadChunk(test::ReadFixture("corpus/" + entry.path().filename().string()));
    // The listing is matched by position, so the functions must be walked in its order, parent
    // before nested; the size checks stop the test before an index could run past the end.
    const std::vector<const clsTF*> functions = test::PreOrder(*root);
    ASSERT_EQ(functions.size(), listed.size()) << listing;
    for (std::size_t i = 0; i < functions.size(); ++i) {
      const clsTF& f = *functions[i];
      ASSERT_EQ(f.code.size(), listed[i].names.size()) << listing << " function " << i;
      for (std::size_t pc = 1; pc <= f.code.size(); ++pc) {
        const std::string& name = listed[i].names[pc - 1];
        const std::string comment = DebugComment(f, At(static_cast<std::int64_t>(pc)));
        if (name == "END") {
          EXPECT_EQ(comment, "");
          continue;
        }
        std::string expected = name;
        // Pads the name to 16 characters: GETGLOBAL has 9 and gets 7 blanks. The sum is unsigned,
        // so a name may have 16 characters at most.
        expected.append(15 - name.size() + 1, ' ');
        std::string operand = OperandText(f, static_cast<std::int64_t>(pc));
        // Without a note find returns npos, and substr then keeps the whole operand.
        std::string numbers = operand.substr(0, operand.find(" -- "));
        EXPECT_EQ(numbers, listed[i].operands[pc - 1]) << listing << " " << pc;
        const std::string& note = listed[i].notes[pc - 1];
        // Compares notes for jumps alone, where both sides use the same wording: `; to 6' without
        // its first two characters is `to 6'.
        if (note.rfind("; to ", 0) == 0) {
          EXPECT_EQ(operand, numbers + " -- " + note.substr(2));
        }
        EXPECT_NE(comment.find("] " + expected + operand), std::string::npos) << comment;
        ++checked;
      }
    }
  }
  // Guards against passing on an empty folder. END instructions are skipped before the counter and
  // do not add to it.
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace tavik
