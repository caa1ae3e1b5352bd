#include "compiler/parser.h"

#include <cstdio>
#include <utility>

#include "chunk/instruction.h"
#include "chunk/loader.h"

namespace tavik::compiler {
namespace {

UnOpr GetUnOpr(int token) {
  switch (token) {
    case TK_NOT: return UnOpr::NOT;
    case '-': return UnOpr::MINUS;
    default: return UnOpr::NOUNOPR;
  }
}

BinOpr GetBinOpr(int token) {
  switch (token) {
    case '+': return BinOpr::ADD;
    case '-': return BinOpr::SUB;
    case '*': return BinOpr::MULT;
    case '/': return BinOpr::DIV;
    case '^': return BinOpr::POW;
    case TK_CONCAT: return BinOpr::CONCAT;
    case TK_NE: return BinOpr::NE;
    case TK_EQ: return BinOpr::EQ;
    case '<': return BinOpr::LT;
    case TK_LE: return BinOpr::LE;
    case '>': return BinOpr::GT;
    case TK_GE: return BinOpr::GE;
    case TK_AND: return BinOpr::AND;
    case TK_OR: return BinOpr::OR;
    default: return BinOpr::NOBINOPR;
  }
}

bool BlockFollow(int token) {
  switch (token) {
    case TK_ELSE: case TK_ELSEIF: case TK_END: case TK_UNTIL: case TK_EOS: return true;
    default: return false;
  }
}

struct TokenState {
  int token = TK_EOS;
  SemInfo seminfo;
};

/// How one part of a table constructor ended: a list, a record, or empty
/// (then the token that ended it).
struct ConstDesc {
  int n = 0;
  int k = 0;
};

class Parser final : public ParserSite {
 public:
  Parser(std::string_view source, std::string_view chunkname, const StackGuard& guard, Positions positions)
      : lex_(source), source_(chunkname), guard_(guard), tokenPositions_(positions == Positions::kTokens) {}

  std::unique_ptr<clsTF> Run();

  int LastLine() const override { return lastline_; }
  [[noreturn]] void Error(const std::string& message) const override {
    lex_.Error(message + Near(CurrentTokenText()));
  }

 private:
  // Token stream.
  /// The line the lexer has reached, or in token positions the tokens read.
  int Position() const { return tokenPositions_ ? lex_.tokenCount() : lex_.linenumber(); }
  void Next();
  void Lookahead();
  std::string CurrentTokenText() const;
  [[noreturn]] void ErrorExpected(int token) const { Error("`" + TokenText(token) + "' expected"); }
  [[noreturn]] void SyntaxError(const std::string& message, const std::string& near) const {
    lex_.Error(message + Near(near));
  }
  void Check(int c);
  void CheckCondition(bool c, const char* message) const {
    if (!c) Error(message);
  }
  bool Optional(int c);
  void CheckMatch(int what, int who, int where);
  void CheckLimit(int value, int limit, const char* what) const;
  std::string StrCheckName();
  int CheckName() { return fs_->StringConstant(StrCheckName()); }
  void CodeString(const std::string& s) { fs_->KStr(fs_->StringConstant(s)); }

  // Nesting guard.
  struct Level {
    explicit Level(Parser& p) : parser(p) {
      if (++parser.levels_ > kMaxSyntaxLevels) parser.Error("chunk has too many syntax levels");
      if (parser.guard_.Exhausted()) {
        if (parser.guard_.retry()) throw StackExhausted();
        parser.Error("chunk has too many syntax levels");
      }
    }
    ~Level() { --parser.levels_; }
    Parser& parser;
  };
  struct FunctionLevel {
    explicit FunctionLevel(Parser& p) : parser(p) { ++parser.functionDepth_; }
    ~FunctionLevel() { --parser.functionDepth_; }
    Parser& parser;
  };

  // Variables.
  void NewLocalVar(const std::string& name, int n);
  void AdjustLocalVars(int nvars);
  void RemoveLocalVars(int nvars);
  int SearchLocal(const std::string& n, ExpDesc* var);
  void SingleVar(const std::string& n, ExpDesc* var);
  int IndexUpvalue(const ExpDesc& v);
  void PushUpvalue(const std::string& n);
  void AdjustMultAssign(int nvars, int nexps);
  void CodeParams(int nparams, bool dots);
  void EnterBreak(BreakLabel* bl);
  void LeaveBreak(BreakLabel* bl);

  // Functions.
  void OpenFunc(FuncState* fs);
  std::unique_ptr<clsTF> CloseFunc();
  void PushClosure(FuncState* func, std::unique_ptr<clsTF> proto);
  void Body(bool needself, int line);
  void ParList();

  // Expressions.
  int ExpList1();
  void FuncArgs(int slf);
  void VarOrFuncTail(ExpDesc* v);
  void VarOrFunc(ExpDesc* v);
  void SimpleExp(ExpDesc* v);
  BinOpr SubExpr(ExpDesc* v, int limit);
  void Expr(ExpDesc* v) { SubExpr(v, -1); }  // expr ::= subexpr
  void Exp1();
  void RecField();
  int RecFields();
  int ListFields();
  void ConstructorPart(ConstDesc* cd);
  void Constructor();

  // Statements. Those that Stat dispatches to stay out of line, so that a
  // nested block's frame holds the locals of one kind of statement, not of
  // all of them: it is what one level of nesting costs on the stack.
  void Block();
  int Assignment(ExpDesc* v, int nvars);
  void Cond(ExpDesc* v);
  [[gnu::noinline]] void WhileStat(int line);
  [[gnu::noinline]] void RepeatStat(int line);
  void ForBody(int nvar, Op prepfor, Op loopfor);
  void ForNum(const std::string& varname);
  void ForList(const std::string& indexname);
  [[gnu::noinline]] void ForStat(int line);
  void TestThenBlock(ExpDesc* v);
  [[gnu::noinline]] void IfStat(int line);
  int LocalNameList();
  int DecInit();
  [[gnu::noinline]] void LocalStat();
  bool FuncName(ExpDesc* v);
  [[gnu::noinline]] void FuncStat(int line);
  [[gnu::noinline]] void NameStat();
  [[gnu::noinline]] void RetStat();
  [[gnu::noinline]] void BreakStat();
  bool Stat();
  void Chunk();

  Lexer lex_;
  std::string source_;
  TokenState t_;
  TokenState lookahead_;
  int lastline_ = 1;
  FuncState* fs_ = nullptr;
  StringHints hints_;
  const StackGuard& guard_;
  int levels_ = 0;
  int functionDepth_ = 0;  ///< functions open around the current one
  bool tokenPositions_ = false;
};

// --- token stream ----------------------------------------------------------

void Parser::Next() {
  lastline_ = Position();
  if (lookahead_.token != TK_EOS) {
    t_ = std::move(lookahead_);
    lookahead_.token = TK_EOS;
  } else {
    t_.token = lex_.Lex(t_.seminfo);
  }
}

void Parser::Lookahead() { lookahead_.token = lex_.Lex(lookahead_.seminfo); }

std::string Parser::CurrentTokenText() const {
  switch (t_.token) {
    case TK_NAME:
    case TK_STRING:
      return t_.seminfo.ts.substr(0, kTokenEcho);
    case TK_NUMBER: {
      char buff[40];
      std::snprintf(buff, sizeof buff, "%.14g", t_.seminfo.r);
      return buff;
    }
    default:
      return TokenText(t_.token);
  }
}

void Parser::Check(int c) {
  if (t_.token != c) ErrorExpected(c);
  Next();
}

bool Parser::Optional(int c) {
  if (t_.token != c) return false;
  Next();
  return true;
}

void Parser::CheckMatch(int what, int who, int where) {
  if (t_.token != what) {
    if (where == lex_.linenumber()) ErrorExpected(what);
    Error("`" + TokenText(what) + "' expected (to close `" + TokenText(who) + "' at line " +
          std::to_string(where) + ")");
  }
  Next();
}

void Parser::CheckLimit(int value, int limit, const char* what) const {
  if (value > limit) Error(std::string("too many ") + what + " (limit=" + std::to_string(limit) + ")");
}

std::string Parser::StrCheckName() {
  CheckCondition(t_.token == TK_NAME, "<name> expected");
  std::string ts = std::move(t_.seminfo.ts);
  Next();
  return ts;
}

// --- variables ---------------------------------------------------------------

void Parser::NewLocalVar(const std::string& name, int n) {
  CheckLimit(fs_->nactloc + n + 1, kMaxLocals, "local variables");
  fs_->f.locvars.push_back({name, 0, 0});
  const auto index = static_cast<std::size_t>(fs_->nactloc + n);
  if (fs_->actloc.size() <= index) fs_->actloc.resize(index + 1);
  fs_->actloc[index] = static_cast<int>(fs_->f.locvars.size()) - 1;
}

void Parser::AdjustLocalVars(int nvars) {
  while (nvars--) fs_->f.locvars[static_cast<std::size_t>(fs_->actloc[static_cast<std::size_t>(fs_->nactloc++)])].startpc = fs_->pc;
}

void Parser::RemoveLocalVars(int nvars) {
  while (nvars--) fs_->f.locvars[static_cast<std::size_t>(fs_->actloc[static_cast<std::size_t>(--fs_->nactloc)])].endpc = fs_->pc;
}

int Parser::SearchLocal(const std::string& n, ExpDesc* var) {
  int level = 0;
  for (FuncState* fs = fs_; fs; fs = fs->prev) {
    for (int i = fs->nactloc - 1; i >= 0; --i) {
      if (n == fs->f.locvars[static_cast<std::size_t>(fs->actloc[static_cast<std::size_t>(i)])].localname) {
        var->k = ExpKind::VLOCAL;
        var->index = i;
        return level;
      }
    }
    ++level;
  }
  var->k = ExpKind::VGLOBAL;
  return -1;
}

void Parser::SingleVar(const std::string& n, ExpDesc* var) {
  const int level = SearchLocal(n, var);
  if (level >= 1) SyntaxError("cannot access a variable in outer scope", n);
  if (level == -1) var->index = fs_->StringConstant(n);
}

int Parser::IndexUpvalue(const ExpDesc& v) {
  for (std::size_t i = 0; i < fs_->upvalues.size(); ++i)
    if (fs_->upvalues[i].k == v.k && fs_->upvalues[i].index == v.index) return static_cast<int>(i);
  CheckLimit(static_cast<int>(fs_->upvalues.size()) + 1, kMaxUpvalues, "upvalues");
  fs_->upvalues.push_back(v);
  return static_cast<int>(fs_->upvalues.size()) - 1;
}

void Parser::PushUpvalue(const std::string& n) {
  ExpDesc v;
  const int level = SearchLocal(n, &v);
  if (level == -1) {
    if (fs_->prev == nullptr) SyntaxError("cannot access an upvalue at top level", n);
    v.index = fs_->prev->StringConstant(n);
  } else if (level != 1) {
    SyntaxError("upvalue must be global or local to immediately outer scope", n);
  }
  fs_->Code1(Op::PUSHUPVALUE, IndexUpvalue(v));
}

void Parser::AdjustMultAssign(int nvars, int nexps) {
  int diff = nexps - nvars;
  if (nexps > 0 && fs_->LastIsOpen()) {
    --diff;  // the call itself is not a value yet
    if (diff <= 0) {
      fs_->SetCallReturns(-diff);  // the call provides the missing values
      diff = 0;
    } else {
      fs_->SetCallReturns(0);
    }
  }
  fs_->AdjustStack(diff);
}

void Parser::CodeParams(int nparams, bool dots) {
  AdjustLocalVars(nparams);
  CheckLimit(fs_->nactloc, kMaxParams, "parameters");
  fs_->f.numparams = fs_->nactloc;  // `self' may already be there
  fs_->f.is_vararg = dots ? 1 : 0;
  if (dots) {
    NewLocalVar("arg", 0);
    AdjustLocalVars(1);
  }
  fs_->DeltaStack(fs_->nactloc);
}

void Parser::EnterBreak(BreakLabel* bl) {
  bl->stacklevel = fs_->stacklevel;
  bl->breaklist = kNoJump;
  bl->previous = fs_->bl;
  fs_->bl = bl;
}

void Parser::LeaveBreak(BreakLabel* bl) {
  fs_->bl = bl->previous;
  fs_->PatchList(bl->breaklist, fs_->GetLabel());
}

// --- functions -----------------------------------------------------------------
//
// Above each function that reads a part of the language stands its rule:
// `::=` defines it, [x] is optional, {x} repeats zero or more times, | separates
// choices and quoted text is a token.

void Parser::OpenFunc(FuncState* fs) { fs_ = fs; }

std::unique_ptr<clsTF> Parser::CloseFunc() {
  fs_->Code0(Op::END);
  fs_->GetLabel();  // closes any list of pending jumps
  RemoveLocalVars(fs_->nactloc);
  std::unique_ptr<clsTF> proto = fs_->Finish();
  fs_ = fs_->prev;
  return proto;
}

void Parser::PushClosure(FuncState* func, std::unique_ptr<clsTF> proto) {
  for (ExpDesc& up : func->upvalues) fs_->ToStack(&up, true);
  if (fs_->f.kproto.size() >= static_cast<std::size_t>(kMaxArgA)) Error("constant table overflow");
  fs_->f.kproto.push_back(std::move(proto));
  fs_->Code2(Op::CLOSURE, static_cast<int>(fs_->f.kproto.size()) - 1, static_cast<int>(func->upvalues.size()));
}

// body ::= '(' params ')' chunk 'end'
void Parser::Body(bool needself, int line) {
  // The loader refuses deeper chunks, so none is written.
  CheckLimit(functionDepth_ + 1, kMaxNesting, "nested functions");
  const FunctionLevel level(*this);
  FuncState newFs(*this, hints_, fs_, source_);
  OpenFunc(&newFs);
  newFs.f.lineDefined = line;
  Check('(');
  if (needself) {
    NewLocalVar("self", 0);
    AdjustLocalVars(1);
  }
  ParList();
  Check(')');
  Chunk();
  CheckMatch(TK_END, TK_FUNCTION, line);
  std::unique_ptr<clsTF> proto = CloseFunc();
  PushClosure(&newFs, std::move(proto));
}

// params ::= [ '...' | name {',' name} [',' '...'] ]
void Parser::ParList() {
  int nparams = 0;
  bool dots = false;
  switch (t_.token) {
    case TK_DOTS:
      Next();
      dots = true;
      break;
    case TK_NAME:
      for (;;) {
        NewLocalVar(StrCheckName(), nparams++);
        if (t_.token != ',') break;
        Next();
        if (t_.token == TK_DOTS) {
          Next();
          dots = true;
          break;
        }
        if (t_.token != TK_NAME) Error("<name> or `...' expected");
      }
      break;
    case ')':
      break;
    default:
      Error("<name> or `...' expected");
  }
  CodeParams(nparams, dots);
}

// --- expressions -----------------------------------------------------------------

// explist ::= expr {',' expr}
int Parser::ExpList1() {
  int n = 1;
  ExpDesc v;
  Expr(&v);
  while (t_.token == ',') {
    fs_->ToStack(&v, true);  // only the last expression may give several values
    Next();
    Expr(&v);
    ++n;
  }
  fs_->ToStack(&v, false);
  return n;
}

// args ::= '(' [explist] ')' | constructor | string
void Parser::FuncArgs(int slf) {
  const int slevel = fs_->stacklevel - slf - 1;  // where the function is on the stack
  switch (t_.token) {
    case '(': {
      const int line = lex_.linenumber();
      Next();
      if (t_.token != ')') ExpList1();
      CheckMatch(')', '(', line);
      break;
    }
    case '{':
      Constructor();
      break;
    case TK_STRING:
      CodeString(t_.seminfo.ts);
      Next();
      break;
    default:
      Error("function arguments expected");
  }
  fs_->stacklevel = slevel;  // the call removes the function and its arguments
  fs_->Code2(Op::CALL, slevel, kMultRet);
}

// suffixes ::= { '.' name | '[' expr ']' | ':' name args | args }
void Parser::VarOrFuncTail(ExpDesc* v) {
  for (;;) {
    switch (t_.token) {
      case '.':
        Next();
        fs_->ToStack(v, true);
        fs_->KStr(CheckName());
        v->k = ExpKind::VINDEXED;
        break;
      case '[':
        Next();
        fs_->ToStack(v, true);
        v->k = ExpKind::VINDEXED;
        Exp1();
        Check(']');
        break;
      case ':': {
        Next();
        const int name = CheckName();
        fs_->ToStack(v, true);
        fs_->Code1(Op::PUSHSELF, name);
        FuncArgs(1);
        v->k = ExpKind::VEXP;
        v->t = v->f = kNoJump;
        break;
      }
      case '(':
      case TK_STRING:
      case '{':
        fs_->ToStack(v, true);
        FuncArgs(0);
        v->k = ExpKind::VEXP;
        v->t = v->f = kNoJump;
        break;
      default:
        return;
    }
  }
}

// primary ::= ('%' name | name) suffixes
void Parser::VarOrFunc(ExpDesc* v) {
  if (Optional('%')) {
    PushUpvalue(StrCheckName());
    v->k = ExpKind::VEXP;
    v->t = v->f = kNoJump;
  } else {
    SingleVar(StrCheckName(), v);
  }
  VarOrFuncTail(v);
}

// simple ::= number | string | 'nil' | constructor | 'function' body
//           | '(' expr ')' | primary
void Parser::SimpleExp(ExpDesc* v) {
  switch (t_.token) {
    case TK_NUMBER: {
      const double r = t_.seminfo.r;
      Next();
      fs_->Number(r);
      break;
    }
    case TK_STRING:
      CodeString(t_.seminfo.ts);
      Next();
      break;
    case TK_NIL:
      fs_->AdjustStack(-1);
      Next();
      break;
    case '{':
      Constructor();
      break;
    case TK_FUNCTION:
      Next();
      Body(false, Position());
      break;
    case '(':
      Next();
      Expr(v);
      Check(')');
      return;
    case TK_NAME:
    case '%':
      VarOrFunc(v);
      return;
    default:
      Error("<expression> expected");
  }
  v->k = ExpKind::VEXP;
  v->t = v->f = kNoJump;
}

// subexpr ::= (unop subexpr | simple) {binop subexpr}
// Reads on while the next binop binds tighter than `limit` and returns the
// first one that does not.
BinOpr Parser::SubExpr(ExpDesc* v, int limit) {
  Level level(*this);
  const UnOpr uop = GetUnOpr(t_.token);
  if (uop != UnOpr::NOUNOPR) {
    Next();
    SubExpr(v, kUnaryPriority);
    fs_->Prefix(uop, v);
  } else {
    SimpleExp(v);
  }
  BinOpr op = GetBinOpr(t_.token);
  while (op != BinOpr::NOBINOPR && OperatorInfo(op).left > limit) {
    ExpDesc v2;
    Next();
    fs_->Infix(op, v);
    const BinOpr nextop = SubExpr(&v2, OperatorInfo(op).right);
    fs_->Posfix(op, v, &v2);
    op = nextop;
  }
  return op;
}

// exp1 ::= expr, left on the stack as one value
void Parser::Exp1() {
  ExpDesc v;
  Expr(&v);
  fs_->ToStack(&v, true);
}

// recfield ::= (name | '[' exp1 ']') '=' exp1
void Parser::RecField() {
  switch (t_.token) {
    case TK_NAME:
      fs_->KStr(CheckName());
      break;
    case '[':
      Next();
      Exp1();
      Check(']');
      break;
    default:
      Error("<name> or `[' expected");
  }
  Check('=');
  Exp1();
}

// recfields ::= recfield {',' recfield} [',']
int Parser::RecFields() {
  int n = 1;
  RecField();
  while (t_.token == ',') {
    Next();
    if (t_.token == ';' || t_.token == '}') break;
    RecField();
    ++n;
    if (n % kRFieldsPerFlush == 0) fs_->Code1(Op::SETMAP, kRFieldsPerFlush);
  }
  fs_->Code1(Op::SETMAP, n % kRFieldsPerFlush);
  return n;
}

// listfields ::= exp1 {',' exp1} [',']
int Parser::ListFields() {
  int n = 1;
  Exp1();
  while (t_.token == ',') {
    Next();
    if (t_.token == ';' || t_.token == '}') break;
    Exp1();
    ++n;
    CheckLimit(n / kLFieldsPerFlush, kMaxArgA, "`item groups' in a list initializer");
    if (n % kLFieldsPerFlush == 0) fs_->Code2(Op::SETLIST, n / kLFieldsPerFlush - 1, kLFieldsPerFlush);
  }
  fs_->Code2(Op::SETLIST, n / kLFieldsPerFlush, n % kLFieldsPerFlush);
  return n;
}

// part ::= [recfields | listfields]
void Parser::ConstructorPart(ConstDesc* cd) {
  switch (t_.token) {
    case ';':
    case '}':
      cd->n = 0;
      cd->k = t_.token;
      return;
    case TK_NAME:
      // `name =' starts a record part, any other name a list part.
      Lookahead();
      if (lookahead_.token != '=') break;
      [[fallthrough]];
    case '[':
      cd->n = RecFields();
      cd->k = 1;
      return;
    default:
      break;
  }
  cd->n = ListFields();
  cd->k = 0;
}

// constructor ::= '{' part [';' part] '}', the two parts of different kinds
void Parser::Constructor() {
  const int line = lex_.linenumber();
  const int pc = fs_->Code1(Op::CREATETABLE, 0);
  Check('{');
  ConstDesc cd;
  ConstructorPart(&cd);
  int nelems = cd.n;
  if (Optional(';')) {
    ConstDesc other;
    ConstructorPart(&other);
    CheckCondition(cd.k != other.k, "invalid constructor syntax");
    nelems += other.n;
  }
  CheckMatch('}', '{', line);
  CheckLimit(nelems, kMaxArgU, "elements in a table constructor");
  auto& word = fs_->f.code[static_cast<std::size_t>(pc)];
  word = MakeU(static_cast<int>(Op::CREATETABLE), nelems);
}

// --- statements --------------------------------------------------------------------

// block ::= chunk, whose locals end with it
void Parser::Block() {
  const int nactloc = fs_->nactloc;
  Chunk();
  fs_->AdjustStack(fs_->nactloc - nactloc);  // drops the block's locals
  RemoveLocalVars(fs_->nactloc - nactloc);
}

// assignment ::= {',' primary} '=' explist, after the first target
int Parser::Assignment(ExpDesc* v, int nvars) {
  int left = 0;  // values left on the stack after the assignment
  CheckLimit(nvars, kMaxVarsLH, "variables in a multiple assignment");
  if (t_.token == ',') {
    ExpDesc nv;
    Next();
    VarOrFunc(&nv);
    CheckCondition(nv.k != ExpKind::VEXP, "syntax error");
    left = Assignment(&nv, nvars + 1);
  } else {
    Check('=');
    const int nexps = ExpList1();
    AdjustMultAssign(nvars, nexps);
  }
  if (v->k != ExpKind::VINDEXED) {
    fs_->StoreVar(*v);
  } else {
    fs_->Code2(Op::SETTABLE, left + nvars + 2, 1);
    left += 2;
  }
  return left;
}

// cond ::= expr, jumping away when false
void Parser::Cond(ExpDesc* v) {
  Expr(v);
  fs_->GoIfTrue(v, false);
}

// while ::= 'while' cond 'do' block 'end'
void Parser::WhileStat(int line) {
  const int whileInit = fs_->GetLabel();
  ExpDesc v;
  BreakLabel bl;
  EnterBreak(&bl);
  Next();
  Cond(&v);
  Check(TK_DO);
  Block();
  fs_->PatchList(fs_->Jump(), whileInit);
  fs_->PatchList(v.f, fs_->GetLabel());
  CheckMatch(TK_END, TK_WHILE, line);
  LeaveBreak(&bl);
}

// repeat ::= 'repeat' block 'until' cond
void Parser::RepeatStat(int line) {
  const int repeatInit = fs_->GetLabel();
  ExpDesc v;
  BreakLabel bl;
  EnterBreak(&bl);
  Next();
  Block();
  CheckMatch(TK_UNTIL, TK_REPEAT, line);
  Cond(&v);
  fs_->PatchList(v.f, repeatInit);
  LeaveBreak(&bl);
}

// forbody ::= 'do' block
void Parser::ForBody(int nvar, Op prepfor, Op loopfor) {
  const int prep = fs_->Code1(prepfor, kNoJump);
  const int blockinit = fs_->GetLabel();
  Check(TK_DO);
  AdjustLocalVars(nvar);  // the control variables' scope
  Block();
  fs_->PatchList(fs_->Code1(loopfor, kNoJump), blockinit);
  fs_->PatchList(prep, fs_->GetLabel());
  RemoveLocalVars(nvar);
}

// fornum ::= name '=' exp1 ',' exp1 [',' exp1] forbody, after the name
void Parser::ForNum(const std::string& varname) {
  Check('=');
  Exp1();  // initial value
  Check(',');
  Exp1();  // limit
  if (Optional(','))
    Exp1();  // step
  else
    fs_->Code1(Op::PUSHINT, 1);
  NewLocalVar(varname, 0);
  NewLocalVar("(limit)", 1);
  NewLocalVar("(step)", 2);
  ForBody(3, Op::FORPREP, Op::FORLOOP);
}

// forlist ::= name ',' name 'in' exp1 forbody, after the first name
void Parser::ForList(const std::string& indexname) {
  Check(',');
  const std::string valname = StrCheckName();
  // `in' is an ordinary name to the lexer.
  CheckCondition(t_.token == TK_NAME && t_.seminfo.ts == "in", "`in' expected");
  Next();
  Exp1();  // the table
  NewLocalVar("(table)", 0);
  NewLocalVar(indexname, 1);
  NewLocalVar(valname, 2);
  ForBody(3, Op::LFORPREP, Op::LFORLOOP);
}

// for ::= 'for' (fornum | forlist) 'end'
void Parser::ForStat(int line) {
  BreakLabel bl;
  EnterBreak(&bl);
  Next();
  const std::string varname = StrCheckName();
  switch (t_.token) {
    case '=': ForNum(varname); break;
    case ',': ForList(varname); break;
    default: Error("`=' or `,' expected");
  }
  CheckMatch(TK_END, TK_FOR, line);
  LeaveBreak(&bl);
}

// testthen ::= ('if' | 'elseif') cond 'then' block
void Parser::TestThenBlock(ExpDesc* v) {
  Next();  // IF or ELSEIF
  Cond(v);
  Check(TK_THEN);
  Block();
}

// if ::= 'if' cond 'then' block {'elseif' cond 'then' block} ['else' block] 'end'
void Parser::IfStat(int line) {
  ExpDesc v;
  int escapelist = kNoJump;
  TestThenBlock(&v);
  while (t_.token == TK_ELSEIF) {
    fs_->Concat(&escapelist, fs_->Jump());
    fs_->PatchList(v.f, fs_->GetLabel());
    TestThenBlock(&v);
  }
  if (t_.token == TK_ELSE) {
    fs_->Concat(&escapelist, fs_->Jump());
    fs_->PatchList(v.f, fs_->GetLabel());
    Next();
    Block();
  } else {
    fs_->Concat(&escapelist, v.f);
  }
  fs_->PatchList(escapelist, fs_->GetLabel());
  CheckMatch(TK_END, TK_IF, line);
}

// names ::= name {',' name}
int Parser::LocalNameList() {
  int i = 1;
  NewLocalVar(StrCheckName(), 0);
  while (t_.token == ',') {
    Next();
    NewLocalVar(StrCheckName(), i++);
  }
  return i;
}

// init ::= ['=' explist]
int Parser::DecInit() {
  if (t_.token != '=') return 0;
  Next();
  return ExpList1();
}

// local ::= 'local' names init
void Parser::LocalStat() {
  Next();  // LOCAL
  const int nvars = LocalNameList();
  const int nexps = DecInit();
  AdjustMultAssign(nvars, nexps);
  AdjustLocalVars(nvars);  // the names are visible only after their values are in place
}

// funcname ::= name [('.' | ':') name]
bool Parser::FuncName(ExpDesc* v) {
  bool needself = false;
  SingleVar(StrCheckName(), v);
  if (t_.token == ':' || t_.token == '.') {
    needself = t_.token == ':';
    Next();
    fs_->ToStack(v, true);
    fs_->KStr(CheckName());
    v->k = ExpKind::VINDEXED;
  }
  return needself;
}

// function ::= 'function' funcname body
void Parser::FuncStat(int line) {
  ExpDesc v;
  const int defined = tokenPositions_ ? Position() : line;
  Next();  // FUNCTION
  const bool needself = FuncName(&v);
  Body(needself, defined);
  fs_->StoreVar(v);
}

// exprstat ::= primary [assignment], a call when there is no assignment
void Parser::NameStat() {
  ExpDesc v;
  VarOrFunc(&v);
  if (v.k == ExpKind::VEXP) {  // a call statement
    CheckCondition(fs_->LastIsOpen(), "syntax error");  // an upvalue alone is not a statement
    fs_->SetCallReturns(0);
  } else {
    const int left = Assignment(&v, 1);
    fs_->AdjustStack(left);  // drops the tables and keys of indexed stores
  }
}

// return ::= 'return' [explist]
void Parser::RetStat() {
  Next();  // RETURN
  if (!BlockFollow(t_.token) && t_.token != ';') ExpList1();
  fs_->Code1(Op::RETURN, fs_->nactloc);
  fs_->stacklevel = fs_->nactloc;  // the results leave the stack
}

// break ::= 'break'
void Parser::BreakStat() {
  const int currentlevel = fs_->stacklevel;
  BreakLabel* bl = fs_->bl;
  if (!bl) Error("no loop to break");
  Next();  // BREAK
  fs_->AdjustStack(currentlevel - bl->stacklevel);
  fs_->Concat(&bl->breaklist, fs_->Jump());
  // Unreachable: puts the count of the locals back for the code that follows.
  fs_->AdjustStack(bl->stacklevel - currentlevel);
}

// stat ::= if | while | 'do' block 'end' | for | repeat | function | local
//         | exprstat | return | break
bool Parser::Stat() {
  const int line = lex_.linenumber();  // for messages about unclosed blocks
  switch (t_.token) {
    case TK_IF:
      IfStat(line);
      return false;
    case TK_WHILE:
      WhileStat(line);
      return false;
    case TK_DO:
      Next();
      Block();
      CheckMatch(TK_END, TK_DO, line);
      return false;
    case TK_FOR:
      ForStat(line);
      return false;
    case TK_REPEAT:
      RepeatStat(line);
      return false;
    case TK_FUNCTION:
      FuncStat(line);
      return false;
    case TK_LOCAL:
      LocalStat();
      return false;
    case TK_NAME:
    case '%':
      NameStat();
      return false;
    case TK_RETURN:
      RetStat();
      return true;  // must be the last statement of its block
    case TK_BREAK:
      BreakStat();
      return true;
    default:
      Error("<statement> expected");
  }
}

// chunk ::= {stat [';']}, where a return or break ends it
void Parser::Chunk() {
  Level level(*this);
  bool islast = false;
  while (!islast && !BlockFollow(t_.token)) {
    islast = Stat();
    Optional(';');
  }
}

// main ::= chunk <eof>
std::unique_ptr<clsTF> Parser::Run() {
  FuncState mainFs(*this, hints_, nullptr, source_);
  OpenFunc(&mainFs);
  Next();  // the first token
  Chunk();
  CheckCondition(t_.token == TK_EOS, "<eof> expected");
  return CloseFunc();
}

}  // namespace

std::unique_ptr<clsTF> ParseChunk(std::string_view source, std::string_view chunkname, const StackGuard& guard,
                                  Positions positions) {
  Parser parser(source, chunkname, guard, positions);
  return parser.Run();
}

}  // namespace tavik::compiler
