// The walk that writes the prototype tree into the line buffer. ListAll is
// one of the project's fixed names and stays as it is, although the walk
// translates the functions rather than listing them.
#pragma once

#include "chunk/prototype.h"
#include "driver/run_context.h"

namespace tavik {

/// Writes the text of `f` and every function nested in it into `ctx`'s
/// buffer. On a failure the lines written so far stay in the buffer and
/// TranslationStopped names the function and instruction.
void ListAll(clsTF& f, RunContext& ctx);

}  // namespace tavik
