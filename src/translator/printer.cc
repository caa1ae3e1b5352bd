#include "translator/printer.h"

#include <algorithm>
#include <memory>

#include "chunk/debug_listing.h"
#include "chunk/literals.h"
#include "translator/translator.h"

namespace tavik {
namespace {

constexpr int kIndentWidth = 4;
// Deeper blocks are written at this depth: the text stays readable and its
// size does not grow with the square of the nesting.
constexpr int kMaxIndentLevel = 50;
constexpr int kMaxPrintDepth = 1000000;
constexpr std::size_t kInlineTableWidth = 100;

// Binding strength of operators on their left and right, as the Lua 4.0
// parser reads them; atoms bind tighter than any operator.
struct Priority {
  int left, right;
};
constexpr int kAtomPriority = 10;

Priority BinaryPriority(BinOpr op) { return {OperatorInfo(op).left, OperatorInfo(op).right}; }

bool IsPrefix(const Expr& e) {
  return e.kind == ExprKind::kGlobal || e.kind == ExprKind::kLocal || e.kind == ExprKind::kUpvalue ||
         e.kind == ExprKind::kIndex || e.kind == ExprKind::kCall;
}

// The last source line a statement takes: the `end` of a block has no
// instruction of its own, and usually stands on the line after its body.
std::int64_t LastSourceLine(const Stmt& s) {
  const bool end = s.kind == StmtKind::kIf || s.kind == StmtKind::kWhile || s.kind == StmtKind::kNumericFor ||
                   s.kind == StmtKind::kGenericFor || s.kind == StmtKind::kDo;
  return s.lastLine > 0 && end ? s.lastLine + 1 : s.lastLine;
}

bool IsFunctionValue(const Stmt& s) {
  return (s.kind == StmtKind::kAssign || s.kind == StmtKind::kLocal) && s.values.size() == 1 &&
         s.values[0]->kind == ExprKind::kFunction;
}

// A name as the text may hold it: chunk bytes that are no Lua name are
// written as one, so that the text still compiles.
void AppendName(const std::string& name, std::string& out) {
  if (IsLuaName(name)) {
    out += name;
    return;
  }
  out += '_';
  const std::size_t from = out.size() - 1;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      out += static_cast<char>(c);
    } else {
      static const char* const kHex = "0123456789abcdef";
      out += 'x';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    if (out.size() - from > 200) break;
  }
}

std::string NameText(const std::string& name) {
  std::string out;
  AppendName(name, out);
  return out;
}

// A line's indentation at nesting `level`, the start of the line's text.
std::string LineStart(int level) {
  return std::string(static_cast<std::size_t>(std::clamp(level, 0, kMaxIndentLevel) * kIndentWidth), ' ');
}

// The bodies of function values in texts not yet written. An expression
// that holds a function's body holds a line that only names it (a byte
// no expression text has, then its number), so that a function nested n
// deep is not copied into the text of each of the n functions around it;
// the printer of the main body writes the lines in its place.
class HeldBodies {
 public:
  // Appends the line that names the body to `out`.
  void Hold(std::vector<std::string> lines, std::string& out) {
    bodies_.push_back(std::move(lines));
    out += kMark;
    out += std::to_string(bodies_.size() - 1);
  }

  // The body a line names, or nullptr when it is a line of text.
  std::vector<std::string>* Named(const std::string& line) {
    if (line.empty() || line[0] != kMark[0]) return nullptr;
    std::size_t n = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i] < '0' || line[i] > '9') return nullptr;
      n = n * 10 + static_cast<std::size_t>(line[i] - '0');
      if (n >= bodies_.size()) return nullptr;
    }
    return line.size() > 1 ? &bodies_[n] : nullptr;
  }

  // Once the texts that name them are written.
  void Clear() { bodies_.clear(); }

 private:
  static constexpr const char* kMark = "\x01";
  std::vector<std::vector<std::string>> bodies_;
};

// A table that is the one value of a statement whose text before it is
// `head`: once it is sure to span lines, its lines are written as they are
// made, so that a large table's text is never held whole.
struct SpilledTable {
  const std::string& head;
  bool started = false;  ///< the statement's first line is written
  bool done = false;     ///< the whole statement is written
};

class Printer {
 public:
  /// A printer whose lines are the text, with the bodies written in place,
  /// when `writes` is set; else one whose lines may name held bodies.
  Printer(std::vector<std::string>& out, const StackLimit& stack, HeldBodies& held, bool writes)
      : out_(out), stack_(stack), held_(held), writes_(writes) {}

  /// Each line goes to `sink` as soon as it is made instead of into the
  /// lines, so that not even one long statement's text is kept as lines.
  void SendTo(const std::function<void(std::string&)>& sink) { sink_ = sink ? &sink : nullptr; }

  /// Gives up as soon as the text is sure to take more than one line:
  /// `spans()` says so, and the text made is then of no use.
  void OneLine() { oneLine_ = true; }
  bool spans() const { return spans_; }

  void Body(const FunctionAst& fn, int level) {
    if (!fn.note.empty()) Line(level, fn.note);
    BlockLines(fn.body, level);
    Debug(fn.debugEnd);
    for (const std::string& line : fn.stopped) Line(level, line);
  }

  std::string Expression(const Expr& e, int level) {
    std::string text;
    Write(e, level, text);
    return text;
  }

  // The text of `e` appended to `out`.
  void Write(const Expr& e, int level, std::string& out) {
    Guard guard(depth_, stack_);
    switch (e.kind) {
      case ExprKind::kNil:
        out += "nil";
        return;
      case ExprKind::kNumber:
        out += e.text;
        return;
      case ExprKind::kString:
        AppendQuoted(e.text, out);
        return;
      case ExprKind::kLocal:
      case ExprKind::kGlobal:
        AppendName(e.text, out);
        return;
      case ExprKind::kUpvalue:
        out += '%';
        AppendName(e.text, out);
        return;
      case ExprKind::kIndex:
      case ExprKind::kCall:
        Chain(e, level, out);
        return;
      case ExprKind::kBinary:
        BinaryText(e, level, out);
        return;
      case ExprKind::kConcat:
        for (std::size_t i = 0; i < e.operands.size(); ++i) {
          const bool last = i + 1 == e.operands.size();
          if (i > 0) out += " .. ";
          const Expr& o = *e.operands[i];
          if (o.kind == ExprKind::kConcat) {
            out += '(';
            Write(o, level, out);
            out += ')';
          } else {
            Operand(o, !last, BinaryPriority(BinOpr::CONCAT), level, out);
          }
        }
        return;
      case ExprKind::kUnary: {
        const Expr& o = *e.operands[0];
        const bool parens = PriorityOf(o) < kUnaryPriority;
        const bool minus = e.unOp != UnOpr::NOT;
        out += minus ? "-" : "not ";
        const std::size_t at = out.size();
        if (parens) out += '(';
        Write(o, level, out);
        if (parens) out += ')';
        // "--" would begin a comment.
        if (minus && out.size() > at && out[at] == '-') out.insert(at, 1, ' ');
        return;
      }
      case ExprKind::kTable:
        Table(e, level, out);
        return;
      case ExprKind::kFunction:
        Function(*e.function, level, Params(*e.function, 0), {}, out);
        return;
      case ExprKind::kText:
        out += e.text;
        return;
    }
  }

  // One statement of a body written piece by piece, with the spacing
  // BlockLines gives a whole block.
  void NextStatement(const Stmt& s, bool first, bool previousSpaced, std::int64_t previousLastLine) {
    const bool spaced = IsFunctionValue(s) && Multiline(s);
    const bool gap = !first && s.line > 0 && previousLastLine > 0 && s.line > previousLastLine + 1;
    if (!first && previousSpaced && !lastBlank_) Blank();
    if ((spaced || gap) && !first && !lastBlank_) Blank();
    Statement(s, 0);
    lastBlank_ = false;
  }
  static bool Spaced(const Stmt& s) { return IsFunctionValue(s) && Multiline(s); }
  void Note(const std::string& text) { Line(0, text); }
  void DebugLines(const DebugComments& lines) { Debug(lines); }

  void BlockLines(const Block& block, int level) {
    Guard guard(depth_, stack_);
    for (std::size_t i = 0; i < block.size(); ++i) {
      const Stmt& s = *block[i];
      const bool spaced = IsFunctionValue(s) && Multiline(s);
      // Lines the source left empty between statements stay empty.
      const std::int64_t previous = i > 0 ? LastSourceLine(*block[i - 1]) : 0;
      const bool gap = s.line > 0 && previous > 0 && s.line > previous + 1;
      if ((spaced || gap) && i > 0 && !lastBlank_) Blank();
      Statement(s, level);
      lastBlank_ = false;
      if (spaced && i + 1 < block.size()) Blank();
    }
  }

 private:
  struct Guard {
    Guard(int& d, const StackLimit& stack) : depth(d) {
      if (++depth > kMaxPrintDepth || stack.Exhausted()) {
        --depth;
        throw TranslateError("the text is nested too deeply to be written");
      }
    }
    ~Guard() { --depth; }
    int& depth;
  };

  static bool Multiline(const Stmt& s) {
    const FunctionAst& fn = *s.values[0]->function;
    return !fn.body.empty() || !fn.debugEnd.empty() || !fn.note.empty() || !fn.stopped.empty();
  }

  void Put(std::string line) {
    if (sink_ != nullptr) {
      (*sink_)(line);
    } else {
      out_.push_back(std::move(line));
    }
  }

  void Blank() {
    Put({});
    lastBlank_ = true;
  }

  void Line(int level, const std::string& text) {
    // The first line gets the indentation, made in place.
    const std::size_t nl = text.find('\n');
    const std::size_t indent = static_cast<std::size_t>(std::clamp(level, 0, kMaxIndentLevel) * kIndentWidth);
    std::string first;
    first.reserve(indent + (nl == std::string::npos ? text.size() : nl));
    first.append(indent, ' ');
    first.append(text, 0, nl);
    Put(std::move(first));
    Rest(text, nl);
  }

  // A line made from LineStart on: as Line writes it, without copying it
  // where it is one line.
  void Finish(std::string made) {
    const std::size_t nl = made.find('\n');
    if (nl == std::string::npos) {
      Put(std::move(made));
      lastBlank_ = false;
      return;
    }
    Put(made.substr(0, nl));
    Rest(made, nl);
  }

  void Word(int level, const char* word) {
    std::string made = LineStart(level);
    made += word;
    Put(std::move(made));
    lastBlank_ = false;
  }

  // The lines of `text` after the one that ends at `nl`.
  void Rest(const std::string& text, std::size_t nl) {
    while (nl != std::string::npos) {
      const std::size_t begin = nl + 1;
      nl = text.find('\n', begin);
      std::string piece = text.substr(begin, nl == std::string::npos ? std::string::npos : nl - begin);
      if (std::vector<std::string>* body = writes_ ? held_.Named(piece) : nullptr) {
        WriteBody(*body);
      } else {
        Put(std::move(piece));
      }
    }
    lastBlank_ = false;
  }

  // A statement's text written as it is made: its complete lines (all of
  // it with `all`), as Line writes them, the statement's first with its
  // indentation; what is left is the line still being made.
  void Spill(std::string& text, int level, bool& started, bool all) {
    std::size_t begin = 0;
    for (;;) {
      const std::size_t nl = text.find('\n', begin);
      if (nl == std::string::npos && !all) break;
      const std::size_t end = nl == std::string::npos ? text.size() : nl;
      if (!started) {
        const std::size_t indent = static_cast<std::size_t>(std::clamp(level, 0, kMaxIndentLevel) * kIndentWidth);
        std::string first;
        first.reserve(indent + end - begin);
        first.append(indent, ' ');
        first.append(text, begin, end - begin);
        Put(std::move(first));
        started = true;
      } else {
        std::string piece = text.substr(begin, end - begin);
        if (std::vector<std::string>* body = writes_ ? held_.Named(piece) : nullptr) {
          WriteBody(*body);
        } else {
          Put(std::move(piece));
        }
      }
      if (nl == std::string::npos) {
        begin = text.size();
        break;
      }
      begin = nl + 1;
    }
    text.erase(0, begin);
    lastBlank_ = false;
  }

  // A held body's lines, and those of the bodies they name, in their
  // place; each line is moved once.
  void WriteBody(std::vector<std::string>& body) {
    std::vector<std::pair<std::vector<std::string>*, std::size_t>> open{{&body, 0}};
    while (!open.empty()) {
      auto& [lines, next] = open.back();
      if (next == lines->size()) {
        std::vector<std::string>().swap(*lines);
        open.pop_back();
        continue;
      }
      std::string& line = (*lines)[next++];
      if (std::vector<std::string>* inner = held_.Named(line)) {
        open.emplace_back(inner, 0);
      } else {
        Put(std::move(line));
      }
    }
  }

  void Debug(const DebugComments& comments) {
    comments.ForEach([&](const DebugComments::Line& l) {
      DebugState s;
      s.lPC = l.pc + 1;
      s.lLine = l.line;
      s.iTop = l.top;
      Put(DebugComment(*comments.function, s));
    });
  }

  static int PriorityOf(const Expr& e) {
    switch (e.kind) {
      case ExprKind::kBinary:
        return BinaryPriority(e.binOp).left;
      case ExprKind::kConcat:
        return BinaryPriority(BinOpr::CONCAT).left;
      case ExprKind::kUnary:
        return kUnaryPriority;
      case ExprKind::kNumber:
        return !e.text.empty() && e.text.front() == '-' ? kUnaryPriority : kAtomPriority;
      default:
        return kAtomPriority;
    }
  }

  static bool NeedsParens(const Expr& e, bool left, Priority parent) {
    if (e.kind == ExprKind::kBinary || e.kind == ExprKind::kConcat) {
      const Priority p = e.kind == ExprKind::kBinary ? BinaryPriority(e.binOp) : BinaryPriority(BinOpr::CONCAT);
      return left ? parent.left > p.right : p.left <= parent.right;
    }
    if (PriorityOf(e) == kUnaryPriority) return left && parent.left > kUnaryPriority;
    return false;
  }

  void Operand(const Expr& e, bool left, Priority parent, int level, std::string& out) {
    const bool parens = NeedsParens(e, left, parent);
    if (parens) out += '(';
    Write(e, level, out);
    if (parens) out += ')';
  }

  void BinaryText(const Expr& e, int level, std::string& out) {
    // A chain a + b + c + ... walks down its left side without recursion.
    std::vector<const Expr*> spine{&e};
    while (true) {
      const Expr* l = spine.back()->operands[0];
      if (l->kind != ExprKind::kBinary || NeedsParens(*l, true, BinaryPriority(spine.back()->binOp))) break;
      spine.push_back(l);
    }
    const Expr& innermost = *spine.back();
    Operand(*innermost.operands[0], true, BinaryPriority(innermost.binOp), level, out);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      out += ' ';
      out += OperatorInfo((*it)->binOp).text;
      out += ' ';
      Operand(*(*it)->operands[1], false, BinaryPriority((*it)->binOp), level, out);
    }
  }

  void KeyText(const Expr& key, int level, std::string& out) {
    if (key.kind == ExprKind::kString && IsLuaName(key.text)) {
      out += '.';
      out += key.text;
      return;
    }
    out += '[';
    Write(key, level, out);
    out += ']';
  }

  void Arguments(const Expr& call, std::size_t from, int level, std::string& out) {
    out += '(';
    for (std::size_t i = from; i < call.operands.size(); ++i) {
      if (i > from) out += ", ";
      Write(*call.operands[i], level, out);
    }
    out += ')';
  }

  // t.a.b[c](x):m(y) and the like, from the innermost object outwards.
  void Chain(const Expr& e, int level, std::string& out) {
    std::vector<const Expr*> links{&e};
    while (links.back()->kind == ExprKind::kIndex || links.back()->kind == ExprKind::kCall) {
      const Expr* inner = links.back()->operands[0];
      if (inner->kind != ExprKind::kIndex && inner->kind != ExprKind::kCall) break;
      links.push_back(inner);
    }
    const Expr& object = *links.back()->operands[0];
    const bool parens = !IsPrefix(object);
    if (parens) out += '(';
    Write(object, level, out);
    if (parens) out += ')';
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
      const Expr& link = **it;
      if (link.kind == ExprKind::kIndex) {
        KeyText(*link.operands[1], level, out);
      } else if (link.method) {
        out += ':';
        if (link.methodName) AppendName(*link.methodName, out);
        else AppendName(std::string(), out);
        Arguments(link, 1, level, out);
      } else {
        Arguments(link, 1, level, out);
      }
    }
  }

  void AppendField(const std::pair<Expr*, Expr*>& field, int level, std::string& out) {
    const Expr& key = *field.first;
    if (key.kind == ExprKind::kString && IsLuaName(key.text)) {
      out += key.text;
    } else {
      out += '[';
      Write(key, level, out);
      out += ']';
    }
    out += " = ";
    Write(*field.second, level, out);
  }

  std::string FieldText(const std::pair<Expr*, Expr*>& field, int level) {
    std::string text;
    AppendField(field, level, text);
    return text;
  }

  void Table(const Expr& e, int level, std::string& out) {
    if (oneLine_ && e.table->spansLines) spans_ = true;
    if (spans_) return;
    if (!e.table->fieldsFirst) {
      ListFirstTable(e, level, out);
      return;
    }
    std::vector<std::string> list, fields;
    std::size_t made = 2;  // the width so far, for a printer of one line
    auto fits = [&](const std::string& item) {
      made += item.size() + 2;
      spans_ = spans_ || (oneLine_ && (made > kInlineTableWidth || item.find('\n') != std::string::npos));
      return !spans_;
    };
    for (const Expr* item : e.table->items)
      if (!fits(list.emplace_back(Expression(*item, level + 1)))) return;
    for (const auto& field : e.table->fields)
      if (!fits(fields.emplace_back(FieldText(field, level + 1)))) return;
    if (list.empty() && fields.empty()) {
      out += "{}";
      return;
    }
    const std::vector<std::string>& firstPart = e.table->fieldsFirst ? fields : list;
    const std::vector<std::string>& secondPart = e.table->fieldsFirst ? list : fields;
    // Short tables stay on one line.
    std::size_t width = 2;
    bool breaks = false;
    for (const auto* part : {&firstPart, &secondPart})
      for (const std::string& s : *part) {
        width += s.size() + 2;
        breaks = breaks || s.find('\n') != std::string::npos;
      }
    if (!breaks && width <= kInlineTableWidth) {
      out += '{';
      for (std::size_t i = 0; i < firstPart.size(); ++i) {
        if (i) out += ", ";
        out += firstPart[i];
      }
      if (!firstPart.empty() && !secondPart.empty()) out += "; ";
      for (std::size_t i = 0; i < secondPart.size(); ++i) {
        if (i) out += ", ";
        out += secondPart[i];
      }
      out += '}';
      return;
    }
    out += '{';
    const std::string inner = Indentation(level + 1);
    for (std::size_t i = 0; i < firstPart.size(); ++i) {
      out += '\n';
      out += inner;
      out += firstPart[i];
      if (i + 1 < firstPart.size()) out += ',';
    }
    if (!firstPart.empty() && !secondPart.empty()) out += ';';
    for (std::size_t i = 0; i < secondPart.size(); ++i) {
      out += '\n';
      out += inner;
      out += secondPart[i];
      if (i + 1 < secondPart.size()) out += ',';
    }
    out += '\n';
    out.append(static_cast<std::size_t>(std::clamp(level, 0, kMaxIndentLevel) * kIndentWidth), ' ');
    out += '}';
  }

  // The same for a table whose list part comes first, as its items are
  // written: once it is sure not to fit on one line, each item goes into
  // the text as soon as it is made, so that a large table's items are not
  // all held apart from it first.
  // The text goes into `text`, which is empty with a `spill`.
  void ListFirstTable(const Expr& e, int level, std::string& text, SpilledTable* spill = nullptr) {
    const TableParts& parts = *e.table;
    if (parts.items.empty() && parts.fields.empty()) {
      text += "{}";
      return;
    }
    // While the table may still fit on one line, its items are written
    // there, in the one-line form; `ends` holds where each of them ends.
    const std::size_t brace = text.size();
    std::vector<std::size_t> ends;
    std::size_t width = 2;
    bool broken = false;
    text += '{';
    const std::string inner = Indentation(level + 1);
    std::size_t written = 0;  // items written on lines of their own
    auto startLine = [&](bool firstField) {
      if (spill != nullptr && written == 0) text.insert(0, spill->head);
      if (firstField && !parts.items.empty()) {
        text += ';';
      } else if (written > 0) {
        text += ',';
      }
      text += '\n';
      text += inner;
    };
    auto wrote = [&] {
      ++written;
      if (spill != nullptr) Spill(text, level, spill->started, false);
    };
    // The item just written from `start` on, in the one-line form: once the
    // table is sure not to fit, the items so far go on lines of their own.
    auto added = [&](std::size_t start) {
      const std::size_t size = text.size() - start;
      width += size + 2;
      broken = width > kInlineTableWidth || text.find('\n', start) != std::string::npos;
      if (broken && oneLine_) spans_ = true;
      if (spans_) return;
      ends.push_back(text.size());
      if (!broken) return;
      std::vector<std::string> items;
      std::size_t from = brace + 1;
      for (std::size_t i = 0; i < ends.size(); ++i) {
        if (i > 0) from += 2;  // ", " or "; "
        items.push_back(text.substr(from, ends[i] - from));
        from = ends[i];
      }
      text.resize(brace + 1);
      const std::size_t listed = std::min(parts.items.size(), items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        startLine(i == listed);
        text += items[i];
        wrote();
      }
    };
    for (std::size_t i = 0; i < parts.items.size() && !spans_; ++i) {
      const Expr& item = *parts.items[i];
      if (broken) {
        startLine(false);
        Write(item, level + 1, text);
        wrote();
      } else {
        if (i > 0) text += ", ";
        const std::size_t start = text.size();
        Write(item, level + 1, text);
        added(start);
      }
    }
    for (std::size_t i = 0; i < parts.fields.size() && !spans_; ++i) {
      if (broken) {
        startLine(i == 0);
        AppendField(parts.fields[i], level + 1, text);
        wrote();
      } else {
        if (i > 0 || !parts.items.empty()) text += i == 0 ? "; " : ", ";
        const std::size_t start = text.size();
        AppendField(parts.fields[i], level + 1, text);
        added(start);
      }
    }
    if (spans_) return;
    if (broken) {
      text += '\n';
      text.append(static_cast<std::size_t>(std::clamp(level, 0, kMaxIndentLevel) * kIndentWidth), ' ');
      text += '}';
      if (spill != nullptr) {
        Spill(text, level, spill->started, true);
        spill->done = true;
      }
      return;
    }
    text += '}';
  }

  static std::string Params(const FunctionAst& fn, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < fn.params.size(); ++i) {
      if (i > from) text += ", ";
      text += NameText(fn.params[i]);
    }
    if (fn.vararg) text += text.empty() ? "..." : ", ...";
    return text;
  }

  // "function" + `name` + "(params)", the body one level deeper, "end".
  void Function(const FunctionAst& fn, int level, const std::string& params, const std::string& name,
                std::string& out) {
    out += "function";
    out += name;
    out += '(';
    out += params;
    out += ')';
    if (fn.body.empty() && fn.debugEnd.empty() && fn.note.empty() && fn.stopped.empty()) {
      out += " end";
      return;
    }
    if (oneLine_) {
      spans_ = true;
      return;
    }
    std::vector<std::string> body;
    Printer inner(body, stack_, held_, false);
    inner.depth_ = depth_;
    inner.Body(fn, level + 1);
    out += '\n';
    held_.Hold(std::move(body), out);
    out += '\n';
    out.append(static_cast<std::size_t>(std::clamp(level, 0, kMaxIndentLevel) * kIndentWidth), ' ');
    out += "end";
  }

  void Values(const std::vector<Expr*>& values, int level, std::string& out) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out += ", ";
      Write(*values[i], level, out);
    }
  }

  // Nils that only fill targets without a value are left out:
  // `local a, b = 1` is `local a, b = 1, nil`. A nil after a call stays,
  // since the call would give that value instead.
  static std::vector<Expr*> Trimmed(const std::vector<Expr*>& values, std::size_t targets, std::size_t keep) {
    std::vector<Expr*> out = values;
    if (out.size() > targets) return out;
    while (out.size() > keep && out.back()->kind == ExprKind::kNil &&
           (out.size() == 1 || out[out.size() - 2]->kind != ExprKind::kCall))
      out.pop_back();
    return out;
  }

  // `function name(...)`, `function t.f(...)` and `function t:m(...)`
  // where the assignment allows it.
  bool FunctionStatement(const Stmt& s, int level) {
    if (s.kind != StmtKind::kAssign || s.targets.size() != 1 || !IsFunctionValue(s)) return false;
    const Expr& target = *s.targets[0];
    const FunctionAst& fn = *s.values[0]->function;
    std::string name;
    std::size_t from = 0;
    if ((target.kind == ExprKind::kGlobal || target.kind == ExprKind::kLocal) && IsLuaName(target.text)) {
      name = target.text;
    } else if (target.kind == ExprKind::kIndex) {
      const Expr& object = *target.operands[0];
      const Expr& key = *target.operands[1];
      if ((object.kind != ExprKind::kGlobal && object.kind != ExprKind::kLocal) || !IsLuaName(object.text) ||
          key.kind != ExprKind::kString || !IsLuaName(key.text))
        return false;
      if (!fn.params.empty() && fn.params[0] == "self") {
        name = object.text + ":" + key.text;
        from = 1;
      } else {
        name = object.text + "." + key.text;
      }
    } else {
      return false;
    }
    std::string made = LineStart(level);
    if (fn.body.empty() && fn.debugEnd.empty() && fn.note.empty() && fn.stopped.empty()) {
      Function(fn, level, Params(fn, from), " " + name, made);
      Finish(std::move(made));
      return true;
    }
    // The body goes on line by line, as the main body does, rather than
    // being held for the text that names it: a function of a megabyte of
    // text holds none of it.
    made += "function ";
    made += name;
    made += '(';
    made += Params(fn, from);
    made += ')';
    Finish(std::move(made));
    Body(fn, level + 1);
    Word(level, "end");
    return true;
  }

  // A block statement: its first line, its body one level deeper, its
  // closing comments and its last line.
  // Both lines are made from LineStart on.
  void Loop(const Stmt& s, int level, std::string head, std::string tail) {
    Finish(std::move(head));
    BlockLines(s.body, level + 1);
    Debug(s.debugEnd);
    Finish(std::move(tail));
  }

  // Whether `values` is one table whose list part comes first: its
  // statement is written by StatementWithTable.
  static bool OneTable(const std::vector<Expr*>& values) {
    return values.size() == 1 && values[0]->kind == ExprKind::kTable && !values[0]->table->fieldsFirst;
  }

  // The statement whose text before its one value, a table, is `head`:
  // where the table spans lines, written as it is made.
  void StatementWithTable(const Expr& table, const std::string& head, int level) {
    Guard guard(depth_, stack_);
    SpilledTable spill{head};
    std::string made;
    ListFirstTable(table, level, made, &spill);
    if (spill.done) return;
    made.insert(0, head);
    Line(level, made);
  }

  void Statement(const Stmt& s, int level) {
    Guard guard(depth_, stack_);
    Debug(s.debug);
    std::string made = LineStart(level);
    const std::size_t indent = made.size();
    switch (s.kind) {
      case StmtKind::kLocal: {
        made += "local ";
        for (std::size_t i = 0; i < s.names.size(); ++i) {
          if (i) made += ", ";
          AppendName(s.names[i], made);
        }
        const std::vector<Expr*> values = Trimmed(s.values, s.names.size(), 0);
        if (OneTable(values)) {
          made += " = ";
          StatementWithTable(*values[0], made.substr(indent), level);
          break;
        }
        if (!values.empty()) {
          made += " = ";
          Values(values, level, made);
        }
        Finish(std::move(made));
        break;
      }
      case StmtKind::kAssign: {
        if (FunctionStatement(s, level)) break;
        Values(s.targets, level, made);
        made += " = ";
        const std::vector<Expr*> values = Trimmed(s.values, s.targets.size(), 1);
        if (OneTable(values)) {
          StatementWithTable(*values[0], made.substr(indent), level);
          break;
        }
        Values(values, level, made);
        Finish(std::move(made));
        break;
      }
      case StmtKind::kCall:
        Write(*s.values[0], level, made);
        Finish(std::move(made));
        break;
      case StmtKind::kReturn:
        made += "return";
        if (!s.values.empty()) {
          made += ' ';
          Values(s.values, level, made);
        }
        Finish(std::move(made));
        break;
      case StmtKind::kBreak:
        Word(level, "break");
        break;
      case StmtKind::kIf: {
        const Stmt* part = &s;
        made += "if ";
        Write(*s.cond, level, made);
        made += " then";
        Finish(std::move(made));
        while (true) {
          BlockLines(part->body, level + 1);
          // else with nothing but an if in it is the same code as elseif.
          if (part->hasElse && part->elseBody.size() == 1 && part->elseBody[0]->kind == StmtKind::kIf) {
            Debug(part->debugElse);
            part = part->elseBody[0];
            Debug(part->debug);
            std::string line = LineStart(level);
            line += "elseif ";
            Write(*part->cond, level, line);
            line += " then";
            Finish(std::move(line));
            continue;
          }
          if (part->hasElse) {
            Debug(part->debugElse);
            Word(level, "else");
            BlockLines(part->elseBody, level + 1);
          }
          break;
        }
        // Each part of a chain keeps its own closing comments.
        std::vector<const Stmt*> chain{&s};
        while (chain.back() != part) chain.push_back(chain.back()->elseBody[0]);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) Debug((*it)->debugEnd);
        Word(level, "end");
        break;
      }
      case StmtKind::kWhile:
        made += "while ";
        Write(*s.cond, level, made);
        made += " do";
        Loop(s, level, std::move(made), End(level));
        break;
      case StmtKind::kRepeat: {
        made += "repeat";
        // A loop whose translation stopped inside it has no test yet.
        std::string tail = LineStart(level);
        tail += "until ";
        if (s.cond) {
          Write(*s.cond, level, tail);
        } else {
          tail += "nil";
        }
        Loop(s, level, std::move(made), std::move(tail));
        break;
      }
      case StmtKind::kNumericFor:
        made += "for ";
        AppendName(s.names[0], made);
        made += " = ";
        Values(s.values, level, made);
        made += " do";
        Loop(s, level, std::move(made), End(level));
        break;
      case StmtKind::kGenericFor:
        made += "for ";
        AppendName(s.names[0], made);
        made += ", ";
        AppendName(s.names[1], made);
        made += " in ";
        Write(*s.values[0], level, made);
        made += " do";
        Loop(s, level, std::move(made), End(level));
        break;
      case StmtKind::kDo:
        made += "do";
        Loop(s, level, std::move(made), End(level));
        break;
    }
  }

  static std::string End(int level) {
    std::string made = LineStart(level);
    made += "end";
    return made;
  }

  std::vector<std::string>& out_;
  const std::function<void(std::string&)>* sink_ = nullptr;
  const StackLimit& stack_;
  HeldBodies& held_;
  const bool writes_;
  int depth_ = 0;
  bool lastBlank_ = true;
  bool oneLine_ = false;
  bool spans_ = false;  ///< a printer of one line met what takes more
};

}  // namespace

std::string Indentation(int level) {
  return std::string(static_cast<std::size_t>(std::clamp(level, 0, kMaxIndentLevel) * kIndentWidth), ' ');
}

std::string LineText(const Expr& e, const StackLimit& stack) {
  std::vector<std::string> lines;
  HeldBodies held;
  Printer printer(lines, stack, held, false);
  printer.OneLine();
  try {
    std::string text = printer.Expression(e, 0);
    if (!printer.spans() && text.find('\n') == std::string::npos) return text;
  } catch (const TranslateError&) {
  }
  return {};
}

struct BodyWriter::Impl {
  Impl(const StackLimit& stack, std::vector<std::string>& out, const std::function<void(std::string&)>& to)
      : lines(out), sink(to), printer(lines, stack, held, true) {
    printer.SendTo(sink);
  }

  std::vector<std::string>& lines;
  const std::function<void(std::string&)>& sink;
  HeldBodies held;
  Printer printer;
  bool first = true;
  bool previousSpaced = false;
  std::int64_t previousLastLine = 0;
};

BodyWriter::BodyWriter(const StackLimit& stack, std::vector<std::string>& lines,
                       const std::function<void(std::string&)>& sink)
    : impl_(std::make_unique<Impl>(stack, lines, sink)) {}
BodyWriter::~BodyWriter() = default;

void BodyWriter::Note(const std::string& text) {
  impl_->printer.Note(text);
}

void BodyWriter::Statement(const Stmt& s) {
  impl_->printer.NextStatement(s, impl_->first, impl_->previousSpaced, impl_->previousLastLine);
  impl_->held.Clear();
  impl_->first = false;
  impl_->previousSpaced = Printer::Spaced(s);
  impl_->previousLastLine = LastSourceLine(s);
}

void BodyWriter::End(const DebugComments& debugEnd) {
  impl_->printer.DebugLines(debugEnd);
}

}  // namespace tavik
