// The prototype loader: reads the root prototype and, recursively, all
// nested ones, in the order the Lua 4.0 dump writes them.
#pragma once

#include <cstdint>
#include <memory>

#include "chunk/chunk_reader.h"
#include "chunk/prototype.h"

namespace tavik {

/// Deepest nesting of prototypes a load accepts; the compiler's own parser
/// limits make real chunks far shallower.
inline constexpr int kMaxNesting = 1000;

/// State of one load: the post-order counter of nested prototypes.
struct LoadContext {
  std::int64_t iFuncCount = 0;
};

/// Reads the root prototype (with its subtree) at the reader's position,
/// which must be where the chunk's header ends, and refuses bytes after it.
/// Throws LoadError on any malformed, truncated or lengthened input.
std::unique_ptr<clsTF> LoadChunk(ChunkReader& reader, LoadContext& context);

/// Reads one prototype (with its subtree) at the reader's position.
/// Throws LoadError on any malformed or truncated input.
std::unique_ptr<clsTF> LoadFunction(ChunkReader& reader, LoadContext& context, int depth = 0);

void LoadLocals(ChunkReader& reader, clsTF& f);
void LoadLines(ChunkReader& reader, clsTF& f);
void LoadConstants(ChunkReader& reader, clsTF& f, LoadContext& context, int depth);
void LoadCode(ChunkReader& reader, clsTF& f);

}  // namespace tavik
