// The constant packing the reference compiler's driver applies before it
// writes a chunk: duplicate string and number constants are merged into
// their first occurrence and the instructions that name them follow.
#pragma once

#include "chunk/prototype.h"

namespace tavik::compiler {

/// Packs the constant lists of `f` alone.
void PackFunctionConstants(clsTF& f);

/// Packs the constant lists of `f` and of every nested prototype.
void PackConstants(clsTF& f);

}  // namespace tavik::compiler
