#include "driver/line_layout.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "chunk/instruction.h"
#include "chunk/opcodes.h"
#include "compiler/compiler.h"
#include "compiler/lexer.h"
#include "compiler/tree_compare.h"
#include "translator/code_analysis.h"

namespace tavik {
namespace {

using compiler::Lexer;
using Line = std::int32_t;  // a line of the output file; 0 for none

// The highest line a chunk can give an instruction, as the compiler counts.
constexpr std::int64_t kMaxLine = 2147483645;

// No token.
constexpr std::size_t kNoToken = static_cast<std::size_t>(-1);

// Blanks more in front of a statement's continuation on a line of its own.
constexpr std::size_t kContinuation = 4;

// The most lines a laid-out text spans: this many per token, and this many more.
constexpr std::int64_t kMaxLinesPerToken = 64;
constexpr std::int64_t kMaxExtraLines = 65536;

// Bytes of a token whose end Tokens keeps apart.
constexpr std::uint16_t kLongToken = 0x7FFF;

// One token of the tidy text; 8 bytes, since a large chunk has millions.
struct Token {
  std::uint32_t begin = 0;  ///< where its bytes begin in the tidy text
  /// Its bytes: none for a token the layout adds (`(`, `)` or `;`), and
  /// kLongToken for one of that many or more.
  std::uint16_t length : 15 = 0;
  /// The first token of its line of the tidy text. Tokens are mostly
  /// compared by line with their neighbours; where a line's number is
  /// needed, the text's line breaks before the token give it.
  std::uint16_t lineStart : 1 = 0;
  std::int16_t kind = 0;

  bool added() const { return length == 0; }
};
static_assert(sizeof(Token) == 8);

// The tokens of a text, and where those of kLongToken bytes or more end.
struct Tokens : std::vector<Token> {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> longEnds;  ///< begin and end, by begin

  /// Where the bytes of `t` end in the text; at its begin for an added one.
  std::uint32_t End(const Token& t) const {
    if (t.length != kLongToken) return t.begin + t.length;
    const auto at = std::lower_bound(longEnds.begin(), longEnds.end(), std::make_pair(t.begin, std::uint32_t{0}));
    return at->second;
  }

  /// Whether tokens `a` and `b` (`a` before `b`) stand on one tidy line.
  bool OneLine(std::size_t a, std::size_t b) const {
    for (std::size_t k = a + 1; k <= b; ++k)
      if ((*this)[k].lineStart) return false;
    return true;
  }

  /// Appends a token of the text, `begin` before `end`.
  void Read(std::uint32_t begin, std::uint32_t end, bool lineStart, int kind) {
    const std::uint32_t bytes = end - begin;
    if (bytes >= kLongToken) longEnds.emplace_back(begin, end);
    push_back({begin, static_cast<std::uint16_t>(std::min<std::uint32_t>(bytes, kLongToken) & kLongToken), lineStart,
               static_cast<std::int16_t>(kind)});
  }

  /// Appends a token the layout adds at byte `at`.
  void Add(std::uint32_t at, char kind, bool lineStart = false) {
    push_back({at, 0, lineStart, kind});
  }
};

// A string of the tidy text that can be written as [[...]] over several
// lines: where it begins in the text, its value, and once placed, the line
// it starts on.
struct LongString {
  std::uint32_t begin = 0;
  std::string value;
  std::int32_t newlines = 0;
  std::int32_t start = 0;  ///< 0 while it stays quoted
};

// Whether `[[` + `value` + `]]` reads back as `value` and spans lines: no
// brackets that would nest or close it, no CR that line ends could take,
// no control bytes but tabs and the line breaks.
bool CanBeLong(const std::string& value) {
  if (value.find('\n') == std::string::npos || value.back() == ']') return false;
  if (value.find("[[") != std::string::npos || value.find("]]") != std::string::npos) return false;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 32 && c != '\n' && c != '\t') || b == 127) return false;
  }
  return true;
}

bool Opening(int kind) { return kind == '(' || kind == '{' || kind == '['; }
bool Closing(int kind) { return kind == ')' || kind == '}' || kind == ']'; }

// The tokens of the tidy text, as the compiler's lexer reads them, and the
// strings among them that could span lines; false when the text holds
// anything but tokens and blanks (a comment).
bool ReadTokens(const std::string& text, Tokens& tokens, std::vector<LongString>& longs) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
  Lexer lexer(text, Lexer::Values::kStrings);
  compiler::SemInfo info;
  std::int64_t lastLine = 0;
  try {
    for (;;) {
      const int kind = lexer.Lex(info);
      // Between the tokens the lexer passes only blanks and line breaks, and
      // the comments it says it skipped.
      if (lexer.skippedText()) return false;
      if (kind == compiler::TK_EOS) return true;
      const std::size_t begin = lexer.tokenBegin();
      const std::size_t end = lexer.tokenEnd();
      // Only a string can hold a line break (a token over several lines has
      // no single line); the line count is the one after the token.
      const std::string_view spelled = std::string_view(text).substr(begin, end - begin);
      if (kind == compiler::TK_STRING && spelled.find('\n') != std::string_view::npos) return false;
      const std::int64_t line = lexer.linenumber();
      tokens.Read(static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), tokens.empty() || line != lastLine,
                  kind);
      lastLine = line;
      if (kind == compiler::TK_STRING && text[begin] == '"' && CanBeLong(info.ts)) {
        const auto newlines = std::count(info.ts.begin(), info.ts.end(), '\n');
        longs.push_back({static_cast<std::uint32_t>(begin), std::move(info.ts), static_cast<std::int32_t>(newlines), 0});
      }
    }
  } catch (const compiler::CompileError&) {
    return false;
  }
}

// The line of each instruction of a function in turn, from its line table.
class LineWalker {
 public:
  explicit LineWalker(const clsTF& f) : lines_(f.lines) {}

  /// The line of instruction `pc` (0-based); pcs are asked in increasing
  /// order. 0 when the table does not reach the instruction.
  std::int64_t At(std::int64_t pc) {
    while (e_ < lines_.size()) {
      const std::int64_t v = lines_[e_].lOP;
      if (v < 0) {
        if (e_ + 1 >= lines_.size() || lines_[e_ + 1].lOP < 0 || lines_[e_ + 1].lOP > pc) break;
        line_ += 1 - v;
        e_ += 2;
      } else if (v <= pc) {
        line_ += 1;
        ++e_;
      } else {
        break;
      }
    }
    return line_ > kMaxLine ? 0 : line_;
  }

 private:
  const std::vector<clsOP>& lines_;
  std::size_t e_ = 0;
  std::int64_t line_ = 0;
};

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
// the rest of its line moves on (an `and` or `or` ends a line of a long test).
bool Trailing(int kind) {
  return kind == ')' || kind == ']' || kind == '}' || kind == ',' || kind == ';' || kind == compiler::TK_THEN ||
         kind == compiler::TK_DO || kind == compiler::TK_END || kind == compiler::TK_AND || kind == compiler::TK_OR;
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

// A token that can stand in an expression outside brackets.
bool InExpression(int kind) {
  if (kind >= compiler::TK_AND && kind <= compiler::TK_WHILE)
    return kind == compiler::TK_AND || kind == compiler::TK_OR || kind == compiler::TK_NOT || kind == compiler::TK_NIL;
  return kind != '=' && kind != ',' && kind != ';';
}

// Whether token `k` ends the expression of a `return` of one value; `start`
// is then the `return`.
bool EndsReturn(const Tokens& tokens, std::size_t k, std::size_t& start) {
  const int next = k + 1 < tokens.size() ? static_cast<int>(tokens[k + 1].kind) : static_cast<int>(compiler::TK_EOS);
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
    if (!InExpression(kind)) return false;
  }
  return false;
}

bool ClosesParameters(const Tokens& tokens, std::size_t k);
bool EndsOperand(int kind);

// Whether a statement can start with a token of this kind.
bool StartsStatement(int kind) {
  return kind == compiler::TK_NAME || kind == compiler::TK_LOCAL || kind == compiler::TK_FUNCTION ||
         kind == compiler::TK_IF || kind == compiler::TK_WHILE || kind == compiler::TK_FOR || kind == compiler::TK_DO ||
         kind == compiler::TK_REPEAT || kind == compiler::TK_RETURN || kind == compiler::TK_BREAK || kind == '%';
}

// The text Render writes. Most of it is the tidy text as it stands, a
// token and the blanks after it at a time: a run of such pieces is copied
// at once, when something else comes.
class Written {
 public:
  Written(const std::string& tidy, std::size_t reserve) : tidy_(tidy) { out_.reserve(reserve); }
  /// `n` bytes of the tidy text from `at`.
  void Copy(std::size_t at, std::size_t n) {
    if (at != end_) {
      Flush();
      begin_ = at;
    }
    end_ = at + n;
  }
  Written& operator+=(std::string_view text) {
    Flush();
    out_ += text;
    return *this;
  }
  Written& operator+=(char c) {
    Flush();
    out_ += c;
    return *this;
  }
  void Blanks(std::size_t n) {
    Flush();
    out_.append(n, ' ');
  }
  bool EndsWith(char c) {
    Flush();
    return !out_.empty() && out_.back() == c;
  }
  std::string Take() {
    Flush();
    return std::move(out_);
  }

 private:
  void Flush() {
    out_.append(tidy_, begin_, end_ - begin_);
    begin_ = end_;
  }

  const std::string& tidy_;
  std::string out_;
  std::size_t begin_ = 0, end_ = 0;  ///< the run of the tidy text not yet copied
};

class Layout {
 public:
  Layout(const std::string& text, const Tokens& tokens, std::vector<LongString>& longs,
         std::int64_t firstLine)
      : text_(text),
        tokens_(tokens),
        longs_(longs),
        first_(static_cast<Line>(firstLine)),
        anchored_(tokens.size(), false) {}

  // The lines the tokens get: `required` holds the chunk's line for a token
  // that decides one (0 for the others). The lines take its place, each
  // once the requirements up to it are read: a token has a line only once
  // it stands between two that are placed, or after the last one.
  void Place(std::vector<Line> required) {
    line_ = std::move(required);
    line_.resize(tokens_.size(), 0);
    // Tokens that cannot have their line (it would go back) are free.
    Line current = first_;
    std::size_t previous = kNone;
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
      if (line_[k] < current) continue;
      current = line_[k];
      anchored_[k] = true;
      PlaceRun(previous, k);
      previous = k;
    }
    PlaceRun(previous, tokens_.size());
    SpanStrings();
  }

  // The text, lines joined with CR LF.
  std::string Render() const {
    // Room for the text and a little more: the lines and the tokens
    // written can make it a few bytes longer than the text it is laid out
    // from, and a string that grows by a few bytes takes twice the room.
    Written out(text_, text_.size() + text_.size() / 32 + 64);
    Line row = first_;
    std::size_t blanks = 0;  // in front of the current tidy line
    std::size_t above = 0;  // in front of the tidy line before it
    std::int64_t depth = 0;  // brackets open on the current tidy line
    std::size_t s = 0;  // the next long string
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
      const Token& t = tokens_[k];
      const LongString* spread = nullptr;
      if (t.kind == compiler::TK_STRING && !t.added()) {
        while (s < longs_.size() && longs_[s].begin < t.begin) ++s;
        if (s < longs_.size() && longs_[s].begin == t.begin && longs_[s].start > 0) spread = &longs_[s];
      }
      const Line at = spread ? spread->start : line_[k];  // where the token begins
      const bool lineStart = k == 0 || t.lineStart;
      if (lineStart) {
        depth = 0;
        above = blanks;
        blanks = 0;
        for (std::size_t i = t.begin; i > 0 && text_[i - 1] == ' '; --i) ++blanks;
      }
      if (Closing(t.kind) && depth > 0) --depth;
      const std::int64_t nest = depth;
      if (Opening(t.kind)) ++depth;
      if (k == 0 || at > row) {
        // A constructor closed on a later line than its last item ends
        // that item with a comma, as a person writes it; but not after a
        // variable that decides no line itself: the `}` read ahead of it
        // decides its instruction, which the comma would take (where the
        // variable needs a line of its own, the comma is in the text).
        const int before = k > 0 ? tokens_[k - 1].kind : 0;
        const bool ahead = (before == compiler::TK_NAME || before == ']' || before == ')') && !anchored_[k - 1];
        if (t.kind == '}' && k > 0 && before != ',' && before != ';' && before != '{' && !ahead) out += ',';
        for (Line r = row; r < at; ++r) out += "\r\n";
        row = at;
        // A continuation one step deeper, and one more for each bracket
        // open on its tidy line; a line that starts with a closing bracket
        // goes back to the level of the line that opened it.
        std::size_t deeper = 0;
        if (nest > 0 || Closing(t.kind)) {
          deeper = static_cast<std::size_t>(nest);
        } else if (!lineStart && t.kind != ';' && t.kind != compiler::TK_END && t.kind != compiler::TK_ELSE &&
                   t.kind != compiler::TK_ELSEIF && t.kind != compiler::TK_UNTIL) {
          deeper = 1;
        }
        out.Blanks(blanks + deeper * kContinuation);
      } else {
        const Token& p = tokens_[k - 1];
        if (!t.lineStart && !p.added() && !t.added()) {
          const std::uint32_t end = tokens_.End(p);
          out.Copy(end, t.begin - end);
        } else {
          // Two statements that come onto one line are kept apart by a
          // `;`, as a person writes them; it leaves no code, and on the
          // line of both neighbours it gives no line either.
          if (lineStart && blanks <= above && EndsOperand(p.kind) && p.kind != compiler::TK_END &&
              StartsStatement(t.kind) && !ClosesParameters(tokens_, k - 1))
            out += ';';
          if (!Joined(p.kind, t.kind)) out += ' ';
        }
      }
      if (spread) {
        // Its line breaks are the value's own: LF, which no line end
        // conversion touches. After a `[` the blank keeps `[[[` from
        // reading as a long string that starts one bracket early.
        if (out.EndsWith('[')) out += ' ';
        (out += "[[") += spread->value;
        out += "]]";
        row = line_[k];
        continue;
      }
      if (t.added()) {
        out += static_cast<char>(t.kind);
      } else {
        out.Copy(t.begin, tokens_.End(t) - t.begin);
      }
    }
    return out.Take();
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
      // Every token on its tidy line, the empty ones included.
      Line line = first_;
      std::size_t at = 0;
      for (std::size_t k = from; k < b; ++k) {
        // An added token's place is that of the token it goes with.
        line += static_cast<Line>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(at),
                                             text_.begin() + static_cast<std::ptrdiff_t>(tokens_[k].begin), '\n'));
        at = tokens_[k].begin;
        line_[k] = line;
      }
      return;
    }
    if (!hasNext) {
      for (std::size_t k = from; k < b; ++k) line_[k] = line_[a];
      return;
    }
    const Line n = line_[b];
    const Line p = a == kNone ? first_ - 1 : line_[a];
    std::size_t k = from;
    // What follows the previous anchor on its tidy line.
    if (a != kNone) {
      if (tokens_.OneLine(a, b)) {
        // Broken after the last comma, else after the first opening, else
        // after what ends the anchor's part; right after the anchor when
        // it is such a place itself.
        std::size_t split = k;
        for (std::size_t j = k; j < b; ++j)
          if (tokens_[j].kind == ',' || tokens_[j].kind == ';') split = j + 1;
        // A block's end goes on the next line alone (`function f(a)`, then `end`).
        const int next = tokens_[b].kind;
        if (next == compiler::TK_END || next == compiler::TK_ELSE || next == compiler::TK_ELSEIF ||
            next == compiler::TK_UNTIL)
          split = b;
        const bool broken = BreakAfter(tokens_[a].kind);
        for (std::size_t j = k; j < b && split == k && !broken; ++j)
          if (BreakAfter(tokens_[j].kind)) split = j + 1;
        // Never before what closes or ends the part: `f()` stays whole.
        while (split < b && Trailing(tokens_[split].kind)) ++split;
        for (; k < split; ++k) line_[k] = p;
        for (; k < b; ++k) line_[k] = n;
        return;
      }
      for (; k < b && !tokens_[k].lineStart; ++k) line_[k] = p;
    }
    // What leads to the next anchor on its tidy line.
    std::size_t lead = b;
    while (lead > k && !tokens_[lead].lineStart) --lead;
    for (std::size_t j = lead; j < b; ++j) line_[j] = n;
    if (k == lead) {
      // A constructor that opens its line before the anchor takes the
      // free line above (an item whose `{` stands on a line of its own).
      if (n - p > 1 && n - 1 >= first_ && lead < b && tokens_[lead].kind == '{') line_[lead] = n - 1;
      return;
    }
    // Whole tidy lines between: closing ones right after the previous
    // anchor, opening ones right before the next, each on a line of its own
    // where the room allows. A block or bracket that opened on the line a
    // closing one would follow closes on it (`for i = 1, 2 do f(i) end`);
    // without room, an `else` goes with the part it opens (`else h() end`)
    // unless that part is empty.
    std::int64_t count = 0, closers = 0;
    bool closing = true;
    for (std::size_t j = k; j < lead; ++j) {
      if (j != k && !tokens_[j].lineStart) continue;
      ++count;
      closing = closing && Closer(tokens_[j].kind);
      if (closing) ++closers;
    }
    const std::int64_t room = static_cast<std::int64_t>(n) - p - 1;
    // Lines of their own for the closing ones: those the opening ones leave.
    const std::int64_t closerRoom = room >= count ? room - (count - closers) : std::max<std::int64_t>(room, 0);
    std::int64_t g = -1, own = 0;
    std::int64_t line = p;
    for (std::size_t j = k; j < lead; ++j) {
      if (j == k || tokens_[j].lineStart) {
        ++g;
        const int kind = tokens_[j].kind;
        if (g >= closers) {
          line = room >= count ? n - (count - g) : n;
        } else if (kind != compiler::TK_ELSE && kind != compiler::TK_ELSEIF && kind != compiler::TK_UNTIL &&
                   OpensOn(j, line)) {
          // stays on the line
        } else if (own < closerRoom) {
          line = p + 1 + own++;
        } else if ((kind == compiler::TK_ELSE || kind == compiler::TK_ELSEIF) && g + 1 >= closers) {
          line = n;
        }
      }
      std::int64_t at = line;
      if (a == kNone && at < first_) at = first_;
      // Never back: a later group takes at least the line of the one before.
      if (j > 0) at = std::max<std::int64_t>(at, line_[j - 1]);
      line_[j] = static_cast<Line>(at);
    }
  }

  // Whether the block or bracket that token `k` closes opened on `line`
  // (for a block of several parts, its last part). Asked in increasing `k`.
  bool OpensOn(std::size_t k, std::int64_t line) {
    for (; scanned_ < k; ++scanned_) {
      const int kind = tokens_[scanned_].kind;
      const auto j = static_cast<std::uint32_t>(scanned_);
      switch (kind) {
        case '(':
        case '{':
        case '[':
        case compiler::TK_IF:
        case compiler::TK_FUNCTION:
        case compiler::TK_WHILE:
        case compiler::TK_FOR:
        case compiler::TK_REPEAT:
          open_.push_back(j);
          break;
        case compiler::TK_DO: {
          // The `do` of a loop's header stands for the loop.
          const int head = open_.empty() ? 0 : static_cast<int>(tokens_[open_.back()].kind);
          if (head == compiler::TK_WHILE || head == compiler::TK_FOR)
            open_.back() = j;
          else
            open_.push_back(j);
          break;
        }
        case compiler::TK_ELSE:
        case compiler::TK_ELSEIF:
          if (!open_.empty()) open_.back() = j;
          break;
        case compiler::TK_END:
        case compiler::TK_UNTIL:
        case ')':
        case '}':
        case ']':
          if (!open_.empty()) open_.pop_back();
          break;
        default:
          break;
      }
    }
    return !open_.empty() && line_[open_.back()] == line;
  }

  // A string that ends on a later line than the token before it is written
  // as [[...]] over the lines between, where its value allows: the free
  // tokens before it move up to where it starts.
  void SpanStrings() {
    std::size_t s = 0;
    std::size_t lastSpread = kNone;
    for (std::size_t k = 0; k < tokens_.size() && s < longs_.size(); ++k) {
      const Token& t = tokens_[k];
      if (t.kind != compiler::TK_STRING || t.added()) continue;
      while (s < longs_.size() && longs_[s].begin < t.begin) ++s;
      if (s == longs_.size() || longs_[s].begin != t.begin) continue;
      LongString& string = longs_[s];
      const std::int64_t start = static_cast<std::int64_t>(line_[k]) - string.newlines;
      if (start < first_) continue;
      std::size_t j = k;
      while (j > 0 && line_[j - 1] > start && !anchored_[j - 1] && (lastSpread == kNone || j - 1 > lastSpread)) --j;
      if (j > 0 && line_[j - 1] > start) continue;
      for (std::size_t i = j; i < k; ++i) line_[i] = static_cast<Line>(start);
      string.start = static_cast<std::int32_t>(start);
      lastSpread = k;
    }
  }

  const std::string& text_;
  const Tokens& tokens_;
  std::vector<LongString>& longs_;
  Line first_;
  std::vector<Line> line_;
  std::vector<bool> anchored_;
  std::vector<std::uint32_t> open_;  // the blocks and brackets open after the tokens scanned
  std::size_t scanned_ = 0;
};

// The last token of a returned expression can decide the lines of the
// expression's last instruction and of the instruction after the return,
// where the chunk has them on two lines: its source had the expression in
// parentheses, whose `)` gives the later line. So it is written here too.
// `earlier` holds, by token, the earlier of two lines a token must have.
void WrapReturns(Tokens& tokens, std::vector<Line>& required,
                 const std::vector<std::pair<std::uint32_t, Line>>& earlier) {
  std::vector<std::pair<std::size_t, Line>> wraps;  // `return`, the last token and its earlier line
  std::vector<std::size_t> opens;
  for (const auto& [k, line] : earlier) {
    std::size_t start = 0;
    if (!wraps.empty() && wraps.back().first == k) continue;
    if (!EndsReturn(tokens, k, start)) continue;
    wraps.emplace_back(k, line);
    opens.push_back(start + 1);
  }
  if (wraps.empty()) return;
  std::sort(opens.begin(), opens.end());
  Tokens out;
  std::vector<Line> lines;
  out.reserve(tokens.size() + 2 * wraps.size());
  lines.reserve(out.capacity());
  std::size_t o = 0, c = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    // A `(` before the first token of a tidy line starts that line.
    bool lineStart = t.lineStart;
    for (; o < opens.size() && opens[o] == k; ++o) {
      out.Add(t.begin, '(', lineStart);
      lineStart = false;
      lines.push_back(0);
    }
    const bool closed = c < wraps.size() && wraps[c].first == k;
    out.push_back(t);
    out.back().lineStart = lineStart;
    lines.push_back(closed ? wraps[c].second : required[k]);
    if (closed) {
      out.Add(tokens.End(t), ')');
      lines.push_back(required[k]);
      ++c;
    }
  }
  out.longEnds = std::move(tokens.longEnds);
  tokens = std::move(out);
  required = std::move(lines);
}

// What AddTokens is told of the first instruction on a token's later line:
// its opcode, and whether a PUSHNIL comes before it.
constexpr int kOpcodeBits = 0xff;
constexpr int kAfterNil = 0x100;
constexpr int kAfterPop = 0x200;
constexpr int kRoomForNil = 0x400;  ///< a NOT whose operand's level leaves room for a pushed nil
constexpr int kBeforeStore = 0x800;  ///< a POP before a store

// Whether `op` is a NOT, or a test that takes the NOT before it in.
bool TakesNot(Op op) {
  return op == Op::NOT || op == Op::JMPT || op == Op::JMPF || op == Op::JMPONT || op == Op::JMPONF;
}

int LaterCode(const clsTF& f, std::size_t pc) {
  int op = static_cast<int>(OpcodeOf(f.code[pc].lOP));
  // A POP before a store drops the values an assignment has too many of.
  if (pc + 1 < f.code.size()) {
    const auto after = static_cast<Op>(OpcodeOf(f.code[pc + 1].lOP));
    if (static_cast<Op>(op) == Op::POP && (after == Op::SETLOCAL || after == Op::SETGLOBAL || after == Op::SETTABLE))
      op |= kBeforeStore;
  }
  const int before = pc > 0 ? static_cast<int>(OpcodeOf(f.code[pc - 1].lOP)) : -1;
  if (before == static_cast<int>(Op::PUSHNIL)) return op | kAfterNil;
  if (before == static_cast<int>(Op::POP)) return op | kAfterPop;
  return op;
}

// The entries of a line table as events: the instruction at which the line
// went up, and the line it went up to. The compiler notes one for each
// instruction it emits on a later line, also for one it then drops (the
// test of a constant): that event names the instruction that took the
// dropped one's place. The table ends with a mark past the code.
// A chunk's code holds millions of events, and a text compiled counting
// tokens one for nearly every instruction: they are read from the table
// as they are asked for rather than held, and a cursor copied to look ahead.
// WellFormed says first whether the entries are well formed.
class EventCursor {
 public:
  /// At the first event of `f`'s table.
  explicit EventCursor(const clsTF& f)
      : at_(f.lines.data()), end_(f.lines.data() + f.lines.size()), code_(static_cast<std::int64_t>(f.code.size())) {
    Settle();
  }

  bool done() const { return at_ == end_; }
  std::int64_t pc() const { return at_->lOP; }
  /// Or, in a text compiled counting tokens, the token.
  std::int64_t line() const { return line_; }
  /// How many events from this one on are at its instruction.
  std::size_t Here() const {
    // Most often the next entry is the next event, at a later instruction.
    if (at_ + 1 == end_ || (at_[1].lOP >= 0 && at_[1].lOP != at_->lOP)) return 1;
    std::size_t n = 1;
    for (EventCursor ahead = *this; ahead.Next(), !ahead.done() && ahead.pc() == pc();) ++n;
    return n;
  }
  void Next() {
    ++at_;
    Settle();
  }

 private:
  void Settle() {
    for (; at_ != end_; ++at_) {
      const std::int64_t v = at_->lOP;
      if (v >= code_) {
        at_ = end_;  // the mark after the last entry
        return;
      }
      if (v >= 0) {
        ++line_;
        return;
      }
      line_ -= v;
    }
  }

  const clsOP* at_;
  const clsOP* end_;
  std::int64_t code_;
  std::int64_t line_ = 0;
};

// Whether the entries of `f`'s line table that EventCursor reads are well
// formed: no jump of lines without an entry after it, no line past kMaxLine.
bool WellFormed(const clsTF& f) {
  const auto code = static_cast<std::int64_t>(f.code.size());
  std::int64_t line = 0;
  for (std::size_t i = 0; i < f.lines.size(); ++i) {
    const std::int64_t v = f.lines[i].lOP;
    if (v >= code) break;  // the mark after the last entry
    if (v >= 0) {
      if (++line > kMaxLine) return false;
      continue;
    }
    if (v < -kMaxLine || i + 1 == f.lines.size() || f.lines[i + 1].lOP < 0) return false;
    line -= v;
    if (line > kMaxLine) return false;
  }
  return true;
}

// A test of a constant that the text lacks: it goes among the tokens from
// `first` to `last` (that decides the instruction after it), on `line`.
struct Lacking {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  Line line = 0;
  bool push = false;  ///< the instruction is the push of a constant or a constructor
  /// The text notes no line at the instruction: its token is unknown, and
  /// the test goes after a block's last statement among the tokens.
  bool blockEnd = false;
};

// The line of every event of the text (`have`, in tokens) from the chunk's
// events (`want`), in the order the compiler made them: each event of the
// text is one of the chunk's where the instruction is the same, and
// otherwise keeps the line before it. Where the chunk has more events at an
// instruction than the text, the token before takes the later lines too.
// `visit(token, line, pc, later)` for each; events at `skipPc` are left out.
// `later` is 0, or for an event the chunk lacks that comes before one it has
// at the same instruction, that one's line: the token may take it instead
// (`while 1 do a = 1 end` on one line gives one event where the text's
// lines give two), which leaves the same entries. `lack(from, to, line)`
// where the chunk has one event more at an instruction than the text's one,
// by token `to`: the source had a test of a constant there, which the
// compiler dropped after it noted its line, and which the text lacks
// (`from` is the token of the event before, 0 for none); where the text
// has no event at that instruction, `to` is the token before the text's
// next event, and `blockEnd` is set. False when the events do not match up.
template <typename Visit, typename Lack>
bool MatchEvents(const clsTF& wantF, const clsTF& haveF, std::int64_t skipPc, Visit visit, Lack lack) {
  EventCursor want(wantF), have(haveF);
  std::int64_t line = 0, token = 0;
  auto give = [&](std::int64_t t, std::int64_t pc, std::int64_t later = 0) {
    if (pc != skipPc) visit(t, line, pc, later);
  };
  while (!have.done()) {
    const std::int64_t pc = have.pc();
    const std::size_t r = have.Here();
    for (; !want.done() && want.pc() < pc; want.Next()) {
      if (token == 0) return false;
      if (want.pc() != skipPc && want.Here() == 2) lack(token, have.line() - 1, want.line(), want.pc(), true);
      line = want.line();
      give(token, want.pc());
    }
    const std::size_t m = !want.done() && want.pc() == pc ? want.Here() : 0;
    if (r == 1 && m == 2 && pc != skipPc) lack(token, have.line(), want.line(), pc, false);
    for (std::size_t i = 0; i < r; ++i, have.Next()) {
      token = have.line();
      if (i + std::min(r, m) >= r) {
        line = want.line();
        want.Next();
        give(token, pc);
      } else {
        give(token, pc, m > 0 ? want.line() : 0);
      }
    }
    for (; !want.done() && want.pc() == pc; want.Next()) {
      line = want.line();
      give(token, pc);
    }
  }
  for (; !want.done(); want.Next()) {
    if (token == 0) return false;
    line = want.line();
    give(token, want.pc());
  }
  return true;
}

// Whether MatchEvents goes through: both tables are well formed, and no
// event of the chunk comes before the text's first one, or after one of
// the text's that names no token.
// Every event of the text names a token (its line is at least 1), so only
// the first events of the two tables are to be seen.
bool EventsMatchUp(const clsTF& wantF, const clsTF& haveF) {
  if (!WellFormed(wantF) || !WellFormed(haveF)) return false;
  const EventCursor want(wantF), have(haveF);
  if (have.done()) return want.done();
  return want.done() || want.pc() >= have.pc();
}

// The line each deciding token of `text` must have (by the token's index),
// from the chunk's line tables and those of the text compiled counting
// tokens, and the earlier line of a token that must have two; false when
// the text does not compile. `matches` tells whether the text gives the
// chunk's code. Runs before the text is read into tokens, so that the
// compiled tree and the tokens are never held at once.
bool Requirements(const clsTF& chunk, const std::string& text, bool sameCode, std::vector<Line>& required,
                  std::vector<std::pair<std::uint32_t, Line>>& earlier, std::vector<std::pair<std::uint32_t, int>>& later,
                  std::vector<Lacking>& lacking, Line& endLine, bool& matches) {
  const CompileResult compiled = CompileCountingTokens(text, "=layout");
  matches = false;
  if (!compiled.ok()) return false;
  matches = FirstDifference(chunk, *compiled.root, {.lines = false, .sources = false}).empty();
  if (sameCode && !matches) return false;
  // The main function's END has the line of the text's last token, whose
  // count is that of the tokens: room for a requirement each at once,
  // rather than twice the room as they grow.
  if (const clsTF& main = *compiled.root; !main.code.empty()) {
    const std::int64_t count = LineWalker(main).At(static_cast<std::int64_t>(main.code.size()) - 1);
    required.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(text.size()))));
  }
  const clsTF* function = nullptr;
  std::optional<CodeAnalysis> levels;  // of `function`, made when a NOT is asked about
  const clsTF* analysed = nullptr;
  // Whether the stack holds one value more than at instruction `pc` of
  // `function` (`x == nil` pushes the nil that `not x` does without).
  auto roomForNil = [&](std::size_t pc) {
    if (analysed != function) {
      levels.reset();
      levels.emplace(*function);
      analysed = function;
    }
    return levels->error().empty() && static_cast<std::int64_t>(pc) < levels->size() &&
           levels->level(static_cast<std::int64_t>(pc)) + 1 <= function->maxstacksize;
  };
  // `pc` is that of the instruction, -1 for a function's line defined.
  auto require = [&](std::int64_t count, std::int64_t line, std::int64_t pc) {
    if (count < 1 || count > std::numeric_limits<std::uint32_t>::max() || line < 1 || line > kMaxLine) return;
    const auto k = static_cast<std::size_t>(count - 1);
    while (k >= required.size()) required.push_back(0);  // mostly one or two more
    Line& r = required[k];
    const auto l = static_cast<Line>(line);
    if (r != 0 && r != l) {
      earlier.emplace_back(static_cast<std::uint32_t>(k), std::min(r, l));
      if (l > r && pc >= 0 && static_cast<std::size_t>(pc) < function->code.size()) {
        const auto at = static_cast<std::size_t>(pc);
        int code = LaterCode(*function, at);
        if (TakesNot(static_cast<Op>(code & kOpcodeBits)) && roomForNil(at)) code |= kRoomForNil;
        later.emplace_back(static_cast<std::uint32_t>(k), code);
      }
    }
    r = std::max(r, l);
  };
  // Tokens that may take a later line instead (see MatchEvents): the token,
  // the line it has and the one it may take.
  struct Alternative {
    std::uint32_t token;
    Line line, later;
  };
  std::vector<Alternative> alternatives;
  std::size_t functionAlternatives = 0, functionLacking = 0;  // those of the function being matched
  WalkPairs(chunk, *compiled.root, [&](const clsTF& c, const clsTF& t, const std::string&) {
    if (c.code.size() != t.code.size() || c.functions.size() != t.functions.size()) return false;
    function = &c;
    if (&c != &chunk) require(t.lineDefined, c.lineDefined, -1);
    // The main function's END takes the line of the text's last token,
    // which may have to give other instructions an earlier line: a `;`
    // after it then carries END's line (see PlaceMainEnd).
    const std::int64_t last = static_cast<std::int64_t>(c.code.size()) - 1;
    const std::int64_t skip = &c == &chunk ? last : -1;
    if (&c == &chunk && last >= 0) {
      const std::int64_t line = LineWalker(c).At(last);
      endLine = line < 1 || line > kMaxLine ? 0 : static_cast<Line>(line);
    }
    // By events where they match up, so that the tokens of dropped
    // instructions get their lines too; else instruction by instruction.
    // Whether they match up is seen first, so that the lines are taken as
    // they are matched rather than held meanwhile (a chunk's code holds
    // millions of events).
    functionAlternatives = alternatives.size();
    functionLacking = lacking.size();
    if (EventsMatchUp(c, t)) {
      MatchEvents(
          c, t, skip,
          [&](std::int64_t token, std::int64_t line, std::int64_t pc, std::int64_t alternative) {
            // Line 0 is the one before the first event: a token there has no
            // line of its own, but may take the first event's.
            if (token < 1 || token > std::numeric_limits<std::uint32_t>::max() || line < 0 || line > kMaxLine) return;
            if (line > 0) require(token, line, pc);
            if (alternative > line && alternative <= kMaxLine)
              alternatives.push_back(
                  {static_cast<std::uint32_t>(token - 1), static_cast<Line>(line), static_cast<Line>(alternative)});
          },
          [&](std::int64_t from, std::int64_t to, std::int64_t line, std::int64_t pc, bool blockEnd) {
            // Before a function's first event, from its header on.
            if (from == 0 && &c != &chunk) from = t.lineDefined;
            if (from < 0 || to <= from || to > std::numeric_limits<std::uint32_t>::max() || line < 1 || line > kMaxLine)
              return;
            const auto op = static_cast<Op>(OpcodeOf(c.code[static_cast<std::size_t>(pc)].lOP));
            const bool push = op == Op::PUSHSTRING || op == Op::PUSHINT || op == Op::PUSHNUM ||
                              op == Op::PUSHNEGNUM || op == Op::PUSHNIL || op == Op::CREATETABLE;
            lacking.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - 1),
                               static_cast<Line>(line), push, blockEnd});
          });
      return true;
    }
    alternatives.resize(functionAlternatives);
    lacking.resize(functionLacking);
    LineWalker want(c), have(t);
    for (std::int64_t pc = 0; pc <= last; ++pc) {
      const std::int64_t count = have.At(pc), line = want.At(pc);
      if (pc != skip) require(count, line, pc);
    }
    return true;
  });
  auto sameToken = [](const auto& x, const auto& y) { return x.first == y.first; };
  std::sort(earlier.begin(), earlier.end());
  earlier.erase(std::unique(earlier.begin(), earlier.end(), sameToken), earlier.end());
  // A token that may go on the line of the next deciding token goes there,
  // where a person starts the statement (`x = 1`, then `while 1 do a = 1
  // end`), unless something between needs an earlier line. From the last,
  // so that one such token can follow the next.
  std::sort(alternatives.begin(), alternatives.end(),
            [](const Alternative& x, const Alternative& y) { return x.token > y.token; });
  for (const auto& [k, line, alternative] : alternatives) {
    if (k >= required.size() || required[k] != line) continue;
    const auto two = std::lower_bound(earlier.begin(), earlier.end(), std::make_pair(k, Line{0}));
    if (two != earlier.end() && two->first == k) continue;
    std::size_t j = k + 1;
    while (j < required.size() && required[j] == 0) ++j;
    if (j < required.size() && required[j] == alternative) required[k] = alternative;
  }
  std::stable_sort(later.begin(), later.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  later.erase(std::unique(later.begin(), later.end(), sameToken), later.end());
  std::sort(lacking.begin(), lacking.end(), [](const Lacking& x, const Lacking& y) { return x.last < y.last; });
  return true;
}

// The requirements fitted to the text's `tokens` and its first line: the
// text starts no earlier than the chunk's first line of code, and spans no
// more lines than its tokens can fill; false when they do not fit.
bool Fit(std::size_t tokens, std::int64_t firstLine, std::vector<Line>& required,
         std::vector<std::pair<std::uint32_t, Line>>& earlier, std::vector<Lacking>& lacking, Line& endLine) {
  if (required.size() > tokens) return false;
  required.resize(tokens, 0);
  std::int64_t lowest = endLine, highest = endLine;
  for (const Line r : required) {
    if (r > 0 && (lowest == 0 || r < lowest)) lowest = r;
    highest = std::max<std::int64_t>(highest, r);
  }
  const std::int64_t shift = lowest < firstLine ? firstLine - lowest : 0;
  if (lowest == 0 || highest + shift > kMaxLine) return false;
  // A line table claims any line for a few bytes; more lines than any source
  // puts around these tokens would make the text grow with the numbers
  // instead of the chunk, so such a text keeps its tidy lines.
  if (highest + shift - firstLine > kMaxLinesPerToken * static_cast<std::int64_t>(tokens) + kMaxExtraLines) return false;
  if (shift == 0) return true;
  for (Line& r : required)
    if (r > 0) r = static_cast<Line>(r + shift);
  for (auto& e : earlier) e.second = static_cast<Line>(e.second + shift);
  for (Lacking& l : lacking) l.line = static_cast<Line>(l.line + shift);
  if (endLine > 0) endLine = static_cast<Line>(endLine + shift);
  return true;
}

// Whether token `k` closes the parameters of a function's header:
// `function (`, or `function a.b:c (`, then names, commas and `...`.
bool ClosesParameters(const Tokens& tokens, std::size_t k) {
  if (tokens[k].kind != ')') return false;
  std::size_t j = k;
  while (j > 0 && tokens[j - 1].kind != '(') {
    const int kind = tokens[j - 1].kind;
    if (kind != compiler::TK_NAME && kind != ',' && kind != compiler::TK_DOTS) return false;
    --j;
  }
  if (j-- == 0) return false;
  for (; j > 0; --j) {
    const int kind = tokens[j - 1].kind;
    if (kind == compiler::TK_FUNCTION) return true;
    if (kind != compiler::TK_NAME && kind != '.' && kind != ':') return false;
  }
  return false;
}

// The blanks in front of the tidy line of token `k`.
std::size_t Indentation(const std::string& text, const Tokens& tokens, std::size_t k) {
  while (k > 0 && !tokens[k].lineStart) --k;
  std::size_t blanks = 0;
  for (std::size_t i = tokens[k].begin; i > 0 && text[i - 1] == ' '; --i) ++blanks;
  return blanks;
}

// A token that can stand at the start of an operand.
bool StartsOperand(int kind) {
  return kind == compiler::TK_NAME || kind == compiler::TK_NUMBER || kind == compiler::TK_STRING ||
         kind == compiler::TK_NIL || kind == compiler::TK_FUNCTION || kind == compiler::TK_NOT || kind == '{' ||
         kind == '(' || kind == '%';
}

// A token that can end an operand.
bool EndsOperand(int kind) {
  return kind == compiler::TK_NAME || kind == compiler::TK_NUMBER || kind == compiler::TK_STRING ||
         kind == compiler::TK_NIL || kind == compiler::TK_END || kind == compiler::TK_DOTS || Closing(kind);
}

// Whether `right` continues the call, index or field of what ends in `left`.
bool Suffix(int left, int right) {
  return (left == compiler::TK_NAME || left == ')' || left == ']') &&
         (right == '(' || right == '{' || right == compiler::TK_STRING || right == '[' || right == '.' || right == ':');
}

// Whether the `(` at `j` opens the parameters of a function's header.
bool OpensParameters(const Tokens& tokens, std::size_t j) {
  for (; j > 0; --j) {
    const int kind = tokens[j - 1].kind;
    if (kind == compiler::TK_FUNCTION) return true;
    if (kind != compiler::TK_NAME && kind != '.' && kind != ':') return false;
  }
  return false;
}

// Whether the list whose `,` is at `j` holds values (after `=`, `return`,
// in brackets) rather than names (`local a, b`, `for k, v`, parameters).
bool ListOfValues(const Tokens& tokens, std::size_t j) {
  std::int64_t depth = 0;
  while (j-- > 0) {
    const int kind = tokens[j].kind;
    if (Closing(kind)) ++depth;
    if (Opening(kind) && --depth < 0) return !OpensParameters(tokens, j);
    if (depth > 0) continue;
    if (kind == '=' || kind == compiler::TK_RETURN || kind == ';') return true;
    if (kind == compiler::TK_LOCAL || kind == compiler::TK_FOR || kind == compiler::TK_FUNCTION) return false;
    if (!InExpression(kind) && kind != ',') return false;
  }
  return false;
}

// The first token of the expression that ends at token `k` and stands
// alone in a list of values or a test (after `=`, `,`, `return`, `if`...);
// `k + 1` when there is none.
std::size_t ExpressionStart(const Tokens& tokens, std::size_t k) {
  if (k + 1 < tokens.size() && Suffix(tokens[k].kind, tokens[k + 1].kind)) return k + 1;
  std::int64_t depth = 0;
  std::size_t j = k + 1;
  while (j-- > 0) {
    const int kind = tokens[j].kind;
    if (Closing(kind)) ++depth;
    // Not in an index, whose constant key parentheses would turn into a value.
    if (Opening(kind) && --depth < 0) return j < k && kind != '[' && !OpensParameters(tokens, j) ? j + 1 : k + 1;
    if (depth > 0) continue;
    if (kind == ',') return j < k && ListOfValues(tokens, j) ? j + 1 : k + 1;
    if (kind == '=' || kind == compiler::TK_RETURN || kind == compiler::TK_IF || kind == compiler::TK_ELSEIF ||
        kind == compiler::TK_WHILE || kind == compiler::TK_UNTIL)
      return j < k ? j + 1 : k + 1;
    if (!InExpression(kind) || kind == compiler::TK_END || kind == compiler::TK_FUNCTION) return k + 1;
    // Two operands side by side are two statements.
    if (j < k && EndsOperand(kind) && StartsOperand(tokens[j + 1].kind) && !Suffix(kind, tokens[j + 1].kind))
      return k + 1;
  }
  return k + 1;
}

// Text that goes into the tidy text: `remove` bytes from `at` make way for
// `text`, and with `broken`, a line break and `indent` blanks after it (with
// `brokenBefore`, in front of it).
struct Insert {
  std::size_t at = 0;
  std::size_t remove = 0;
  std::string_view text;
  bool broken = false;
  std::size_t indent = 0;
  bool brokenBefore = false;
};

// Blanks a block's statements stand further in than its first line.
constexpr std::size_t kIndent = 4;

// For each token, whether it is a `do` that opens a block of its own
// rather than the body of a `while` or `for`, and whether it stands outside
// brackets in the body of its function (where statements go).
struct Shape {
  std::vector<bool> blockDo;
  std::vector<bool> statementLevel;
};

Shape ShapeOf(const Tokens& tokens) {
  Shape shape{std::vector<bool>(tokens.size(), false), std::vector<bool>(tokens.size(), false)};
  std::size_t headers = 0;  // loop headers before their `do`
  std::int64_t depth = 0;  // brackets open
  std::vector<bool> blocks;  // open blocks, true for a function's
  std::vector<std::int64_t> bodies{0};  // the brackets open around each function
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const int kind = tokens[k].kind;
    shape.statementLevel[k] = depth == bodies.back();
    if (Opening(kind)) ++depth;
    if (Closing(kind)) --depth;
    switch (kind) {
      case compiler::TK_WHILE:
      case compiler::TK_FOR:
        ++headers;
        blocks.push_back(false);
        break;
      case compiler::TK_DO:
        if (headers > 0) {
          --headers;
        } else {
          shape.blockDo[k] = true;
          blocks.push_back(false);
        }
        break;
      case compiler::TK_IF:
      case compiler::TK_REPEAT:
        blocks.push_back(false);
        break;
      case compiler::TK_FUNCTION:
        blocks.push_back(true);
        bodies.push_back(depth);
        break;
      case compiler::TK_END:
      case compiler::TK_UNTIL:
        if (blocks.empty()) break;
        if (blocks.back() && bodies.size() > 1) bodies.pop_back();
        blocks.pop_back();
        break;
      default:
        break;
    }
  }
  return shape;
}

bool BinaryOperator(int kind) {
  switch (kind) {
    case '+': case '-': case '*': case '/': case '^': case '<': case '>':
    case compiler::TK_CONCAT: case compiler::TK_EQ: case compiler::TK_NE: case compiler::TK_LE:
    case compiler::TK_GE: case compiler::TK_AND: case compiler::TK_OR:
      return true;
    default:
      return false;
  }
}

// Whether the `,` at `j` separates values, as ListOfValues, but also after
// a function's body or a block (`f(function() end, x)`).
bool ValuesBefore(const Tokens& tokens, const Shape& shape, std::size_t j) {
  std::int64_t depth = 0;
  for (std::size_t after = j; j-- > 0; after = j) {
    const int kind = tokens[j].kind;
    if (Closing(kind) || kind == compiler::TK_END || kind == compiler::TK_UNTIL) {
      ++depth;
      continue;
    }
    const bool opensBlock = kind == compiler::TK_FUNCTION || kind == compiler::TK_IF || kind == compiler::TK_WHILE ||
                            kind == compiler::TK_FOR || kind == compiler::TK_REPEAT ||
                            (kind == compiler::TK_DO && shape.blockDo[j]);
    if (Opening(kind) || opensBlock) {
      if (--depth < 0) return Opening(kind) && kind != '[' && !OpensParameters(tokens, j);
      continue;
    }
    if (depth > 0) continue;
    if (kind == '=' || kind == compiler::TK_RETURN || kind == ';') return true;
    if (kind == compiler::TK_LOCAL || kind == compiler::TK_FOR) return false;
    if (!InExpression(kind) && kind != ',') return false;
    // Two operands side by side are two statements: the list is one of names.
    if (EndsOperand(kind) && StartsOperand(tokens[after].kind) && !Suffix(kind, tokens[after].kind)) return false;
  }
  return false;
}

// Whether `1 and ` can go in front of token `k` without changing the code:
// `k` starts a whole operand of an and/or (after `=`, `return`, a value's
// `,`, an opening that is not an index's, a test's keyword, `and`, `or`),
// which is no variable being assigned and no call whose results a list
// would take (`f(g())`: `f(1 and g())` takes one).
bool TakesConstant(const Tokens& tokens, const Shape& shape, std::size_t k) {
  const int kind = tokens[k].kind;
  if (k == 0 || (!StartsOperand(kind) && kind != '-')) return false;
  switch (tokens[k - 1].kind) {
    case '=': case '{': case compiler::TK_RETURN: case compiler::TK_IF: case compiler::TK_ELSEIF:
    case compiler::TK_WHILE: case compiler::TK_UNTIL: case compiler::TK_AND: case compiler::TK_OR:
      break;
    case '(':
      if (OpensParameters(tokens, k - 1)) return false;
      break;
    case '[': {
      // A constructor's key, which is pushed whatever it is; an index's
      // constant would be pushed only with the test in front.
      const int before = k >= 2 ? static_cast<int>(tokens[k - 2].kind) : 0;
      if (before != '{' && before != ',' && before != ';') return false;
      break;
    }
    case ',':
      if (!ValuesBefore(tokens, shape, k - 1)) return false;
      break;
    default:
      return false;
  }
  if (kind == compiler::TK_FUNCTION) return true;
  // The operand up to what ends it.
  std::int64_t depth = 0;
  bool bare = kind != '-' && kind != compiler::TK_NOT;  // no operator outside brackets
  std::size_t j = k;
  for (; j < tokens.size(); ++j) {
    const int t = tokens[j].kind;
    if (Opening(t)) ++depth;
    if (Closing(t) && --depth < 0) break;
    if (depth > 0) continue;
    const bool keyword = t >= compiler::TK_AND && t <= compiler::TK_WHILE;
    if (t == ',' || t == ';' || t == '=' ||
        (keyword && t != compiler::TK_AND && t != compiler::TK_OR && t != compiler::TK_NIL && t != compiler::TK_NOT))
      break;
    if (j > k && BinaryOperator(t)) bare = false;
    // Two operands side by side are two statements.
    if (j > k && EndsOperand(tokens[j - 1].kind) && StartsOperand(t) && !Suffix(tokens[j - 1].kind, t)) break;
  }
  // A list that `=` ends holds variables (in a constructor, the `=` is a field's).
  for (std::size_t i = j; shape.statementLevel[k] && i < tokens.size() && tokens[i].kind != '='; ++i) {
    const int t = tokens[i].kind;
    if (Opening(t)) ++depth;
    if (Closing(t) && --depth < 0) break;
    if (depth > 0 || t == ',') continue;
    if (t == ';' || (t >= compiler::TK_AND && t <= compiler::TK_WHILE && t != compiler::TK_AND &&
                     t != compiler::TK_OR && t != compiler::TK_NIL && t != compiler::TK_NOT))
      break;
    if (i > j && EndsOperand(tokens[i - 1].kind) && StartsOperand(t) && !Suffix(tokens[i - 1].kind, t)) break;
    if (i + 1 < tokens.size() && tokens[i + 1].kind == '=' && depth == 0) return false;
  }
  if (j < tokens.size() && tokens[j].kind == '=') return false;
  if (!bare || j == k + 1) return true;
  const int end = tokens[j - 1].kind;
  return end != ')' && end != '}' && end != compiler::TK_STRING;
}

// Whether a statement starts at token `k`.
bool StartsStatementHere(const std::string& text, const Tokens& tokens, const Shape& shape, std::size_t k) {
  const int kind = tokens[k].kind;
  if (!StartsStatement(kind) || !shape.statementLevel[k] || (kind == compiler::TK_DO && !shape.blockDo[k])) return false;
  if (k == 0) return true;
  const int before = tokens[k - 1].kind;
  // `in` reads as a name: neither it nor the loop's table after it starts one.
  auto in = [&](std::size_t j) {
    return tokens[j].kind == compiler::TK_NAME && tokens.End(tokens[j]) - tokens[j].begin == 2 &&
           text.compare(tokens[j].begin, 2, "in") == 0;
  };
  if (in(k) || in(k - 1)) return false;
  return before == ';' || before == compiler::TK_THEN || before == compiler::TK_DO || before == compiler::TK_ELSE ||
         before == compiler::TK_REPEAT || ClosesParameters(tokens, k - 1) ||
         (EndsOperand(before) && !Suffix(before, kind));
}

// Whether the statement that ends at token `k` is a `return` or a `break`,
// after which its block can hold no other.
bool EndsReturnOrBreak(const Tokens& tokens, const Shape& shape, std::size_t k) {
  std::int64_t brackets = 0, blocks = 0;  // closed after the token looked at
  for (std::size_t j = k + 1; j-- > 0;) {
    const int kind = tokens[j].kind;
    if (Closing(kind)) ++brackets;
    if (Opening(kind) && --brackets < 0) return false;
    if (brackets > 0) continue;
    if (kind == compiler::TK_END || kind == compiler::TK_UNTIL) {
      ++blocks;
    } else if (kind == compiler::TK_FUNCTION || kind == compiler::TK_IF || kind == compiler::TK_WHILE ||
               kind == compiler::TK_FOR || kind == compiler::TK_REPEAT ||
               (kind == compiler::TK_DO && shape.blockDo[j])) {
      if (--blocks < 0) return false;
    } else if (blocks == 0) {
      // Only the last statement of a block can hold these.
      if (kind == compiler::TK_RETURN || kind == compiler::TK_BREAK) return true;
      if (kind == compiler::TK_THEN || kind == compiler::TK_ELSE || kind == compiler::TK_DO) return false;
    }
  }
  return false;
}

// The `do` of the block whose `end` is token `k`; kNoToken when that
// block is another.
std::size_t BlockDoOf(const Tokens& tokens, const Shape& shape, std::size_t k) {
  std::int64_t blocks = 0;
  for (std::size_t j = k + 1; j-- > 0;) {
    const int kind = tokens[j].kind;
    if (kind == compiler::TK_END || kind == compiler::TK_UNTIL) {
      ++blocks;
    } else if (kind == compiler::TK_FUNCTION || kind == compiler::TK_IF || kind == compiler::TK_WHILE ||
               kind == compiler::TK_FOR || kind == compiler::TK_REPEAT ||
               (kind == compiler::TK_DO && shape.blockDo[j])) {
      if (--blocks == 0) return kind == compiler::TK_DO ? j : kNoToken;
    }
  }
  return kNoToken;
}

// Where a test of a constant goes among tokens `first` to `last`, so that
// the compiler notes its line just before the instruction of `last`, and
// drops it: an `else` becomes `elseif 1 then`, a `do` block `if 1 then`
// (the translator writes those for such tests), else `if 1 then end` goes
// in front of a statement, else `1 and ` in front of an operand; else a
// `do` block that ends at `first` becomes `repeat ... until 1` (the
// translator writes a loop that ends after one round so), else `if 1 then
// end` goes after the last statement of the block that `last` ends.
// Outside the functions defined among them; the inserts go into `out`,
// none when no place fits.
void ConstantPlace(const std::string& text, const Tokens& tokens, const Shape& shape, const Lacking& lacking,
                   std::vector<Insert>& out) {
  const std::size_t first = lacking.first;
  std::size_t last = lacking.last;
  const bool push = lacking.push;
  auto closes = [&](std::size_t k) {
    const int kind = tokens[k].kind;
    return shape.statementLevel[k] && (kind == compiler::TK_END || kind == compiler::TK_ELSE ||
                                       kind == compiler::TK_ELSEIF || kind == compiler::TK_UNTIL);
  };
  // Whether a block's body opens after token `k`, and whether a statement
  // can follow it.
  auto opens = [&](std::size_t k) {
    const int kind = tokens[k].kind;
    return kind == compiler::TK_THEN || kind == compiler::TK_DO || kind == compiler::TK_ELSE ||
           kind == compiler::TK_REPEAT || ClosesParameters(tokens, k);
  };
  auto follows = [&](std::size_t k) {
    return opens(k) || ((EndsOperand(tokens[k].kind) || tokens[k].kind == ';') && !EndsReturnOrBreak(tokens, shape, k));
  };
  // `if 1 then end` on a line of its own after token `k`.
  auto testAfter = [&](std::size_t k, std::size_t indent) {
    out.push_back({tokens.End(tokens[k]), 0, "if 1 then end", false, indent, true});
  };
  if (lacking.blockEnd) {
    // After the first statement that ends a block (the test comes before
    // the block's jump), from the token of the event before on, outside
    // the functions defined there.
    std::vector<std::int64_t> open;  // the block depth each function defined here started at
    std::int64_t blocks = 0;
    for (std::size_t k = first > 0 ? first - 1 : 0; k <= last && k + 1 < tokens.size(); ++k) {
      const int kind = tokens[k].kind;
      if (open.empty() && closes(k + 1) && follows(k)) {
        testAfter(k, Indentation(text, tokens, k) + (opens(k) ? kIndent : 0));
        return;
      }
      if (kind == compiler::TK_FUNCTION) {
        open.push_back(blocks++);
      } else if (kind == compiler::TK_IF || kind == compiler::TK_WHILE || kind == compiler::TK_FOR ||
                 kind == compiler::TK_REPEAT || (kind == compiler::TK_DO && shape.blockDo[k])) {
        ++blocks;
      } else if (kind == compiler::TK_END || kind == compiler::TK_UNTIL) {
        --blocks;
        if (!open.empty() && open.back() == blocks) open.pop_back();
      }
    }
    return;
  }
  std::size_t elseAt = kNoToken, doAt = kNoToken, operandAt = kNoToken, statementAt = kNoToken;
  std::vector<std::int64_t> functions;  // the block depth each open function started at
  std::int64_t blocks = 0;
  // A string, number, nil or constructor is pushed before its token is
  // read, so the instruction of `last` can be the push of the token after.
  if (push && last + 1 < tokens.size()) {
    const int next = tokens[last + 1].kind;
    if (next == compiler::TK_STRING || next == compiler::TK_NUMBER || next == compiler::TK_NIL || next == '{') ++last;
  }
  bool lastOutside = false;  // `last` stands outside the functions defined from `first` on
  for (std::size_t k = first; k <= last && k < tokens.size(); ++k) {
    const int kind = tokens[k].kind;
    if (k == last) lastOutside = functions.empty();
    // The last place of a kind: the instruction before may be the push of
    // a constant among the first tokens, which must come before the test.
    if (functions.empty()) {
      if (kind == compiler::TK_ELSE && elseAt == kNoToken) elseAt = k;
      if (kind == compiler::TK_DO && shape.blockDo[k] && doAt == kNoToken) doAt = k;
      if (TakesConstant(tokens, shape, k)) operandAt = k;
      if (StartsStatementHere(text, tokens, shape, k)) statementAt = k;
    }
    if (kind == compiler::TK_FUNCTION) {
      functions.push_back(blocks++);
    } else if (kind == compiler::TK_IF || kind == compiler::TK_WHILE || kind == compiler::TK_FOR ||
               kind == compiler::TK_REPEAT || (kind == compiler::TK_DO && shape.blockDo[k])) {
      ++blocks;
    } else if (kind == compiler::TK_END || kind == compiler::TK_UNTIL) {
      --blocks;
      if (!functions.empty() && functions.back() == blocks) functions.pop_back();
    }
  }
  auto spelled = [&](std::size_t k) { return tokens.End(tokens[k]) - tokens[k].begin; };
  if (elseAt != kNoToken) {
    out.push_back({tokens[elseAt].begin, spelled(elseAt), "elseif 1 then"});
  } else if (doAt != kNoToken) {
    out.push_back({tokens[doAt].begin, spelled(doAt), "if 1 then"});
  } else if (statementAt != kNoToken) {
    // On a line of its own, so that the statement after it does not read
    // as its continuation.
    out.push_back({tokens[statementAt].begin, 0, "if 1 then end", true, Indentation(text, tokens, statementAt)});
  } else if (operandAt != kNoToken) {
    out.push_back({tokens[operandAt].begin, 0, "1 and "});
  } else if (const std::size_t opening = first < tokens.size() && tokens[first].kind == compiler::TK_END
                                             ? BlockDoOf(tokens, shape, first)
                                             : kNoToken;
             opening != kNoToken &&
             std::none_of(tokens.begin() + static_cast<std::ptrdiff_t>(opening),
                          tokens.begin() + static_cast<std::ptrdiff_t>(first),
                          [](const Token& t) { return t.kind == compiler::TK_BREAK; })) {
    // (A `break` in it would leave the loop instead of the one around.)
    out.push_back({tokens[opening].begin, spelled(opening), "repeat"});
    out.push_back({tokens[first].begin, spelled(first), "until 1"});
  } else if (lastOutside && last < tokens.size()) {
    // The block's last token decides the instruction (its jump): the test
    // goes after it. Or its end does (a function's END): the test goes
    // before that.
    if (last + 1 < tokens.size() && closes(last + 1) && follows(last)) {
      testAfter(last, Indentation(text, tokens, last) + (opens(last) ? kIndent : 0));
    } else if (last > 0 && closes(last) && follows(last - 1)) {
      testAfter(last - 1, Indentation(text, tokens, last) + kIndent);
    }
  }
}

// The first token of the block whose last token is `k`: after the `do`
// of its loop, its `then` or its `else`; kNoToken for a function's body
// or where none is found.
std::size_t BodyStart(const Tokens& tokens, const Shape& shape, std::size_t k) {
  std::int64_t blocks = 0, brackets = 0;  // closed after the token looked at
  for (std::size_t j = k + 1; j-- > 0;) {
    const int kind = tokens[j].kind;
    if (Closing(kind)) ++brackets;
    if (Opening(kind) && --brackets < 0) return kNoToken;
    if (brackets > 0) continue;
    if (kind == compiler::TK_END || kind == compiler::TK_UNTIL) {
      ++blocks;
    } else if (kind == compiler::TK_FUNCTION || kind == compiler::TK_IF || kind == compiler::TK_WHILE ||
               kind == compiler::TK_FOR || kind == compiler::TK_REPEAT ||
               (kind == compiler::TK_DO && shape.blockDo[j])) {
      if (--blocks < 0) return kind == compiler::TK_FUNCTION ? kNoToken : j + 1;
    } else if (blocks == 0 && (kind == compiler::TK_DO || kind == compiler::TK_THEN || kind == compiler::TK_ELSE)) {
      return j + 1;
    }
  }
  return kNoToken;
}

// Whether token `k` ends the list of values of an assignment or a local
// statement, with a value that is no call (whose results would fill the
// list instead).
bool EndsValueList(const Tokens& tokens, std::size_t k) {
  if (!EndsOperand(tokens[k].kind)) return false;
  if (k + 1 < tokens.size()) {
    const int next = tokens[k + 1].kind;
    if (!StartsStatement(next) && next != ';' && !Closer(next)) return false;
    if (next == ')' || next == ']' || next == '}') return false;
  }
  const std::size_t first = ExpressionStart(tokens, k);
  if (first > k || first == 0) return false;
  const int before = tokens[first - 1].kind;
  if (before != '=' && before != ',') return false;
  std::int64_t depth = 0;
  bool bare = tokens[first].kind != '-' && tokens[first].kind != compiler::TK_NOT;
  for (std::size_t j = first; j <= k; ++j) {
    const int t = tokens[j].kind;
    if (Opening(t)) ++depth;
    if (Closing(t)) --depth;
    if (depth == 0 && j > first && BinaryOperator(t)) bare = false;
  }
  const int end = tokens[k].kind;
  if (!bare || first == k || (end != ')' && end != '}' && end != compiler::TK_STRING)) return true;
  // A constructor or an expression in parentheses that is the whole value
  // is one value; a call's arguments are not.
  if (end == compiler::TK_STRING) return false;
  depth = 0;
  for (std::size_t j = k + 1; j-- > first;) {
    if (Closing(tokens[j].kind)) ++depth;
    if (Opening(tokens[j].kind) && --depth == 0) return j == first;
  }
  return false;
}

// The first token of the operand that ends at token `k`: a variable,
// constant, call, index or bracketed expression; kNoToken for another.
std::size_t OperandStart(const Tokens& tokens, std::size_t k) {
  std::size_t j = k;
  for (;;) {
    const int kind = tokens[j].kind;
    if (Closing(kind)) {
      for (std::int64_t depth = 0;; --j) {
        if (Closing(tokens[j].kind)) ++depth;
        if (Opening(tokens[j].kind) && --depth == 0) break;
        if (j == 0) return kNoToken;
      }
      // A call's arguments or an index: the operand goes on to the left.
      if (j > 0 && Suffix(tokens[j - 1].kind, tokens[j].kind)) {
        --j;
        continue;
      }
      break;
    }
    if (kind == compiler::TK_NAME) {
      if (j >= 2 && (tokens[j - 1].kind == '.' || tokens[j - 1].kind == ':')) {
        j -= 2;
        continue;
      }
      if (j >= 1 && tokens[j - 1].kind == '%') --j;
      break;
    }
    if (kind == compiler::TK_STRING && j > 0 && Suffix(tokens[j - 1].kind, kind)) {
      --j;
      continue;
    }
    if (kind != compiler::TK_STRING && kind != compiler::TK_NUMBER && kind != compiler::TK_NIL) return kNoToken;
    break;
  }
  return j;
}

// Unary minuses in front of the operand that starts at token `j`.
std::size_t WithMinuses(const Tokens& tokens, std::size_t j) {
  while (j > 0 && tokens[j - 1].kind == '-' && (j < 2 || !EndsOperand(tokens[j - 2].kind))) --j;
  return j;
}

// The `not` whose operand ends at token `k` (an operand as OperandStart
// reads it, with unary minuses in front); kNoToken when there is none.
std::size_t NotOperand(const Tokens& tokens, std::size_t k) {
  std::size_t j = OperandStart(tokens, k);
  if (j == kNoToken) return kNoToken;
  j = WithMinuses(tokens, j);
  return j > 0 && tokens[j - 1].kind == compiler::TK_NOT ? j - 1 : kNoToken;
}

// Whether a value standing alone can follow a token of this kind: one that
// opens a value, not an operator that would take part of it.
bool OpensValue(int kind) {
  return kind == '=' || kind == ',' || kind == '(' || kind == '{' || kind == '[' || kind == compiler::TK_AND ||
         kind == compiler::TK_OR || kind == compiler::TK_RETURN || kind == compiler::TK_IF ||
         kind == compiler::TK_ELSEIF || kind == compiler::TK_WHILE || kind == compiler::TK_UNTIL;
}

// Whether token `k` is the last name of a `local` statement without values.
bool EndsLocalNames(const Tokens& tokens, std::size_t k) {
  if (tokens[k].kind != compiler::TK_NAME) return false;
  if (k + 1 < tokens.size() && (tokens[k + 1].kind == '=' || tokens[k + 1].kind == ',')) return false;
  for (std::size_t j = k; j > 0; j -= 2) {
    const int before = tokens[j - 1].kind;
    if (before == compiler::TK_LOCAL) return true;
    if (before != ',' || j < 2 || tokens[j - 2].kind != compiler::TK_NAME) return false;
  }
  return false;
}

// Tokens the text needs for a token that must give instructions two lines
// (`later` holds the opcode of the first instruction of its later line);
// the source had a token there that leaves no code:
// - where it ends a statement of the tidy text (the last token of its
//   line, outside brackets, not a block's header) and the later line is a
//   loop's jump back, the jump over an else part or the POP that closes a
//   block's locals, a `;` after it: the parser reads the `;` before it
//   emits them (the source had the `end` of a block without locals, or a
//   `;` of its own);
// - before a string, nil or constructor whose push (or CREATETABLE) has
//   the later line, parentheses around it: the `(` is the token read when
//   the value is pushed;
// - after an expression whose value is used on the later line (stored,
//   tested), parentheses around it: the `)` is read before that.
// And with `constants`, the tests of constants in `lacking` (see
// ConstantPlace). The text with those tokens (parentheses only with
// `parentheses`); empty when there is none to add.
std::string AddTokens(const std::string& text, const Tokens& tokens, const std::vector<Line>& required,
                      const std::vector<std::pair<std::uint32_t, Line>>& earlier,
                      const std::vector<std::pair<std::uint32_t, int>>& later, const std::vector<Lacking>& lacking,
                      bool parentheses, bool constants) {
  std::vector<Insert> inserts;
  std::size_t e = 0, o = 0, c = 0;
  std::optional<Shape> shape;  // made when it is needed
  // `function a.b(` gives the function its line before the name's code; a
  // chunk with that code on an earlier line came from `a.b = function(`,
  // whose `(` gives the line.
  for (std::size_t k = 0; constants && k + 2 < tokens.size() && k < required.size(); ++k) {
    if (tokens[k].kind != compiler::TK_FUNCTION || required[k] == 0) continue;
    if (k > 0 && tokens[k - 1].kind == compiler::TK_LOCAL) continue;
    std::size_t j = k + 1;
    bool earlierName = false;
    while (j + 1 < tokens.size() && tokens[j].kind == compiler::TK_NAME && tokens[j + 1].kind == '.') {
      earlierName = earlierName || (j < required.size() && required[j] != 0 && required[j] < required[k]);
      j += 2;
    }
    if (j + 1 >= tokens.size() || tokens[j].kind != compiler::TK_NAME || tokens[j + 1].kind != '(') continue;
    earlierName = earlierName || (j < required.size() && required[j] != 0 && required[j] < required[k]) ||
                  (j + 1 < required.size() && required[j + 1] != 0 && required[j + 1] < required[k]);
    if (!earlierName) continue;
    inserts.push_back({tokens[k].begin, tokens[k + 1].begin - tokens[k].begin, ""});
    inserts.push_back({tokens.End(tokens[j]), 0, " = function"});
  }
  if (constants && !lacking.empty()) {
    shape = ShapeOf(tokens);
    for (const Lacking& l : lacking) {
      ConstantPlace(text, tokens, *shape, l, inserts);
    }
  }
  for (std::size_t k = 0; k < tokens.size() && e < earlier.size(); ++k) {
    const int kind = tokens[k].kind;
    if (earlier[e].first != k) continue;
    ++e;
    // The second line of this one comes from the constant's test.
    while (constants && c < lacking.size() && lacking[c].last < k) ++c;
    if (constants && c < lacking.size() &&
        (lacking[c].last == k || (lacking[c].blockEnd && lacking[c].first == k + 1)))
      continue;
    while (o < later.size() && later[o].first < k) ++o;
    if (o == later.size() || later[o].first != k) continue;
    const auto op = static_cast<Op>(later[o].second & kOpcodeBits);
    const bool last = k + 1 == tokens.size();
    // Whether a statement ends at `k`: what follows stands outside
    // brackets in its function's body, also in a function that is itself
    // an item or an argument.
    auto endsStatement = [&] {
      if (last) return false;
      if (!shape) shape = ShapeOf(tokens);
      return static_cast<bool>(shape->statementLevel[k + 1]);
    };
    const bool blockJump = op == Op::JMP || op == Op::FORLOOP || op == Op::LFORLOOP ||
                           (op == Op::POP && (later[o].second & kBeforeStore) == 0);
    // Where the tidy text ends a block's last statement with `k` (the last
    // token of its line, not a block's header) and the later line is a
    // loop's jump back, the jump over an else part or the POP that closes
    // the block's locals, a `;` after it carries that line. A POP of values
    // left over by an assignment comes before the `;` is read.
    auto closesBlock = [&] {
      const int next = tokens[k + 1].kind;
      return next == compiler::TK_END || next == compiler::TK_ELSE || next == compiler::TK_ELSEIF ||
             next == compiler::TK_UNTIL;
    };
    const bool semicolon = blockJump && endsStatement() && tokens[k + 1].lineStart && closesBlock() &&
                           kind != compiler::TK_THEN &&
                           kind != compiler::TK_DO && kind != compiler::TK_ELSE && kind != compiler::TK_REPEAT &&
                           kind != ',' && kind != ';' && kind != '=' && !ClosesParameters(tokens, k) &&
                           Indentation(text, tokens, k + 1) <= Indentation(text, tokens, k);
    // The nils that fill a list of values get the line of the last token of
    // the list; where the chunk has them, or what stores them, on a line of
    // their own, its source wrote a nil: the `,` before it is the token
    // read when it is pushed.
    const bool fillsNils = ((later[o].second & kAfterNil) != 0 || op == Op::PUSHNIL) && constants &&
                           EndsValueList(tokens, k);
    // Likewise the nils of locals declared without values: the source gave
    // them a nil, whose `=` is read when it is pushed.
    const bool declaresNils = (later[o].second & kAfterNil) != 0 && constants && EndsLocalNames(tokens, k);
    // A constructor's last item is read up to the `}` (a name ahead of
    // it); the source ended it with a `,`, which gives the item its line.
    // Not where the `}` ends a statement whose nils or jump have the later
    // line: what follows the constructor gives that.
    if (kind == '}' && k > 0 && tokens[k - 1].kind != ',' && tokens[k - 1].kind != ';' &&
        tokens[k - 1].kind != '{' && !fillsNils && !declaresNils && !semicolon) {
      inserts.push_back({tokens.End(tokens[k - 1]), 0, ","});
      continue;
    }
    std::size_t start = 0;
    if (EndsReturn(tokens, k, start)) continue;  // WrapReturns gives it its parentheses
    if (fillsNils || declaresNils) {
      inserts.push_back({tokens.End(tokens[k]), 0, fillsNils ? ", nil" : " = nil"});
      continue;
    }
    // A block's locals are popped before its loop's jump back or the jump
    // over an else part, both on its last token's line; where the chunk
    // has the jump on a later line, its source closed the locals in a
    // block of their own: `do ... end` around the body gives the `end`.
    if ((later[o].second & kAfterPop) != 0 && constants && endsStatement() &&
        (op == Op::JMP || op == Op::FORLOOP || op == Op::LFORLOOP)) {
      const int next = tokens[k + 1].kind;
      if (next == compiler::TK_END || next == compiler::TK_ELSE || next == compiler::TK_ELSEIF) {
        if (!shape) shape = ShapeOf(tokens);
        const std::size_t body = BodyStart(tokens, *shape, k);
        if (body <= k) {
          inserts.push_back({tokens[body].begin, 0, "do "});
          inserts.push_back({tokens.End(tokens[k]), 0, " end"});
          continue;
        }
      }
    }
    // `not x` gives its NOT (or the test that takes it in) the line of `x`;
    // the source's `x == nil` has it on the line of `==`, where the stack
    // has room for the nil it pushes.
    if (TakesNot(op) && (later[o].second & kRoomForNil) != 0 && constants) {
      const std::size_t n = NotOperand(tokens, k);
      if (n != kNoToken && !tokens[n + 1].lineStart) {
        // Without parentheses where the value stands alone: between what
        // opens a value and what ends it.
        const int before = n > 0 ? tokens[n - 1].kind : 0;
        const int next = last ? 0 : tokens[k + 1].kind;
        const bool alone = OpensValue(before) &&
            (last || next == ',' || next == ';' || Closer(next) || next == compiler::TK_AND || next == compiler::TK_OR ||
             next == compiler::TK_THEN || next == compiler::TK_DO || StartsStatement(next));
        inserts.push_back({tokens[n].begin, tokens[n + 1].begin - tokens[n].begin, alone ? "" : "("});
        inserts.push_back({tokens.End(tokens[k]), 0, alone ? " == nil" : " == nil)"});
        continue;
      }
    }
    // The first operand of an and/or is read when the `and` or `or` after
    // it is, which also gives its jump; where the chunk has the operand on
    // an earlier line, it was read at the end of an and/or before it: the
    // source's `nil or` or `1 and` in front leaves no code.
    const bool orJump = kind == compiler::TK_OR && (op == Op::JMPONT || op == Op::JMPT);
    const bool andJump = kind == compiler::TK_AND && (op == Op::JMPONF || op == Op::JMPF);
    if ((orJump || andJump) && constants && k > 0) {
      const std::size_t first = OperandStart(tokens, k - 1);
      if (first != kNoToken && first > 0) {
        const std::size_t operand = WithMinuses(tokens, first);
        const int before = operand > 0 ? tokens[operand - 1].kind : 0;
        if (OpensValue(before) && before != compiler::TK_AND && before != compiler::TK_OR) {
          inserts.push_back({tokens[operand].begin, 0, orJump ? "nil or " : "1 and "});
          continue;
        }
      }
    }
    if (blockJump) {
      if (semicolon) inserts.push_back({tokens.End(tokens[k]), 0, ";"});
      continue;
    }
    if (!parentheses) continue;
    const int next = last ? 0 : tokens[k + 1].kind;
    if (((op == Op::PUSHSTRING || op == Op::PUSHNIL) && (next == compiler::TK_STRING || next == compiler::TK_NIL)) ||
        (op == Op::CREATETABLE && next == '{')) {
      if (kind == compiler::TK_NAME || kind == ')' || kind == ']' || kind == '.' || kind == ':') continue;
      std::size_t end = k + 1;  // the operand's last token
      for (std::int64_t open = 0; end < tokens.size(); ++end) {
        if (Opening(tokens[end].kind)) ++open;
        if (Closing(tokens[end].kind)) --open;
        if (open <= 0) break;
      }
      if (end == tokens.size() || (end + 1 < tokens.size() && Suffix(compiler::TK_NAME, tokens[end + 1].kind))) continue;
      inserts.push_back({tokens[k + 1].begin, 0, "("});
      inserts.push_back({tokens.End(tokens[end]), 0, ")"});
      continue;
    }
    // Only around a whole expression: one that ends at `k`, before what
    // cannot go on with it.
    if (!EndsOperand(kind) || (!last && !StartsStatement(next) && next != ',' && next != ';' && !Closer(next) &&
                               next != compiler::TK_THEN && next != compiler::TK_DO))
      continue;
    const std::size_t first = ExpressionStart(tokens, k);
    if (first > k || first == 0) continue;
    inserts.push_back({tokens[first].begin, 0, "("});
    inserts.push_back({tokens.End(tokens[k]), 0, ")"});
  }
  if (inserts.empty()) return {};
  // What replaces a token comes after what goes in front of it.
  std::stable_sort(inserts.begin(), inserts.end(),
                   [](const Insert& x, const Insert& y) { return x.at < y.at || (x.at == y.at && x.remove < y.remove); });
  std::string out;
  out.reserve(text.size() + 2 * inserts.size());
  std::size_t from = 0;
  for (const Insert& insert : inserts) {
    if (insert.at < from) continue;  // a second replacement of the same token
    out.append(text, from, insert.at - from);
    if (insert.brokenBefore) (out += "\r\n").append(insert.indent, ' ');
    out += insert.text;
    if (insert.broken) (out += "\r\n").append(insert.indent, ' ');
    from = insert.at + insert.remove;
  }
  out.append(text, from, std::string::npos);
  return out;
}

// Whether `out` reads as the tokens of `text`: the same kinds with the same
// values in the same order, but for blanks and line breaks, the spelling of
// a string, and a `,` before a `}` that ends a part with items (the parser
// reads `{a, b,}` as `{a, b}`). Then `out` compiles to the code `text`
// compiles to, lines aside: the compiler's code follows from the tokens
// alone. False for a token the layout adds (it may change the code).
bool ReadsAs(const std::string& out, const std::string& text, const Tokens& tokens) {
  Lexer lexer(out, Lexer::Values::kStrings);
  compiler::SemInfo info;
  std::size_t k = 0;
  bool comma = false;  // the `,` in front of token `k` is read
  try {
    for (;;) {
      const int kind = lexer.Lex(info);
      if (lexer.skippedText()) return false;
      if (kind == compiler::TK_EOS) return k == tokens.size();
      if (k == tokens.size()) return false;
      const Token& t = tokens[k];
      if (t.added()) return false;
      if (kind == ',' && t.kind == '}' && !comma && k > 0 && tokens[k - 1].kind != ',' &&
          tokens[k - 1].kind != ';' && tokens[k - 1].kind != '{') {
        comma = true;
        continue;
      }
      if (kind != t.kind) return false;
      const std::string_view spelled(out.data() + lexer.tokenBegin(), lexer.tokenEnd() - lexer.tokenBegin());
      const std::string_view was(text.data() + t.begin, tokens.End(t) - t.begin);
      if (spelled != was) {
        if (kind != compiler::TK_STRING) return false;
        Lexer again(was, Lexer::Values::kStrings);
        compiler::SemInfo value;
        if (again.Lex(value) != compiler::TK_STRING || value.ts != info.ts) return false;
      }
      ++k;
      comma = false;
    }
  } catch (const compiler::CompileError&) {
    return false;
  }
}

// The main function's END has the line of the text's last token. Where
// that token must give other instructions an earlier line, a returned
// expression gets its parentheses (WrapReturns); otherwise the source went
// on with something that leaves no code, such as an empty `do end`, and a
// `;` after the last token carries END's line: the parser reads it before
// it closes the function.
void PlaceMainEnd(Tokens& tokens, std::vector<Line>& required,
                  std::vector<std::pair<std::uint32_t, Line>>& earlier, Line endLine) {
  if (endLine == 0 || tokens.empty()) return;
  const std::size_t k = tokens.size() - 1;
  Line& last = required.back();
  if (last == 0) last = endLine;
  if (last >= endLine) return;
  std::size_t start = 0;
  if (EndsReturn(tokens, k, start)) {
    if (earlier.empty() || earlier.back().first != k) earlier.emplace_back(static_cast<std::uint32_t>(k), last);
    last = endLine;
    return;
  }
  const Token& t = tokens.back();
  tokens.Add(tokens.End(t), ';');
  required.push_back(endLine);
}

}  // namespace

bool HasLineInformation(const clsTF& chunk) { return !chunk.code.empty() && LineWalker(chunk).At(0) > 0; }

std::vector<std::int64_t> InstructionLines(const clsTF& f) {
  std::vector<std::int64_t> out;
  out.reserve(f.code.size());
  LineWalker walker(f);
  for (std::size_t pc = 0; pc < f.code.size(); ++pc) {
    const std::int64_t line = walker.At(static_cast<std::int64_t>(pc));
    if (line == 0) return {};
    out.push_back(line);
  }
  return out;
}

std::string LayOutText(const clsTF& chunk, const std::string& tidy, std::int64_t firstLine, bool* proven) {
  if (proven != nullptr) *proven = false;
  if (!HasLineInformation(chunk) || tidy.empty() || firstLine < 1 || firstLine > kMaxLine) return {};
  bool matches = false;  // the text read last gives the chunk's code
  std::vector<Line> required;
  std::vector<std::pair<std::uint32_t, Line>> earlier;
  std::vector<std::pair<std::uint32_t, int>> later;
  std::vector<Lacking> lacking;
  Line endLine = 0;
  Tokens tokens;
  std::vector<LongString> longs;
  // The requirements of `text` and its tokens; false when it cannot be laid
  // out, or with `sameCode` when it gives other code than the chunk.
  auto read = [&](const std::string& text, bool sameCode) {
    required.clear();
    earlier.clear();
    later.clear();
    lacking.clear();
    tokens.clear();
    longs.clear();
    if (!Requirements(chunk, text, sameCode, required, earlier, later, lacking, endLine, matches)) return false;
    // The last token decides a line, so the requirements count nearly all
    // of them: room for the tokens at once, instead of copies as they grow.
    tokens.reserve(required.size() + 8);
    return ReadTokens(text, tokens, longs) && !tokens.empty() &&
           Fit(tokens.size(), firstLine, required, earlier, lacking, endLine);
  };
  if (!read(tidy, false)) return {};
  // With the tokens added the text is read once more, and kept where it
  // gives the chunk's code; else the tidy text is read again (a failed
  // read leaves nothing of it) and given the tests of constants and the
  // `;`, then the `;` alone (they leave no code), else it stays as it is.
  std::string added = AddTokens(tidy, tokens, required, earlier, later, lacking, true, true);
  if (!added.empty() && !read(added, true)) {
    added.clear();
    if (!read(tidy, false)) return {};
    if (!lacking.empty()) {
      added = AddTokens(tidy, tokens, required, earlier, later, lacking, false, true);
      if (!added.empty() && !read(added, true)) {
        added.clear();
        if (!read(tidy, false)) return {};
      }
    }
    if (added.empty()) {
      added = AddTokens(tidy, tokens, required, earlier, later, lacking, false, false);
      if (!added.empty() && !read(added, false)) {
        added.clear();
        if (!read(tidy, false)) return {};
      }
    }
  }
  const std::string& text = added.empty() ? tidy : added;
  PlaceMainEnd(tokens, required, earlier, endLine);
  WrapReturns(tokens, required, earlier);
  Layout layout(text, tokens, longs, firstLine);
  layout.Place(std::move(required));
  std::string laid = layout.Render();
  // Where the lines took no change, the laid-out text is the one just
  // compiled; where only blanks and line breaks moved, it reads as it; only
  // other changes are read again.
  if (proven != nullptr) {
    const auto span = [&tokens](std::size_t k) {
      const Token& t = tokens[k];
      return std::pair<std::size_t, std::size_t>(t.begin, t.added() ? t.begin : tokens.End(t));
    };
    *proven = matches &&
              (laid == text || SpacedAlike(laid, text, tokens.size(), span) || ReadsAs(laid, text, tokens));
  }
  return laid;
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
    LineWalker want(e), have(a);
    for (std::size_t pc = 0; pc < e.code.size(); ++pc) {
      const auto at = static_cast<std::int64_t>(pc);
      const std::int64_t w = want.At(at);
      const std::int64_t h = have.At(at) + shift;
      if (w == 0) return true;  // no lines to compare
      if (h != w) {
        difference = path + ": instruction " + std::to_string(pc + 1) + " is on line " + std::to_string(h) +
                     ", not " + std::to_string(w);
        return false;
      }
    }
    // The compiler also notes the line of an instruction it then drops (the
    // test of a constant): every instruction on its line can still come with
    // other entries, so a file compiled again is the same only with the same
    // entries. They are only comparable where the text starts on line 1.
    if (shift == 0) {
      for (std::size_t i = 0; i < std::max(e.lines.size(), a.lines.size()); ++i) {
        if (i < e.lines.size() && i < a.lines.size() && e.lines[i].lOP == a.lines[i].lOP) continue;
        difference = path + ": the line table differs from entry " + std::to_string(i + 1) + " on (" +
                     std::to_string(a.lines.size()) + " entries, not " + std::to_string(e.lines.size()) + ")";
        return false;
      }
    }
    return true;
  });
  return difference;
}

}  // namespace tavik
