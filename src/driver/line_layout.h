// The layout that gives every instruction the line the chunk records for it.
//
// Lua 4.0 stamps each instruction with the line of the last token its
// compiler had read, and a line break between two tokens changes no code. So
// the tidy text is compiled once more, counting tokens instead of lines: that
// tells, for every instruction and every function's line defined, which token
// decides its line. Those tokens go on the chunk's lines; the others go where
// a person would put them. Time and memory grow linearly with the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

/// Whether `laid` holds the tokens of `text` in their order, each spelled
/// as there, with only blanks and line breaks around them and some wherever
/// `text` has some, and at most a `,` more that ends a constructor's items
/// before its `}`: it then reads as the same tokens, without being read.
/// `span(k)` gives where token k of the `count` tokens begins and ends in
/// `text`, in order; a token without bytes (one the layout added) is no
/// token of `text`.
template <typename Span>
bool SpacedAlike(std::string_view laid, std::string_view text, std::size_t count, Span span) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // (A first line starting with `#` is skipped.)
  if (!laid.empty() && laid.front() == '#') return false;
  std::size_t at = 0, previous = 0;  // in `laid`, and the end of the last token in `text`
  std::string_view last;             // the last token
  const auto blanks = [&] {
    const std::size_t from = at;
    while (at < laid.size() && blank(laid[at])) ++at;
    return at > from;
  };
  // Blanks may come between two tokens, but never go: two tokens would join.
  const auto gap = [&](std::size_t next, bool comma) {
    for (std::size_t i = previous; i < next; ++i)
      if (!blank(text[i])) return false;
    bool apart = blanks();
    if (comma && at < laid.size() && laid[at] == ',') {
      ++at;
      blanks();
      apart = true;
    }
    return apart || next == previous;
  };
  for (std::size_t k = 0; k < count; ++k) {
    const auto [begin, end] = span(k);
    if (begin < previous || end <= begin || end > text.size()) return false;
    const std::string_view spelled = text.substr(begin, end - begin);
    const bool comma = spelled == "}" && !last.empty() && last != "," && last != ";" && last != "{";
    if (!gap(begin, comma) || laid.substr(at, spelled.size()) != spelled) return false;
    at += spelled.size();
    previous = end;
    last = spelled;
  }
  return gap(text.size(), false) && at == laid.size();
}

/// The first place where the lines of `actual` (compiled from a text whose
/// first line is line `firstLine` of its file) differ from those of
/// `expected`: "main/2: instruction 5 is on line 12, not 11"; empty when
/// every instruction and every line defined is the same.
std::string FirstLineDifference(const clsTF& expected, const clsTF& actual, std::int64_t firstLine);

}  // namespace tavik
