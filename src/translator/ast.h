// The tree between analysis and printing: expressions and statements of one
// decompiled chunk. Analysis builds it; only the printer turns it into text.
//
// Nodes live in an arena owned by the chunk's translation, so a chain of
// thousands of operators is neither copied nor destroyed recursively.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chunk/operators.h"

namespace tavik {

struct FunctionAst;
struct Expr;
struct clsTF;

/// Debug comment lines, kept as what they are made from until they are
/// written: a large statement has one for each of its instructions. Each
/// is kept as its differences from the one before it, a byte or so each.
struct DebugComments {
  /// One instruction's comment: where it is and the stack's top before it.
  struct Line {
    std::int32_t pc = 0;    ///< 0-based
    std::int32_t line = 0;  ///< its source line, 0 when unknown
    std::int32_t top = 0;
  };

  /// Appends lines to `comments`, each after the one before.
  class Writer {
   public:
    /// For about `lines` lines to come.
    Writer(DebugComments& comments, std::size_t lines) : bytes_(comments.bytes_) { bytes_.reserve(lines); }
    void Add(const Line& l) {
      const std::int64_t pc = static_cast<std::int64_t>(l.pc) - last_.pc - 1;
      const std::int64_t line = static_cast<std::int64_t>(l.line) - last_.line;
      const std::int64_t top = static_cast<std::int64_t>(l.top) - last_.top;
      last_ = l;
      // Most lines are of the next instruction or the one after, on the
      // same line or the next, with the top moved a little: one byte.
      if ((pc == 0 || pc == 1) && (line == 0 || line == 1) && top >= -kTopBias && top < kTopBias) {
        bytes_.push_back(static_cast<std::uint8_t>((line << 6) | (pc << 5) | (top + kTopBias)));
        return;
      }
      bytes_.push_back(kLong);
      Put(pc);
      Put(line);
      Put(top);
    }

   private:
    // Seven bits a byte, the sign in the lowest bit.
    void Put(std::int64_t v) {
      auto z = (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
      for (; z >= 0x80; z >>= 7) bytes_.push_back(static_cast<std::uint8_t>(z | 0x80));
      bytes_.push_back(static_cast<std::uint8_t>(z));
    }

    std::vector<std::uint8_t>& bytes_;
    Line last_{-1, 0, 0};
  };

  /// `visit(line)` for each line in turn.
  template <typename Visit>
  void ForEach(Visit visit) const {
    Line l{-1, 0, 0};
    std::size_t at = 0;
    auto get = [&]() {
      std::uint64_t z = 0;
      for (int shift = 0; at < bytes_.size() && shift < 64; shift += 7) {
        const std::uint8_t b = bytes_[at++];
        z |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (b < 0x80) break;
      }
      return static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1);
    };
    while (at < bytes_.size()) {
      const std::uint8_t b = bytes_[at++];
      if (b != kLong) {
        l.pc += 1 + ((b >> 5) & 1);
        l.line += b >> 6;
        l.top = static_cast<std::int32_t>(l.top + (b & 31) - kTopBias);
      } else {
        l.pc = static_cast<std::int32_t>(l.pc + 1 + get());
        l.line = static_cast<std::int32_t>(l.line + get());
        l.top = static_cast<std::int32_t>(l.top + get());
      }
      visit(l);
    }
  }

  const clsTF* function = nullptr;  ///< the instructions' function

  bool empty() const { return bytes_.empty(); }
  void clear() { bytes_.clear(); }

 private:
  // A line in one byte: bit 6 the line's step, bit 5 the instruction's
  // past the next, bits 0 to 4 the top's plus kTopBias; else kLong, then
  // the three differences as numbers.
  static constexpr std::int64_t kTopBias = 16;
  static constexpr std::uint8_t kLong = 0x80;
  std::vector<std::uint8_t> bytes_;  ///< only instructions that have a comment
};

enum class ExprKind : std::uint8_t {
  kNil,
  kNumber,    ///< `text` holds the literal as written
  kString,    ///< `text` holds the bytes of the string
  kLocal,     ///< `text` holds the name
  kGlobal,    ///< `text` holds the name
  kUpvalue,   ///< `text` holds the name, written with `%`
  kIndex,     ///< operands[0][operands[1]]
  kCall,      ///< operands[0](operands[1..]); `method` for obj:name(...)
  kBinary,    ///< operands[0] binOp operands[1]
  kConcat,    ///< operands joined with ..
  kUnary,     ///< unOp operands[0]
  kTable,     ///< constructor: `table` holds its list and record parts
  kFunction,  ///< function expression; `function` is its tree
  kText,      ///< `text` holds the expression as the printer writes it, made ahead of its place
};

/// How many nodes of each type an arena had made at some point: those made
/// later can be taken back at once.
struct ArenaMark {
  std::size_t exprs = 0;
  std::size_t tables = 0;
  std::size_t stmts = 0;
  std::size_t functions = 0;
};

/// What a table constructor holds, kept apart from its node so that the
/// many other nodes do not carry it.
struct TableParts {
  std::vector<Expr*> items;                     ///< the list part
  std::vector<std::pair<Expr*, Expr*>> fields;  ///< the record part
  bool fieldsFirst = false;                     ///< the record part comes before the list part
  bool spansLines = false;                      ///< an item takes more than one line
  /// Where in the arena the nodes of the items from `itemsAt` and the
  /// fields from `fieldsAt` on begin, and how many second readings had
  /// begun by then.
  ArenaMark itemsFrom;
  std::uint64_t readingsFrom = 0;
  std::size_t itemsAt = 0;
  std::size_t fieldsAt = 0;
};

// A large table is one statement whose nodes are all alive at once: each
// byte of a node counts millions of times.
struct Expr {
  // Flags and small fields first, together, so that padding takes no room.
  ExprKind kind = ExprKind::kNil;
  BinOpr binOp = BinOpr::NOBINOPR;
  UnOpr unOp = UnOpr::NOUNOPR;
  bool method = false;       ///< a call written obj:name(args); operands[0] is the object
  bool selfMarker = false;   ///< obj.name left by PUSHSELF for the method call that follows
  std::int16_t results = 1;  ///< values a call leaves (255 for all of them)
  std::string text;
  std::vector<Expr*> operands;
  // What only one kind of node has: read each only on its kind.
  union {
    /// kCall with `method` and kIndex with `selfMarker`: the name after ':',
    /// a string constant of the chunk, which outlives the tree.
    const std::string* methodName = nullptr;
    TableParts* table;      ///< kTable: the constructor's parts
    FunctionAst* function;  ///< kFunction: its tree
  };
};

enum class StmtKind {
  kLocal,       ///< local names = values
  kAssign,      ///< targets = values
  kCall,        ///< a call whose results are dropped: values[0]
  kReturn,      ///< return values
  kBreak,
  kIf,          ///< if cond then body [else elseBody] end
  kWhile,       ///< while cond do body end
  kRepeat,      ///< repeat body until cond
  kNumericFor,  ///< for names[0] = values[0], values[1][, values[2]] do body end
  kGenericFor,  ///< for names[0], names[1] in values[0] do body end
  kDo,          ///< do body end
};

struct Stmt;
using Block = std::vector<Stmt*>;

struct Stmt {
  StmtKind kind = StmtKind::kCall;
  std::vector<std::string> names;
  std::vector<Expr*> targets;
  std::vector<Expr*> values;
  Expr* cond = nullptr;
  Block body;
  Block elseBody;
  bool hasElse = false;
  /// Debug comment lines written before the statement (before its header for a block).
  DebugComments debug;
  /// Debug comment lines written before the closing `end`/`until`/`else`.
  DebugComments debugEnd;
  DebugComments debugElse;
  std::int64_t line = 0;      ///< source line of its first instruction, 0 when unknown
  std::int64_t lastLine = 0;  ///< source line of its last instruction, 0 when unknown
};

/// One function: its header and body.
struct FunctionAst {
  std::vector<std::string> params;
  bool vararg = false;
  Block body;
  DebugComments debugEnd;  ///< comment lines after the last statement
  std::string note;                    ///< a comment line written first in the body, if any
  /// Comment lines after the body of a function whose translation stopped:
  /// the reason and the listing of the code not translated.
  std::vector<std::string> stopped;
};

/// Nodes of one type, made in blocks that grow with their number, so that
/// making a node seldom allocates and freeing them all is one pass. The
/// first block is kept for the nodes made after a Clear.
template <typename T>
class NodeBlocks {
 public:
  T* New() {
    if (used_ == size_) {
      if (next_ > 0) before_ += size_;
      if (next_ < blocks_.size()) {
        size_ = BlockSize(next_);
      } else {
        size_ = BlockSize(blocks_.size());
        blocks_.push_back(std::make_unique<T[]>(size_));
      }
      ++next_;
      used_ = 0;
    }
    return &blocks_[next_ - 1][used_++];
  }

  /// Where the next node will be made.
  std::size_t Position() const { return before_ + used_; }

  /// Takes back every node made since `position`, as Clear does all of them.
  void Rewind(std::size_t position) {
    while (next_ > 0 && before_ + used_ > position) {
      const std::size_t keep = position > before_ ? position - before_ : 0;
      for (std::size_t i = keep; i < used_; ++i) blocks_[next_ - 1][i] = T{};
      used_ = keep;
      if (used_ > 0 || next_ == 1) break;
      --next_;
      size_ = BlockSize(next_ - 1);
      used_ = size_;
      before_ -= size_;
    }
  }

  void Clear() {
    if (blocks_.empty()) return;
    const std::size_t usedFirst = next_ == 1 ? used_ : BlockSize(0);
    for (std::size_t i = 0; i < usedFirst; ++i) blocks_[0][i] = T{};
    blocks_.resize(1);
    next_ = 1;
    size_ = BlockSize(0);
    used_ = 0;
    before_ = 0;
  }

 private:
  static std::size_t BlockSize(std::size_t index) { return std::size_t{32} << std::min<std::size_t>(index, 7); }

  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t next_ = 0;  ///< blocks in use
  std::size_t size_ = 0;  ///< nodes in the last block in use
  std::size_t used_ = 0;  ///< of those, the ones handed out
  std::size_t before_ = 0;  ///< nodes in the blocks in use before the last one
};

/// Owns every node of one translation.
class AstArena {
 public:
  Expr* NewExpr(ExprKind kind) {
    Expr* e = exprs_.New();
    e->kind = kind;
    if (kind == ExprKind::kTable) e->table = tables_.New();
    return e;
  }
  Stmt* NewStmt(StmtKind kind) {
    Stmt* s = stmts_.New();
    s->kind = kind;
    return s;
  }
  FunctionAst* NewFunction() { return functions_.New(); }

  ArenaMark Position() const {
    return {exprs_.Position(), tables_.Position(), stmts_.Position(), functions_.Position()};
  }
  /// Whether statements or functions were made since `at`: nodes that can
  /// be part of more than the expression being made.
  bool MadeLasting(const ArenaMark& at) const {
    return stmts_.Position() != at.stmts || functions_.Position() != at.functions;
  }
  /// Takes back the expressions and constructors made since `at`; only
  /// when nothing points to them any more.
  void Rewind(const ArenaMark& at) {
    exprs_.Rewind(at.exprs);
    tables_.Rewind(at.tables);
  }
  /// Frees every node; only when nothing points to them any more.
  void Clear() {
    exprs_.Clear();
    tables_.Clear();
    stmts_.Clear();
    functions_.Clear();
  }

 private:
  NodeBlocks<Expr> exprs_;
  NodeBlocks<TableParts> tables_;
  NodeBlocks<Stmt> stmts_;
  NodeBlocks<FunctionAst> functions_;
};

}  // namespace tavik
