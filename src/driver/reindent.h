// The two passes between the line buffer and the output file: joining
// "else" / "if" pairs into elseif chains, and dropping blank slots.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/run_context.h"

namespace tavik {

/// True when `text`, without its leading and trailing blanks, begins with
/// `prefix`, compared without regard to letter case.
bool StartsWithWord(std::string_view text, std::string_view prefix);

/// `text` without leading and trailing blanks (spaces only).
std::string_view TrimBlanks(std::string_view text);

/// Joins each "else" line with the deeper "if " line after it into one
/// "elseif" line, shifts that if's block 4 blanks left and empties the "end"
/// that closed it. Works in place; the last line is never shifted or removed.
void Reindent(std::vector<OutputLine>& lines);

/// The lines the output file gets: every non-blank text as it stands, and an
/// empty line for a blank slot that directly follows a line that is exactly
/// "end"; other blank slots vanish.
std::vector<std::string> OutputPass(const std::vector<OutputLine>& lines);

}  // namespace tavik
