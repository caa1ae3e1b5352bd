// ADD to NOT: arithmetic, concatenation and the unary operators.
#include "translator/function_decompiler.h"

namespace tavik {

Expr* FunctionDecompiler::Binary(BinOpr op, Expr* l, Expr* r) {
  Expr* e = NewExpr(ExprKind::kBinary);
  e->binOp = op;
  e->operands = {l, r};
  return e;
}

void FunctionDecompiler::Arithmetic() {
  const BinOpr op = *OperatorOf(code.at(pc_).op);
  Expr* r = PopValue();
  Expr* l = PopValue();
  Push(Binary(op, l, r));
  ++pc_;
}

void FunctionDecompiler::AddI() {
  const std::int64_t s = code.at(pc_).s;
  Expr* l = PopValue();
  // x - k is ADDI -k; both forms compile to the same instruction.
  Push(s < 0 ? Binary(BinOpr::SUB, l, Number(std::to_string(-s))) : Binary(BinOpr::ADD, l, Number(std::to_string(s))));
  ++pc_;
}

void FunctionDecompiler::Concat() {
  const std::int64_t u = code.at(pc_).u;
  if (u < 2 || u > static_cast<std::int64_t>(stack.size()) - nactive) Fail("CONCAT outside the stack");
  Expr* e = NewExpr(ExprKind::kConcat);
  e->operands.resize(static_cast<std::size_t>(u));
  for (std::int64_t i = u - 1; i >= 0; --i) e->operands[static_cast<std::size_t>(i)] = PopValue();
  Push(e);
  ++pc_;
}

void FunctionDecompiler::Unary() {
  // `not` of a comparison or and/or would invert its jumps; a NOT of the
  // value they made is `v == nil`. So is one of `not (a or b)` read from
  // such jumps: `not not (a or b)` gives them back uninverted.
  // (Not of nil, whose PUSHNIL the one of `== nil` would join.)
  const bool nilOperand = static_cast<std::int64_t>(stack.size()) > nactive && stack.back().e->kind == ExprKind::kNil;
  // A test right after it (and the NOTs that follow it) takes the slot
  // itself: `not (not g ~= nil)`.
  std::int64_t after = pc_ + 1;
  while (after < code.size() && code.at(after).op == Op::NOT) ++after;
  const Op next = after < code.size() ? code.at(after).op : Op::END;
  const bool tested = (next == Op::JMPT || next == Op::JMPF) && code.level(after) == nilLevel;
  const bool takesSlot = slotOpen && code.level(pc_) == nilLevel && !tested;
  const auto jumping = [](const Expr& v) {
    return IsJumpingValue(v) || (v.kind == ExprKind::kUnary && v.unOp == UnOpr::NOT && IsJumpingValue(*v.operands[0]));
  };
  if (code.at(pc_).op == Op::NOT && !nilOperand &&
      (takesSlot || (static_cast<std::int64_t>(stack.size()) > nactive && jumping(*stack.back().e)))) {
    if (takesSlot) slotOpen = false;
    Push(Binary(BinOpr::EQ, PopValue(), NewExpr(ExprKind::kNil)));
    ++pc_;
    return;
  }
  Expr* e = NewExpr(ExprKind::kUnary);
  e->unOp = code.at(pc_).op == Op::MINUS ? UnOpr::MINUS : UnOpr::NOT;
  e->operands = {PopValue()};
  Push(e);
  ++pc_;
}

Expr* FunctionDecompiler::Not(Expr* e) {
  if (e->kind == ExprKind::kUnary && e->unOp == UnOpr::NOT) return e->operands[0];
  if (e->kind == ExprKind::kBinary && IsComparison(e->binOp))
    return Binary(OperatorInfo(e->binOp).negation, e->operands[0], e->operands[1]);
  Expr* n = NewExpr(ExprKind::kUnary);
  n->unOp = UnOpr::NOT;
  n->operands = {e};
  return n;
}

}  // namespace tavik
