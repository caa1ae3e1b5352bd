// The layout that gives every instruction the line the chunk records for it.
//
// Lua 4.0 stamps each instruction with the line of the last token its
// compiler had read, and a line break between two tokens changes no code. So
// the tidy text is compiled once more, counting tokens instead of lines: that
// tells, for every instruction and every function's line defined, which token
// decides its line. Those tokens go on the chunk's lines; the others go where
// a person would put them. Time and memory grow linearly with the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunk/prototype.h"

namespace tavik {

/// Whether the chunk holds line information to lay a text out by.
bool HasLineInformation(const clsTF& chunk);

/// The line each instruction of `f` has in its line table (1-based lines,
/// one entry per instruction); empty when the table does not cover the code.
std::vector<std::int64_t> InstructionLines(const clsTF& f);

/// The text `tidy` (as the printer writes it, lines joined with CR LF) laid
/// out so that, compiled again, it gives every instruction of `chunk` its
/// line, when the text's first line is line `firstLine` of its file; lines
/// joined with CR LF. Where the chunk's first line of code comes before
/// `firstLine`, the whole text moves down by the fewest lines. Empty when
/// the text cannot be laid out (no line information, a comment in it, a
/// text that does not compile). `proven`, where given, is set when the
/// laid-out text is shown to compile to the chunk's code without compiling
/// it again: it reads token for token as the text the layout compiled and
/// compared with the chunk (blanks, line breaks, the spelling of strings and
/// a `,` that closes a constructor's items aside).
std::string LayOutText(const clsTF& chunk, const std::string& tidy, std::int64_t firstLine,
                       bool* proven = nullptr);

/// The first place where the lines of `actual` (compiled from a text whose
/// first line is line `firstLine` of its file) differ from those of
/// `expected`: "main/2: instruction 5 is on line 12, not 11"; empty when
/// every instruction and every line defined is the same.
std::string FirstLineDifference(const clsTF& expected, const clsTF& actual, std::int64_t firstLine);

}  // namespace tavik
