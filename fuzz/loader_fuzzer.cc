// Header check and loader over arbitrary bytes: every input must end in a
// header refusal, a LoadError or a tree, without touching memory it should not.
#include <cstddef>
#include <cstdint>

#include "chunk/chunk_reader.h"
#include "chunk/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavik::ChunkReader reader({data, size});
  try {
    if (tavik::CheckHeader(reader).status != tavik::HeaderStatus::kOk) return 0;
    tavik::LoadContext context;
    auto root = tavik::LoadFunction(reader, context);
    if (reader.position() > size) __builtin_trap();
  } catch (const tavik::LoadError&) {
  }
  return 0;
}
