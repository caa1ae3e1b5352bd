// Every chunk of the corpus, with and without debug information, decompiled
// and compiled back with the project's compiler: the code must be the same
// (instructions, constants, nested functions, parameters, vararg flag and,
// where the chunk has them, local records; line information aside).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "chunk_writer.h"
#include "roundtrip_helpers.h"

namespace tavik {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> CorpusChunks() {
  std::vector<std::string> out;
  for (const char* folder : {"corpus", "snippets", "variants", "constructs", "stripped"}) {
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

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRoundTrip, ::testing::ValuesIn(CorpusChunks()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           std::string name = p.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace tavik
