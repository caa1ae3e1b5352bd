// The tree between analysis and printing: expressions and statements of one
// decompiled chunk. Analysis builds it; only the printer turns it into text.
//
// Nodes live in an arena owned by the chunk's translation, so a chain of
// thousands of operators is neither copied nor destroyed recursively.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "chunk/operators.h"

namespace tavik {

struct FunctionAst;

enum class ExprKind {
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
  kTable,     ///< constructor: `items` (list part) and `fields` (record part)
  kFunction,  ///< function expression; `function` is its tree
};

struct Expr {
  ExprKind kind = ExprKind::kNil;
  std::string text;
  BinOpr binOp = BinOpr::NOBINOPR;
  UnOpr unOp = UnOpr::NOUNOPR;
  std::vector<Expr*> operands;
  bool method = false;       ///< a call written obj:name(args); operands[0] is the object
  std::string methodName;    ///< the name after ':'
  bool selfMarker = false;   ///< obj.name left by PUSHSELF for the method call that follows
  /// Tested by a jump where the function's stack has room for a nil above
  /// it: `x == nil` is then the same code as `not x`.
  bool nilTestFits = false;
  std::int64_t results = 1;  ///< values a call leaves (255 for all of them)
  // Table constructor.
  std::vector<Expr*> items;
  std::vector<std::pair<Expr*, Expr*>> fields;
  bool fieldsFirst = false;  ///< the record part comes before the list part
  FunctionAst* function = nullptr;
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
  std::vector<std::string> debug;
  /// Debug comment lines written before the closing `end`/`until`/`else`.
  std::vector<std::string> debugEnd;
  std::vector<std::string> debugElse;
  std::int64_t line = 0;      ///< source line of its first instruction, 0 when unknown
  std::int64_t lastLine = 0;  ///< source line of its last instruction, 0 when unknown
};

/// One function: its header and body.
struct FunctionAst {
  std::vector<std::string> params;
  bool vararg = false;
  Block body;
  std::vector<std::string> debugEnd;  ///< comment lines after the last statement
  std::string note;                    ///< a comment line written first in the body, if any
  /// Comment lines after the body of a function whose translation stopped:
  /// the reason and the listing of the code not translated.
  std::vector<std::string> stopped;
};

/// Owns every node of one translation.
class AstArena {
 public:
  Expr* NewExpr(ExprKind kind) {
    exprs_.emplace_back();
    exprs_.back().kind = kind;
    return &exprs_.back();
  }
  Stmt* NewStmt(StmtKind kind) {
    stmts_.emplace_back();
    stmts_.back().kind = kind;
    return &stmts_.back();
  }
  FunctionAst* NewFunction() {
    functions_.emplace_back();
    return &functions_.back();
  }
  /// Frees every node; only when nothing points to them any more.
  void Clear() {
    exprs_.clear();
    stmts_.clear();
    functions_.clear();
  }

 private:
  std::deque<Expr> exprs_;
  std::deque<Stmt> stmts_;
  std::deque<FunctionAst> functions_;
};

}  // namespace tavik
