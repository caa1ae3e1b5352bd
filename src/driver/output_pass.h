// The pass between the line buffer and the output file: blank slots are
// dropped, but one empty line stays after an "end".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/run_context.h"

namespace tavik {

/// `text` without leading and trailing blanks (spaces only).
std::string_view TrimBlanks(std::string_view text);

/// The lines the output file gets: every non-blank text as it stands, and an
/// empty line for a blank slot that directly follows a line that is exactly
/// "end"; other blank slots vanish. The texts are moved, not copied: pass
/// the buffer with std::move when it is no longer needed.
std::vector<std::string> OutputPass(std::vector<OutputLine> lines);

}  // namespace tavik
