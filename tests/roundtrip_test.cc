// Every chunk of the corpus, with and without debug information, decompiled
// and compiled back with the project's compiler: the code must be the same
// (instructions, constants, nested functions, parameters, vararg flag and,
// where the chunk has them, local records). Where a chunk has line
// information, the text without a header gives it back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "chunk/chunk_writer.h"
#include "chunk_writer.h"
#include "compiler/compiler.h"
#include "driver/decompile.h"
#include "roundtrip_helpers.h"

namespace tavik {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Chunks(std::initializer_list<const char*> folders) {
  std::vector<std::string> out;
  for (const char* folder : folders) {
    for (const auto& entry : fs::directory_iterator(fs::path(TAVIK_FIXTURES) / folder))
      if (entry.path().extension() == ".luac") out.push_back(std::string(folder) + "/" + entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class CorpusRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusRoundTrip, CompilesBackToTheSameCode) {
  const test::RoundTrip trip = test::RoundTripChunk(test::ReadFixture(GetParam()));
  EXPECT_EQ(trip.difference, "") << "decompiled text:\n" << trip.source;
}

std::string TestName(const ::testing::TestParamInfo<std::string>& p) {
  std::string name = p.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRoundTrip,
                         ::testing::ValuesIn(Chunks({"corpus", "snippets", "variants", "constructs", "shapes", "stripped"})),
                         TestName);

// The text in the default layout, without a header, compiled again from a
// file with the chunk's source name: the chunk itself.
class CorpusLines : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusLines, CompileBackByteForByte) {
  const std::string chunk = test::ReadFixture(GetParam());
  TextSettings settings;
  settings.header = HeaderPlace::kNone;
  const DecompileOutcome out =
      DecompileBytes({reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size()}, settings);
  ASSERT_EQ(out.result, kResultOk) << out.error;
  EXPECT_TRUE(out.linesChecked);
  EXPECT_EQ(out.lineDifference, "") << out.source;
  const CompileResult again = Compile(out.source, test::LoadChunk(chunk)->sSource);
  ASSERT_TRUE(again.ok()) << again.message;
  EXPECT_TRUE(WriteChunk(*again.root) == chunk) << out.source;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusLines, ::testing::ValuesIn(Chunks({"corpus", "snippets", "constructs"})),
                         TestName);

// Line information without local names, and local names without line
// information: each works as well as a whole or a stripped chunk.
class PartialDebugRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(PartialDebugRoundTrip, CompilesBackToTheSameCode) {
  for (const bool keepLines : {true, false}) {
    std::unique_ptr<clsTF> root = test::LoadChunk(test::ReadFixture(GetParam()));
    std::vector<clsTF*> todo{root.get()};
    while (!todo.empty()) {
      clsTF* f = todo.back();
      todo.pop_back();
      if (keepLines)
        f->locals.clear();
      else
        f->lines.clear();
      for (auto& child : f->functions) todo.push_back(child.get());
    }
    const test::RoundTrip trip = test::RoundTripChunk(WriteChunk(*root));
    EXPECT_EQ(trip.difference, "") << (keepLines ? "lines only" : "local names only") << "\n" << trip.source;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, PartialDebugRoundTrip,
                         ::testing::ValuesIn(Chunks({"corpus", "snippets", "variants", "constructs", "shapes"})), TestName);

}  // namespace
}  // namespace tavik
