/*
 * Loads each compiled chunk found under the fixtures, writes the resulting tree back in the layout
 * its header declared and expects the same bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "chunk/chunk_reader.h"
#include "chunk/chunk_writer.h"
#include "chunk/loader.h"
#include "driver_helpers.h"

namespace tavik {
namespace {

TEST(ChunkRoundTrip, LoadedCorpusChunksWriteBackIdentically) {
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TAVIK_FIXTURES)) {
    if (entry.path().extension() != ".luac") continue;
    const std::string bytes = test::ReadFile(entry.path());
    ChunkReader reader({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    ASSERT_EQ(CheckHeader(reader).status, HeaderStatus::kOk) << entry.path();
    LoadContext context;
    auto root = LoadFunction(reader, context);
    EXPECT_EQ(reader.Remaining(), 0u) << entry.path();
    EXPECT_EQ(WriteChunk(*root, reader.format()), bytes) << entry.path();
    ++seen;
  }
  // A fixture directory without .luac files would otherwise let the test pass without comparing
  // anything.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace tavik
