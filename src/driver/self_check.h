// The check that makes a run honest: the decompiled text, compiled again
// with the project's compiler, must give the chunk's code back.
#pragma once

#include <string>

#include "chunk/prototype.h"

namespace tavik {

/// The first difference between `chunk` and what `text` compiles to
/// (instructions, constants, nested functions, parameters, vararg flag,
/// stack size and the local records the chunk has; line information and
/// source names aside), as "main/2: instruction 5: CALL 0 2 vs CALL 0 1";
/// empty when they are the same.
std::string SelfCheck(const clsTF& chunk, const std::string& text);

}  // namespace tavik
