#include "driver/line_layout.h"

#include <algorithm>
#include <utility>

#include "compiler/compiler.h"
#include "compiler/lexer.h"

namespace tavik {
namespace {

using compiler::Lexer;

// Blanks more in front of a statement's continuation on a line of its own.
constexpr std::size_t kContinuation = 4;

struct Token {
  std::size_t begin = 0;  ///< bytes of the token in the joined tidy text
  std::size_t end = 0;
  std::int64_t tidyLine = 0;  ///< 0-based line of the tidy text
  int kind = 0;
  std::string_view added;  ///< the text of a token the layout adds; then begin == end
};

bool Opening(int kind) { return kind == '(' || kind == '{' || kind == '['; }
bool Closing(int kind) { return kind == ')' || kind == '}' || kind == ']'; }

// Whether token `k` ends the expression of a `return` of one value, which
// starts after `start`.
bool EndsReturn(const std::vector<Token>& tokens, std::size_t k, std::size_t& start) {
  const int next = k + 1 < tokens.size() ? tokens[k + 1].kind : compiler::TK_EOS;
  if (next != compiler::TK_END && next != compiler::TK_ELSE && next != compiler::TK_ELSEIF &&
      next != compiler::TK_UNTIL && next != compiler::TK_EOS)
    return false;
  int depth = 0;
  for (std::size_t j = k + 1; j-- > 0;) {
    const int kind = tokens[j].kind;
    if (Closing(kind)) ++depth;
    if (Opening(kind) && --depth < 0) return false;
    if (depth > 0) continue;
    if (kind == compiler::TK_RETURN) {
      start = j;
      return j < k;
    }
    // Another value, or the end of an inner function: not one expression.
    if (kind == ',' || kind == compiler::TK_END || kind == compiler::TK_FUNCTION) return false;
  }
  return false;
}

// The tokens of the tidy text, as the compiler's lexer reads them; false
// when the text holds anything but tokens and blanks (a comment).
bool ReadTokens(const std::string& text, std::vector<Token>& tokens) {
  Lexer lexer(text);
  compiler::SemInfo info;
  std::int64_t line = 0;
  std::size_t at = 0;  // how far the line count has looked
  try {
    for (;;) {
      const int kind = lexer.Lex(info);
      const std::size_t begin = kind == compiler::TK_EOS ? text.size() : lexer.tokenBegin();
      for (; at < begin; ++at) {
        const char c = text[at];
        if (c == '\n') {
          ++line;
        } else if (c != ' ' && c != '\t' && c != '\r') {
          return false;
        }
      }
      if (kind == compiler::TK_EOS) return true;
      tokens.push_back({begin, lexer.tokenEnd(), line, kind, {}});
      for (; at < lexer.tokenEnd(); ++at)
        if (text[at] == '\n') return false;  // a token over several lines has no single line
    }
  } catch (const compiler::CompileError&) {
    return false;
  }
}

// Functions of two trees side by side, in dump order, with their paths.
template <typename Visit>
void WalkPairs(const clsTF& a, const clsTF& b, Visit visit) {
  struct Item {
    const clsTF* a;
    const clsTF* b;
    std::string path;
  };
  std::vector<Item> pending{{&a, &b, "main"}};
  while (!pending.empty()) {
    Item item = std::move(pending.back());
    pending.pop_back();
    if (!visit(*item.a, *item.b, item.path)) continue;
    const std::size_t n = std::min(item.a->functions.size(), item.b->functions.size());
    for (std::size_t i = n; i-- > 0;)
      pending.push_back({item.a->functions[i].get(), item.b->functions[i].get(), item.path + "/" + std::to_string(i + 1)});
  }
}

bool Closer(int kind) {
  return kind == compiler::TK_END || kind == compiler::TK_ELSE || kind == compiler::TK_ELSEIF ||
         kind == compiler::TK_UNTIL || kind == ')' || kind == ']' || kind == '}';
}

// A token that ends what stands before it on its line: it stays there when
// the rest of its line moves on.
bool Trailing(int kind) {
  return kind == ')' || kind == ']' || kind == '}' || kind == ',' || kind == ';' || kind == compiler::TK_THEN ||
         kind == compiler::TK_DO || kind == compiler::TK_END;
}

// A token after which a line is best broken.
bool BreakAfter(int kind) {
  return kind == ',' || kind == ';' || kind == '{' || kind == '(' || kind == compiler::TK_THEN ||
         kind == compiler::TK_DO;
}

// The blank between two tokens that come together on one line.
bool Joined(int left, int right) {
  return left == '(' || left == '{' || right == ')' || right == '}' || right == ']' || right == ',' || right == ';';
}

class Layout {
 public:
  Layout(const std::string& text, std::vector<Token>& tokens, std::int64_t firstLine)
      : text_(text), tokens_(tokens), first_(firstLine), line_(tokens.size(), 0), nest_(tokens.size(), 0) {
    // Brackets open on each tidy line before each token (after it, for a closing one).
    std::int64_t depth = 0;
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
      if (k > 0 && tokens_[k - 1].tidyLine != tokens_[k].tidyLine) depth = 0;
      if (Closing(tokens_[k].kind) && depth > 0) --depth;
      nest_[k] = depth;
      if (Opening(tokens_[k].kind)) ++depth;
    }
  }

  // The lines the tokens get: `required` holds the chunk's line for a token
  // that decides one (0 for the others).
  void Place(std::vector<std::int64_t> required) {
    // Tokens that cannot have their line (it would go back) are free.
    std::int64_t current = first_;
    std::vector<std::size_t> anchors;
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
      if (required[k] < current) continue;
      current = line_[k] = required[k];
      anchors.push_back(k);
    }
    std::size_t previous = kNone;
    for (std::size_t anchor : anchors) {
      PlaceRun(previous, anchor);
      previous = anchor;
    }
    PlaceRun(previous, tokens_.size());
  }

  std::vector<std::string> Render(const std::vector<std::string>& tidy) const {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
      const Token& t = tokens_[k];
      const auto row = static_cast<std::size_t>(line_[k] - first_);
      const bool starts = out.size() <= row;
      if (starts) {
        out.resize(row + 1);
        // A continuation one step deeper, and one more for each bracket
        // open on its tidy line; a line that starts with a closing bracket
        // goes back to the level of the line that opened it.
        const std::string_view own = tidy[static_cast<std::size_t>(t.tidyLine)];
        const std::size_t blanks = own.find_first_not_of(' ');
        std::size_t deeper = 0;
        if (nest_[k] > 0 || Closing(t.kind)) {
          deeper = static_cast<std::size_t>(nest_[k]);
        } else if (k > 0 && tokens_[k - 1].tidyLine == t.tidyLine) {
          deeper = 1;
        }
        out[row].assign(blanks == std::string_view::npos ? 0 : blanks + deeper * kContinuation, ' ');
        // A constructor closed on a later line than its last item ends
        // that item with a comma, as a person writes it. The comma also
        // keeps a name that ends the list from reading the `}` ahead, which
        // would give that name's instruction the line of the `}`.
        const int before = k > 0 ? tokens_[k - 1].kind : 0;
        if (t.kind == '}' && k > 0 && before != ',' && before != ';' && before != '{')
          out[static_cast<std::size_t>(line_[k - 1] - first_)] += ',';
      } else {
        const Token& p = tokens_[k - 1];
        if (p.tidyLine == t.tidyLine && p.added.empty() && t.added.empty()) {
          out[row].append(text_, p.end, t.begin - p.end);
        } else if (!Joined(p.kind, t.kind)) {
          out[row] += ' ';
        }
      }
      if (t.added.empty()) {
        out[row].append(text_, t.begin, t.end - t.begin);
      } else {
        out[row] += t.added;
      }
    }
    return out;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The free tokens between the anchors `a` and `b` (kNone before the first,
  // the token count after the last).
  void PlaceRun(std::size_t a, std::size_t b) {
    const std::size_t from = a == kNone ? 0 : a + 1;
    if (from >= b) return;
    const bool hasNext = b < tokens_.size();
    if (a == kNone && !hasNext) {
      for (std::size_t k = from; k < b; ++k) line_[k] = first_ + tokens_[k].tidyLine;
      return;
    }
    if (!hasNext) {
      for (std::size_t k = from; k < b; ++k) line_[k] = line_[a];
      return;
    }
    const std::int64_t n = line_[b];
    const std::int64_t p = a == kNone ? first_ - 1 : line_[a];
    std::size_t k = from;
    // What follows the previous anchor on its tidy line.
    if (a != kNone) {
      const std::int64_t tidy = tokens_[a].tidyLine;
      if (tokens_[b].tidyLine == tidy) {
        // Broken after the last comma, else after the first opening, else
        // after what ends the anchor's part; right after the anchor when
        // it is such a place itself.
        std::size_t split = k;
        for (std::size_t j = k; j < b; ++j)
          if (tokens_[j].kind == ',' || tokens_[j].kind == ';') split = j + 1;
        const bool broken = BreakAfter(tokens_[a].kind);
        for (std::size_t j = k; j < b && split == k && !broken; ++j)
          if (BreakAfter(tokens_[j].kind)) split = j + 1;
        if (split == k)
          while (split < b && Trailing(tokens_[split].kind)) ++split;
        for (; k < split; ++k) line_[k] = p;
        for (; k < b; ++k) line_[k] = n;
        return;
      }
      for (; k < b && tokens_[k].tidyLine == tidy; ++k) line_[k] = p;
    }
    // What leads to the next anchor on its tidy line.
    std::size_t lead = b;
    while (lead > k && tokens_[lead - 1].tidyLine == tokens_[b].tidyLine) --lead;
    for (std::size_t j = lead; j < b; ++j) line_[j] = n;
    // Whole tidy lines between: closing ones right after the previous
    // anchor, opening ones right before the next, each on a line of its own
    // where the room allows.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    for (std::size_t j = k; j < lead;) {
      std::size_t e = j;
      while (e < lead && tokens_[e].tidyLine == tokens_[j].tidyLine) ++e;
      groups.emplace_back(j, e);
      j = e;
    }
    if (groups.empty()) {
      // A constructor that opens its line before the anchor takes the
      // free line above (an item whose `{` stands on a line of its own).
      if (n - p > 1 && n - 1 >= first_ && lead < b && tokens_[lead].kind == '{') line_[lead] = n - 1;
      return;
    }
    std::size_t closers = 0;
    while (closers < groups.size() && Closer(tokens_[groups[closers].first].kind)) ++closers;
    const std::int64_t room = n - p - 1;
    const auto count = static_cast<std::int64_t>(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      std::int64_t line;
      const auto i = static_cast<std::int64_t>(g);
      if (room >= count) {
        line = g < closers ? p + 1 + i : n - (count - i);
      } else if (g < closers) {
        line = room > 0 ? std::min(p + 1 + i, n - 1) : p;
      } else {
        line = n;
      }
      if (a == kNone && line < first_) line = first_;
      for (std::size_t j = groups[g].first; j < groups[g].second; ++j) line_[j] = line;
    }
    // Never back: a later group takes at least the line of the one before.
    for (std::size_t j = std::max<std::size_t>(k, 1); j < lead; ++j) line_[j] = std::max(line_[j], line_[j - 1]);
  }

  const std::string& text_;
  std::vector<Token>& tokens_;
  std::int64_t first_;
  std::vector<std::int64_t> line_;
  std::vector<std::int64_t> nest_;
};

// The last token of a returned expression can decide the lines of the
// expression's last instruction and of the instruction after the return,
// where the chunk has them on two lines: its source had the expression in
// parentheses, whose `)` gives the later line. So it is written here too.
void WrapReturns(std::vector<Token>& tokens, std::vector<std::int64_t>& required, std::vector<std::int64_t>& earlier) {
  std::vector<std::size_t> opens, closes;  // token indices: a `(` before, a `)` after
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    std::size_t start = 0;
    if (earlier[k] == 0 || earlier[k] == required[k] || !EndsReturn(tokens, k, start)) continue;
    opens.push_back(start + 1);
    closes.push_back(k);
  }
  if (opens.empty()) return;
  std::vector<Token> out;
  std::vector<std::int64_t> lines;
  out.reserve(tokens.size() + 2 * opens.size());
  lines.reserve(out.capacity());
  std::size_t o = 0, c = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    for (; o < opens.size() && opens[o] == k; ++o) {
      out.push_back({tokens[k].begin, tokens[k].begin, tokens[k].tidyLine, '(', "("});
      lines.push_back(0);
    }
    const bool closed = c < closes.size() && closes[c] == k;
    out.push_back(tokens[k]);
    lines.push_back(closed ? earlier[k] : required[k]);
    if (closed) {
      out.push_back({tokens[k].end, tokens[k].end, tokens[k].tidyLine, ')', ")"});
      lines.push_back(required[k]);
      ++c;
    }
  }
  tokens = std::move(out);
  required = std::move(lines);
}

}  // namespace

bool HasLineInformation(const clsTF& chunk) {
  return !chunk.code.empty() && !InstructionLines(chunk).empty();
}

std::vector<std::int64_t> InstructionLines(const clsTF& f) {
  std::vector<std::int64_t> out;
  out.reserve(f.code.size());
  std::int64_t line = 0;
  std::size_t e = 0;
  const std::size_t entries = f.lines.size();
  for (std::size_t pc = 0; pc < f.code.size(); ++pc) {
    const auto at = static_cast<std::int64_t>(pc);
    while (e < entries) {
      const std::int64_t v = f.lines[e].lOP;
      if (v < 0) {
        if (e + 1 >= entries || f.lines[e + 1].lOP < 0 || f.lines[e + 1].lOP > at) break;
        line += 1 - v;
        e += 2;
      } else if (v <= at) {
        line += 1;
        ++e;
      } else {
        break;
      }
    }
    if (line == 0) return {};
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> LayOutLines(const clsTF& chunk, std::vector<std::string> tidy, std::int64_t firstLine) {
  if (!HasLineInformation(chunk) || tidy.empty()) return tidy;
  std::string text;
  std::size_t size = 0;
  for (const std::string& l : tidy) size += l.size() + 1;
  text.reserve(size);
  for (const std::string& l : tidy) {
    text += l;
    text += '\n';
  }
  std::vector<Token> tokens;
  if (!ReadTokens(text, tokens) || tokens.empty()) return tidy;
  const CompileResult compiled = CompileCountingTokens(text, "=layout");
  if (!compiled.ok()) return tidy;

  // The line each deciding token must have; a token that decides lines
  // of instructions on two lines gets the later, and keeps the earlier.
  std::vector<std::int64_t> required(tokens.size(), 0);
  std::vector<std::int64_t> earlier(tokens.size(), 0);
  auto require = [&](std::int64_t count, std::int64_t line) {
    if (count < 1 || count > static_cast<std::int64_t>(tokens.size()) || line < 1) return;
    const auto k = static_cast<std::size_t>(count - 1);
    std::int64_t& r = required[k];
    std::int64_t& e = earlier[k];
    e = e == 0 ? line : std::min(e, line);
    r = std::max(r, line);
  };
  WalkPairs(chunk, *compiled.root, [&](const clsTF& c, const clsTF& t, const std::string&) {
    if (c.code.size() != t.code.size() || c.functions.size() != t.functions.size()) return false;
    const std::vector<std::int64_t> lines = InstructionLines(c);
    const std::vector<std::int64_t> counts = InstructionLines(t);
    if (lines.empty() || counts.size() != lines.size()) return true;
    if (&c != &chunk) require(t.lineDefined, c.lineDefined);
    for (std::size_t pc = 0; pc < lines.size(); ++pc) require(counts[pc], lines[pc]);
    return true;
  });
  // The text starts no earlier than the chunk's first line of code.
  std::int64_t lowest = 0;
  for (std::int64_t r : required)
    if (r > 0 && (lowest == 0 || r < lowest)) lowest = r;
  if (lowest == 0) return tidy;
  if (lowest < firstLine)
    for (std::int64_t& r : required)
      if (r > 0) r += firstLine - lowest;

  WrapReturns(tokens, required, earlier);

  Layout layout(text, tokens, firstLine);
  layout.Place(std::move(required));
  return layout.Render(tidy);
}

std::string FirstLineDifference(const clsTF& expected, const clsTF& actual, std::int64_t firstLine) {
  std::string difference;
  const std::int64_t shift = firstLine - 1;
  WalkPairs(expected, actual, [&](const clsTF& e, const clsTF& a, const std::string& path) {
    if (!difference.empty()) return false;
    if (e.code.size() != a.code.size() || e.functions.size() != a.functions.size()) {
      difference = path + ": other code";
      return false;
    }
    if (&e != &expected && e.lineDefined != a.lineDefined + shift) {
      difference = path + ": defined on line " + std::to_string(a.lineDefined + shift) + ", not " +
                   std::to_string(e.lineDefined);
      return false;
    }
    const std::vector<std::int64_t> want = InstructionLines(e);
    const std::vector<std::int64_t> have = InstructionLines(a);
    if (want.empty()) return true;
    for (std::size_t pc = 0; pc < want.size() && pc < have.size(); ++pc) {
      if (have[pc] + shift != want[pc]) {
        difference = path + ": instruction " + std::to_string(pc + 1) + " is on line " +
                     std::to_string(have[pc] + shift) + ", not " + std::to_string(want[pc]);
        return false;
      }
    }
    return true;
  });
  return difference;
}

}  // namespace tavik
