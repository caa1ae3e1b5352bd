// PUSHNIL to PUSHSELF: constants, locals, globals, upvalues and table reads
// become expressions on the symbolic stack.
#include "chunk/instruction.h"
#include "chunk/literals.h"
#include "translator/function_decompiler.h"

namespace tavik {

Expr* FunctionDecompiler::NewExpr(ExprKind kind, std::string text) {
  Expr* e = chunk.arena.NewExpr(kind);
  e->text = std::move(text);
  return e;
}

const std::string& FunctionDecompiler::StringAt(std::int64_t u) const {
  if (u < 0 || u >= static_cast<std::int64_t>(f.strings.size())) Fail("no string constant " + std::to_string(u));
  return f.strings[static_cast<std::size_t>(u)].sText;
}

Expr* FunctionDecompiler::Number(const std::string& text) { return NewExpr(ExprKind::kNumber, text); }

void FunctionDecompiler::Push(Expr* e) { stack.push_back(Entry{e}); }

Entry FunctionDecompiler::PopEntry() {
  // The lowest nactive entries stand for the active locals and may not be popped: with nactive 2,
  // a stack of 2 entries has no value to give.
  if (static_cast<std::int64_t>(stack.size()) <= nactive) Fail("the stack holds no value here");
  Entry en = std::move(stack.back());
  stack.pop_back();
  return en;
}

// The operand handlers pop through here, so that an entry which means more than its expression is
// not silently cut down to e.
Expr* FunctionDecompiler::PopValue() {
  Entry en = PopEntry();
  if (en.more) Fail("a further result of a call is used as one value");
  if (!en.surplus.empty()) Fail("a value with dropped values is used as an operand");
  if (en.e->selfMarker) Fail("a method is used as a value");
  return en.e;
}

// Handles the instruction at pc_ if it belongs to an expression; false leaves it to the caller.
// Jumps are sorted out before the switch, because ClassifyJump and not the opcode alone decides
// whether one is part of a value.
bool FunctionDecompiler::ExecExpression() {
  const Op op = code.at(pc_).op;
  if (ErasedConstantTest(pc_)) {
    ErasedConstantValue();
    return true;
  }
  // nil's test may start a value: `nil and b` after `a and nil or`.
  if (op == Op::JMP && code.at(pc_).target > pc_ + 1 && ClassifyJump(pc_).value) {
    ValueExpression();
    return true;
  }
  // A jump inside an expression is one of an and/or or comparison value.
  if (CodeAnalysis::IsConditional(op)) {
    if (!ClassifyJump(pc_).value) return false;
    ValueExpression();
    return true;
  }
  switch (op) {
    case Op::PUSHNIL: PushNil(); break;
    case Op::PUSHINT:
    case Op::PUSHSTRING:
    case Op::PUSHNUM:
    case Op::PUSHNEGNUM: PushConstant(); break;
    case Op::PUSHUPVALUE: PushUpvalue(); break;
    case Op::GETLOCAL: GetLocal(); break;
    case Op::GETGLOBAL: GetGlobal(); break;
    case Op::GETTABLE: GetTable(); break;
    case Op::GETDOTTED: GetDotted(); break;
    case Op::GETINDEXED: GetIndexed(); break;
    case Op::PUSHSELF: PushSelf(); break;
    case Op::CREATETABLE: CreateTable(); break;
    case Op::SETLIST: SetList(); break;
    case Op::SETMAP: SetMap(); break;
    case Op::ADD:
    case Op::SUB:
    case Op::MULT:
    case Op::DIV:
    case Op::POW: Arithmetic(); break;
    case Op::ADDI: AddI(); break;
    case Op::CONCAT: Concat(); break;
    case Op::MINUS:
    case Op::NOT: Unary(); break;
    case Op::CLOSURE: Closure(); break;
    case Op::CALL: {
      const std::int64_t a = code.at(pc_).a;
      Expr* call = Call();
      // A call returned here is hung on the top entry, which PopValue then refuses as an operand.
      // The check on a keeps that entry from being an active local: with nactive 2, an a of 2
      // fails and an a of 3 passes.
      if (call) {
        // A call that leaves nothing inside an expression is a dropped value.
        if (a <= nactive) Fail("a call statement inside an expression");
        stack.back().surplus.push_back(call);
      }
      break;
    }
    case Op::JMP: {
      std::int64_t tailEnd = 0;
      // Only the place two before tailEnd will do: with tailEnd 12 that is a JMP to 10, and any
      // other is left to the caller.
      if (!code.IsTailLabel(code.at(pc_).target, tailEnd) || code.at(pc_).target != tailEnd - 2) return false;
      ValueExpression();
      break;
    }
    default:
      return false;
  }
  return true;
}

void FunctionDecompiler::PushNil() {
  const std::int64_t u = code.at(pc_).u;
  if (u > 1024) Fail("PUSHNIL of too many values");
  for (std::int64_t i = 0; i < u; ++i) Push(NewExpr(ExprKind::kNil));
  ++pc_;
}

void FunctionDecompiler::PushConstant() {
  const Ins& in = code.at(pc_);
  switch (in.op) {
    case Op::PUSHINT:
      Push(Number(std::to_string(in.s)));
      break;
    case Op::PUSHSTRING:
      Push(NewExpr(ExprKind::kString, StringAt(in.u)));
      break;
    default: {
      // PUSHNUM and PUSHNEGNUM share this branch and one constant table; the second negates before
      // the text is made, so a stored 2.5 becomes -2.5.
      if (in.u >= static_cast<std::int64_t>(f.numbers.size())) Fail("no number constant " + std::to_string(in.u));
      const double d = f.numbers[static_cast<std::size_t>(in.u)].dNumber;
      Push(Number(NumberText(in.op == Op::PUSHNEGNUM ? -d : d)));
      break;
    }
  }
  ++pc_;
}

void FunctionDecompiler::PushUpvalue() {
  const std::int64_t u = code.at(pc_).u;
  if (u >= static_cast<std::int64_t>(upvalues.size())) Fail("no upvalue " + std::to_string(u));
  Push(NewExpr(ExprKind::kUpvalue, upvalues[static_cast<std::size_t>(u)]));
  ++pc_;
}

void FunctionDecompiler::GetLocal() {
  const std::int64_t u = code.at(pc_).u;
  // Reading a slot above the locals makes the values up to it locals.
  if (u >= nactive && u < static_cast<std::int64_t>(stack.size()) && current) DeclarePending(*current, u + 1);
  // The name is asked for after the declaration, which may have just made the slot a local: with
  // nactive 2, four entries and u 3, the values up to slot 3 are declared first.
  Push(NewExpr(ExprKind::kLocal, LocalName(u)));
  ++pc_;
}

void FunctionDecompiler::GetGlobal() {
  const std::int64_t u = code.at(pc_).u;
  Push(NewExpr(ExprKind::kGlobal, StringAt(u)));
  ++pc_;
}

void FunctionDecompiler::GetTable() {
  Expr* key = PopValue();
  Expr* table = PopValue();
  Expr* e = NewExpr(ExprKind::kIndex);
  e->operands = {table, key};
  Push(e);
  ++pc_;
}

void FunctionDecompiler::GetDotted() {
  const std::int64_t u = code.at(pc_).u;
  Expr* table = PopValue();
  Expr* e = NewExpr(ExprKind::kIndex);
  e->operands = {table, NewExpr(ExprKind::kString, StringAt(u))};
  Push(e);
  ++pc_;
}

void FunctionDecompiler::GetIndexed() {
  const std::int64_t u = code.at(pc_).u;
  // The top entry is the table, not yet popped, so the key's slot must lie below it. With nactive
  // 1 and three entries, u 1 declares slot 1, while u 2 would be the table itself and declares
  // nothing.
  if (u >= nactive && u < static_cast<std::int64_t>(stack.size()) - 1 && current) DeclarePending(*current, u + 1);
  Expr* table = PopValue();
  Expr* e = NewExpr(ExprKind::kIndex);
  e->operands = {table, NewExpr(ExprKind::kLocal, LocalName(u))};
  Push(e);
  ++pc_;
}

// Replaces the object by two entries, the method below and the object as self on top. Both lead to
// the same object node, so a change to it shows in each.
void FunctionDecompiler::PushSelf() {
  const std::int64_t u = code.at(pc_).u;
  Expr* object = PopValue();
  Expr* m = NewExpr(ExprKind::kIndex);
  m->operands = {object, NewExpr(ExprKind::kString, StringAt(u))};
  m->selfMarker = true;
  // StringAt returns a reference into f.strings, so this pointer holds only while that table stays
  // as it is.
  m->methodName = &StringAt(u);
  Push(m);
  Entry self{object};
  self.self = true;
  stack.push_back(self);
  ++pc_;
}

}  // namespace tavik
