// The check that makes a run honest: the decompiled text, compiled again
// with the project's compiler, must give the chunk's code back.
#pragma once

#include <cstdint>
#include <string>

#include "chunk/prototype.h"

namespace tavik {

/// The first difference between `chunk` and what `text` compiles to
/// (instructions, constants, nested functions, parameters, vararg flag,
/// stack size and the local records the chunk has; line information and
/// source names aside), as "main/2: instruction 5: CALL 0 2 vs CALL 0 1";
/// empty when they are the same. With `lines` given, it also gets the first
/// place where the lines differ, the text's first line being line
/// `firstLine` of its file (FirstLineDifference); lines never count as a
/// difference of the code.
std::string SelfCheck(const clsTF& chunk, const std::string& text, std::int64_t firstLine = 1,
                      std::string* lines = nullptr);

/// Whether a difference SelfCheck gave says that the text does not compile
/// at all (and names the line where it stops).
bool DoesNotCompile(const std::string& difference);

}  // namespace tavik
