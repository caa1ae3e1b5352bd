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
std::string NameText(const std::string& name) {
  if (IsLuaName(name)) return name;
  std::string out = "_";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      out += static_cast<char>(c);
    } else {
      static const char* const kHex = "0123456789abcdef";
      out += 'x';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    if (out.size() > 200) break;
  }
  return out;
}

// The bodies of function values in texts not yet written. An expression
// that holds a function's body holds a line that only names it (a byte
// no expression text has, then its number), so that a function nested n
// deep is not copied into the text of each of the n functions around it;
// the printer of the main body writes the lines in its place.
class HeldBodies {
 public:
  std::string Hold(std::vector<std::string> lines) {
    bodies_.push_back(std::move(lines));
    return kMark + std::to_string(bodies_.size() - 1);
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
    Guard guard(depth_, stack_);
    switch (e.kind) {
      case ExprKind::kNil:
        return "nil";
      case ExprKind::kNumber:
        return e.text;
      case ExprKind::kString:
        return QuoteString(e.text);
      case ExprKind::kLocal:
      case ExprKind::kGlobal:
        return NameText(e.text);
      case ExprKind::kUpvalue:
        return "%" + NameText(e.text);
      case ExprKind::kIndex:
      case ExprKind::kCall:
        return Chain(e, level);
      case ExprKind::kBinary:
        return BinaryText(e, level);
      case ExprKind::kConcat: {
        std::string text;
        for (std::size_t i = 0; i < e.operands.size(); ++i) {
          const bool last = i + 1 == e.operands.size();
          if (i > 0) text += " .. ";
          const Expr& o = *e.operands[i];
          text += o.kind == ExprKind::kConcat ? "(" + Expression(o, level) + ")"
                                              : Operand(o, !last, BinaryPriority(BinOpr::CONCAT), level);
        }
        return text;
      }
      case ExprKind::kUnary: {
        const Expr& o = *e.operands[0];
        std::string inner = Expression(o, level);
        const int p = PriorityOf(o);
        if (p < kUnaryPriority)
          inner = "(" + inner + ")";
        if (e.unOp == UnOpr::NOT) return "not " + inner;
        return inner.front() == '-' ? "- " + inner : "-" + inner;
      }
      case ExprKind::kTable:
        return Table(e, level);
      case ExprKind::kFunction:
        return Function(*e.function, level, Params(*e.function, 0));
      case ExprKind::kText:
        return e.text;
    }
    return {};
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
    std::size_t nl = text.find('\n');
    const std::size_t indent = static_cast<std::size_t>(std::clamp(level, 0, kMaxIndentLevel) * kIndentWidth);
    std::string first;
    first.reserve(indent + (nl == std::string::npos ? text.size() : nl));
    first.append(indent, ' ');
    first.append(text, 0, nl);
    Put(std::move(first));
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

  std::string Operand(const Expr& e, bool left, Priority parent, int level) {
    std::string text = Expression(e, level);
    return NeedsParens(e, left, parent) ? "(" + text + ")" : text;
  }

  std::string BinaryText(const Expr& e, int level) {
    // A chain a + b + c + ... walks down its left side without recursion.
    std::vector<const Expr*> spine{&e};
    while (true) {
      const Expr* l = spine.back()->operands[0];
      if (l->kind != ExprKind::kBinary || NeedsParens(*l, true, BinaryPriority(spine.back()->binOp))) break;
      spine.push_back(l);
    }
    const Expr& innermost = *spine.back();
    std::string text = Operand(*innermost.operands[0], true, BinaryPriority(innermost.binOp), level);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      text += ' ';
      text += OperatorInfo((*it)->binOp).text;
      text += ' ';
      text += Operand(*(*it)->operands[1], false, BinaryPriority((*it)->binOp), level);
    }
    return text;
  }

  std::string KeyText(const Expr& key, int level) {
    if (key.kind == ExprKind::kString && IsLuaName(key.text)) return "." + key.text;
    return "[" + Expression(key, level) + "]";
  }

  std::string Arguments(const Expr& call, std::size_t from, int level) {
    std::string text = "(";
    for (std::size_t i = from; i < call.operands.size(); ++i) {
      if (i > from) text += ", ";
      text += Expression(*call.operands[i], level);
    }
    return text + ")";
  }

  // t.a.b[c](x):m(y) and the like, from the innermost object outwards.
  std::string Chain(const Expr& e, int level) {
    std::vector<const Expr*> links{&e};
    while (links.back()->kind == ExprKind::kIndex || links.back()->kind == ExprKind::kCall) {
      const Expr* inner = links.back()->operands[0];
      if (inner->kind != ExprKind::kIndex && inner->kind != ExprKind::kCall) break;
      links.push_back(inner);
    }
    const Expr& object = *links.back()->operands[0];
    std::string text = Expression(object, level);
    if (!IsPrefix(object)) text = "(" + text + ")";
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
      const Expr& link = **it;
      if (link.kind == ExprKind::kIndex) {
        text += KeyText(*link.operands[1], level);
      } else if (link.method) {
        text += ":" + NameText(link.methodName ? *link.methodName : std::string()) + Arguments(link, 1, level);
      } else {
        text += Arguments(link, 1, level);
      }
    }
    return text;
  }

  std::string FieldText(const std::pair<Expr*, Expr*>& field, int level) {
    const Expr& key = *field.first;
    std::string k = key.kind == ExprKind::kString && IsLuaName(key.text) ? key.text
                                                                         : "[" + Expression(key, level) + "]";
    return k + " = " + Expression(*field.second, level);
  }

  std::string Table(const Expr& e, int level) {
    if (oneLine_ && e.table->spansLines) spans_ = true;
    if (spans_) return {};
    if (!e.table->fieldsFirst) return ListFirstTable(e, level);
    std::vector<std::string> list, fields;
    std::size_t made = 2;  // the width so far, for a printer of one line
    auto fits = [&](const std::string& item) {
      made += item.size() + 2;
      spans_ = spans_ || (oneLine_ && (made > kInlineTableWidth || item.find('\n') != std::string::npos));
      return !spans_;
    };
    for (const Expr* item : e.table->items)
      if (!fits(list.emplace_back(Expression(*item, level + 1)))) return {};
    for (const auto& field : e.table->fields)
      if (!fits(fields.emplace_back(FieldText(field, level + 1)))) return {};
    if (list.empty() && fields.empty()) return "{}";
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
      std::string text = "{";
      for (std::size_t i = 0; i < firstPart.size(); ++i) text += (i ? ", " : "") + firstPart[i];
      if (!firstPart.empty() && !secondPart.empty()) text += "; ";
      for (std::size_t i = 0; i < secondPart.size(); ++i) text += (i ? ", " : "") + secondPart[i];
      return text + "}";
    }
    std::string text = "{";
    const std::string inner = Indentation(level + 1);
    for (std::size_t i = 0; i < firstPart.size(); ++i) {
      text += "\n" + inner + firstPart[i];
      if (i + 1 < firstPart.size()) text += ",";
    }
    if (!firstPart.empty() && !secondPart.empty()) text += ";";
    for (std::size_t i = 0; i < secondPart.size(); ++i) {
      text += "\n" + inner + secondPart[i];
      if (i + 1 < secondPart.size()) text += ",";
    }
    return text + "\n" + Indentation(level) + "}";
  }

  // The same for a table whose list part comes first, as its items are
  // written: once it is sure not to fit on one line, each item goes into
  // the text as soon as it is made, so that a large table's items are not
  // all held apart from it first.
  std::string ListFirstTable(const Expr& e, int level, SpilledTable* spill = nullptr) {
    const TableParts& parts = *e.table;
    if (parts.items.empty() && parts.fields.empty()) return "{}";
    std::vector<std::string> pending;  // items made while the table may still fit on one line
    std::size_t pendingList = 0;       // how many of them are of the list part
    std::size_t width = 2;
    bool broken = false;
    std::string text = "{";
    const std::string inner = Indentation(level + 1);
    std::size_t written = 0;  // items written into the text
    auto write = [&](const std::string& item, bool firstField) {
      if (spill != nullptr && written == 0) text.insert(0, spill->head);
      if (firstField && !parts.items.empty()) {
        text += ";";
      } else if (written > 0) {
        text += ",";
      }
      text += "\n";
      text += inner;
      text += item;
      ++written;
      if (spill != nullptr) Spill(text, level, spill->started, false);
    };
    auto add = [&](std::string item, bool isField, bool firstField) {
      if (!broken) {
        width += item.size() + 2;
        broken = width > kInlineTableWidth || item.find('\n') != std::string::npos;
        if (broken && oneLine_) spans_ = true;
        if (spans_) return;
        pending.push_back(std::move(item));
        if (!isField) ++pendingList;
        if (!broken) return;
        for (std::size_t i = 0; i < pending.size(); ++i) write(pending[i], i == pendingList);
        pending.clear();
        return;
      }
      write(item, firstField);
    };
    for (std::size_t i = 0; i < parts.items.size() && !spans_; ++i) {
      const Expr& item = *parts.items[i];
      if (broken && item.kind == ExprKind::kText) {
        write(item.text, false);  // made ahead: not copied once more
      } else {
        add(Expression(item, level + 1), false, false);
      }
    }
    for (std::size_t i = 0; i < parts.fields.size() && !spans_; ++i)
      add(FieldText(parts.fields[i], level + 1), true, i == 0);
    if (spans_) return {};
    if (broken) {
      text += "\n";
      text += Indentation(level);
      text += "}";
      if (spill != nullptr) {
        Spill(text, level, spill->started, true);
        spill->done = true;
      }
      return text;
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (i == pendingList && i > 0) {
        text += "; ";
      } else if (i > 0) {
        text += ", ";
      }
      text += pending[i];
    }
    return text + "}";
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
  std::string Function(const FunctionAst& fn, int level, const std::string& params, const std::string& name = {}) {
    std::string head = "function" + name + "(" + params + ")";
    if (fn.body.empty() && fn.debugEnd.empty() && fn.note.empty() && fn.stopped.empty()) return head + " end";
    if (oneLine_) {
      spans_ = true;
      return {};
    }
    std::vector<std::string> body;
    Printer inner(body, stack_, held_, false);
    inner.depth_ = depth_;
    inner.Body(fn, level + 1);
    return head + "\n" + held_.Hold(std::move(body)) + "\n" + Indentation(level) + "end";
  }

  std::string Values(const std::vector<Expr*>& values, int level) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) {
        text += ", ";
        text += Expression(*values[i], level);
      } else {
        text = Expression(*values[i], level);
      }
    }
    return text;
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
    if (fn.body.empty() && fn.debugEnd.empty() && fn.note.empty() && fn.stopped.empty()) {
      Line(level, Function(fn, level, Params(fn, from), " " + name));
      return true;
    }
    // The body goes on line by line, as the main body does, rather than
    // being held for the text that names it: a function of a megabyte of
    // text holds none of it.
    Line(level, "function " + name + "(" + Params(fn, from) + ")");
    Body(fn, level + 1);
    Line(level, "end");
    return true;
  }

  // A block statement: its first line, its body one level deeper, its
  // closing comments and its last line.
  void Loop(const Stmt& s, int level, const std::string& head, const std::string& tail) {
    Line(level, head);
    BlockLines(s.body, level + 1);
    Debug(s.debugEnd);
    Line(level, tail);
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
    std::string made = ListFirstTable(table, level, &spill);
    if (spill.done) return;
    made.insert(0, head);
    Line(level, made);
  }

  void Statement(const Stmt& s, int level) {
    Guard guard(depth_, stack_);
    Debug(s.debug);
    switch (s.kind) {
      case StmtKind::kLocal: {
        std::string text = "local ";
        for (std::size_t i = 0; i < s.names.size(); ++i) text += (i ? ", " : "") + NameText(s.names[i]);
        const std::vector<Expr*> values = Trimmed(s.values, s.names.size(), 0);
        if (OneTable(values)) {
          StatementWithTable(*values[0], text + " = ", level);
          break;
        }
        if (!values.empty()) text += " = " + Values(values, level);
        Line(level, text);
        break;
      }
      case StmtKind::kAssign: {
        if (FunctionStatement(s, level)) break;
        // The values can be a table of megabytes: the targets go in front
        // of them rather than the values being copied after the targets.
        const std::string targets = Values(s.targets, level) + " = ";
        const std::vector<Expr*> values = Trimmed(s.values, s.targets.size(), 1);
        if (OneTable(values)) {
          StatementWithTable(*values[0], targets, level);
          break;
        }
        std::string text = Values(values, level);
        text.insert(0, targets);
        Line(level, text);
        break;
      }
      case StmtKind::kCall:
        Line(level, Expression(*s.values[0], level));
        break;
      case StmtKind::kReturn:
        Line(level, s.values.empty() ? std::string("return") : "return " + Values(s.values, level));
        break;
      case StmtKind::kBreak:
        Line(level, "break");
        break;
      case StmtKind::kIf: {
        const Stmt* part = &s;
        Line(level, "if " + Expression(*s.cond, level) + " then");
        while (true) {
          BlockLines(part->body, level + 1);
          // else with nothing but an if in it is the same code as elseif.
          if (part->hasElse && part->elseBody.size() == 1 && part->elseBody[0]->kind == StmtKind::kIf) {
            Debug(part->debugElse);
            part = part->elseBody[0];
            Debug(part->debug);
            Line(level, "elseif " + Expression(*part->cond, level) + " then");
            continue;
          }
          if (part->hasElse) {
            Debug(part->debugElse);
            Line(level, "else");
            BlockLines(part->elseBody, level + 1);
          }
          break;
        }
        // Each part of a chain keeps its own closing comments.
        std::vector<const Stmt*> chain{&s};
        while (chain.back() != part) chain.push_back(chain.back()->elseBody[0]);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) Debug((*it)->debugEnd);
        Line(level, "end");
        break;
      }
      case StmtKind::kWhile:
        Loop(s, level, "while " + Expression(*s.cond, level) + " do", "end");
        break;
      case StmtKind::kRepeat:
        // A loop whose translation stopped inside it has no test yet.
        Loop(s, level, "repeat", "until " + (s.cond ? Expression(*s.cond, level) : std::string("nil")));
        break;
      case StmtKind::kNumericFor:
        Loop(s, level, "for " + NameText(s.names[0]) + " = " + Values(s.values, level) + " do", "end");
        break;
      case StmtKind::kGenericFor:
        Loop(s, level,
             "for " + NameText(s.names[0]) + ", " + NameText(s.names[1]) + " in " + Expression(*s.values[0], level) +
                 " do",
             "end");
        break;
      case StmtKind::kDo:
        Loop(s, level, "do", "end");
        break;
    }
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
