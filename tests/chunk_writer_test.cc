// The test chunk writer must write what the compiler writes, or tests built on
// it would check the translator against chunks no compiler produces.
#include "chunk_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tavik {
namespace {

// Per listed function (in listing order): the source line of each instruction.
std::vector<std::vector<std::int64_t>> ListedLines(const std::filesystem::path& lst) {
  std::vector<std::vector<std::int64_t>> functions;
  std::ifstream in(lst);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("main <", 0) == 0 || line.rfind("function <", 0) == 0) {
      functions.emplace_back();
      continue;
    }
    // An instruction line: "<number>\t[<source line>]\t<opcode> ...".
    const std::size_t open = line.find("\t[");
    if (functions.empty() || open == std::string::npos) continue;
    functions.back().push_back(std::stoll(line.substr(open + 2)));
  }
  return functions;
}

// `while 1 do` makes the compiler record a line for a test it then drops, so
// two entries name the same pc; Lines() cannot know of such a dropped test.
bool NamesAPcTwice(const std::vector<std::int64_t>& table) {
  std::int64_t last = -1;
  for (std::int64_t v : table) {
    if (v < 0 || v == 2147483645) continue;
    if (v == last) return true;
    last = v;
  }
  return false;
}

TEST(TestChunkWriter, LinesRebuildsTheCompilersLineTableForEveryCorpusFunction) {
  int checked = 0;
  for (const char* dir : {"corpus", "snippets"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TAVIK_FIXTURES) / dir)) {
      if (entry.path().extension() != ".lst") continue;
      std::filesystem::path luac = entry.path();
      luac.replace_extension(".luac");
      const auto root = test::LoadChunk(test::ReadFixture(std::string(dir) + "/" + luac.filename().string()));
      const std::vector<const clsTF*> protos = test::PreOrder(*root);
      const auto listed = ListedLines(entry.path());
      ASSERT_EQ(listed.size(), protos.size()) << entry.path();
      for (std::size_t i = 0; i < protos.size(); ++i) {
        std::vector<std::int64_t> stored;
        for (const clsOP& l : protos[i]->lines) stored.push_back(l.lOP);
        ASSERT_EQ(listed[i].size(), protos[i]->code.size()) << entry.path() << " function " << i;
        if (NamesAPcTwice(stored)) continue;
        EXPECT_EQ(test::Lines(listed[i]), stored) << entry.path() << " function " << i;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 200);
}

TEST(TestChunkWriter, DescribedPrototypeLoadsAsDescribed) {
  test::Proto child;
  child.numparams = 1;
  child.locals = {{"a", 0, 2}};
  child.On(3, {test::OpU(Op::GETLOCAL, 0), test::OpU(Op::RETURN, 1)});
  test::Proto root;
  root.strings = {"f"};
  root.numbers = {0.5};
  root.Nest(child).On(4, {test::OpAB(Op::CLOSURE, 0, 0), test::OpU(Op::SETGLOBAL, 0)});

  for (const ChunkFormat& format : {test::Layout(4, 4), test::Layout(8, 8, false), test::Layout(4, 8, true, 8)}) {
    const auto f = test::LoadProto(root, format);
    ASSERT_EQ(f->functions.size(), 1u);
    const clsTF& c = *f->functions[0];
    EXPECT_EQ(c.numparams, 1);
    ASSERT_EQ(c.locals.size(), 1u);
    EXPECT_EQ(c.locals[0].localname, "a");
    EXPECT_EQ(c.locals[0].endpc, 2);
    ASSERT_EQ(c.code.size(), 3u);  // END appended
    EXPECT_EQ(c.code[2].lOP, 0);
    std::vector<std::int64_t> lines;
    for (const clsOP& l : c.lines) lines.push_back(l.lOP);
    EXPECT_EQ(lines, (std::vector<std::int64_t>{-2, 0, 2147483645}));
    EXPECT_EQ(f->strings[0].sText, "f");
    EXPECT_EQ(f->numbers[0].dNumber, 0.5);
    EXPECT_EQ(f->code.size(), 3u);
  }
}

}  // namespace
}  // namespace tavik
