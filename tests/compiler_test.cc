#include "compiler/compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "chunk/chunk_writer.h"
#include "chunk_writer.h"
#include "compiler/tree_compare.h"

namespace tavik {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Sources(const char* folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(fs::path(TAVIK_FIXTURES) / folder))
    if (entry.path().extension() == ".lua") out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Compiles every program of a fixture folder and compares the chunk with the
// reference compiler's, byte for byte; a mismatch names its first difference.
void ExpectIdenticalChunks(const char* folder) {
  const std::vector<fs::path> sources = Sources(folder);
  ASSERT_FALSE(sources.empty());
  int identical = 0;
  for (const fs::path& lua : sources) {
    const std::string name = lua.filename().string();
    const std::string relative = std::string(folder) + "/" + name;
    const std::string reference = test::ReadFixture(relative.substr(0, relative.size() - 4) + ".luac");
    const CompileResult result = Compile(test::ReadFixture(relative), "@" + name);
    ASSERT_TRUE(result.ok()) << name << ":" << result.line << ": " << result.message;
    if (WriteChunk(*result.root) == reference) {
      ++identical;
      continue;
    }
    const auto expected = test::LoadChunk(reference);
    const std::string difference = FirstDifference(*expected, *result.root);
    ADD_FAILURE() << name << ": " << (difference.empty() ? "same tree, different bytes" : difference);
  }
  EXPECT_EQ(identical, static_cast<int>(sources.size()));
}

TEST(CompilerCorpus, SnippetsCompileToTheReferenceChunks) { ExpectIdenticalChunks("snippets"); }

TEST(CompilerCorpus, ProgramsCompileToTheReferenceChunks) { ExpectIdenticalChunks("corpus"); }

}  // namespace
}  // namespace tavik
