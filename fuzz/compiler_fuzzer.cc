// The compiler over arbitrary source: every input must end in a syntax error
// or a tree, and a tree must write a chunk that loads back as itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chunk/chunk_reader.h"
#include "chunk/chunk_writer.h"
#include "chunk/loader.h"
#include "compiler/compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const tavik::CompileResult result = tavik::Compile(source, "@fuzz.lua");
  if (!result.ok()) {
    if (result.message.empty() || result.line < 1) __builtin_trap();
    return 0;
  }
  const std::string bytes = tavik::WriteChunk(*result.root);
  tavik::ChunkReader reader({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  try {
    if (tavik::CheckHeader(reader).status != tavik::HeaderStatus::kOk) __builtin_trap();
    tavik::LoadContext context;
    const auto loaded = tavik::LoadFunction(reader, context);
    if (reader.Remaining() != 0 || tavik::WriteChunk(*loaded) != bytes) __builtin_trap();
  } catch (const tavik::LoadError&) {
    __builtin_trap();
  }
  return 0;
}
