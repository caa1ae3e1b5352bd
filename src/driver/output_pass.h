// The pass between the line buffer and the output file. The printer alone
// decides where empty lines go; this pass only writes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/run_context.h"

namespace tavik {

/// `text` without leading and trailing blanks (spaces only).
std::string_view TrimBlanks(std::string_view text);

/// The lines the output file gets: every non-blank text as it stands, and
/// one empty line for blank slots between two of them (none before the
/// first text or after the last). The texts are moved, not copied: pass
/// the buffer with std::move when it is no longer needed.
std::vector<std::string> OutputPass(std::vector<OutputLine> lines);

}  // namespace tavik
