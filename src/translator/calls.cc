// CALL: the function below its arguments; a method call has the object as
// its first argument, pushed by PUSHSELF. RETURN and TAILCALL are statements
// (statements.cc).
#include "chunk/instruction.h"
#include "translator/function_decompiler.h"

namespace tavik {

Expr* FunctionDecompiler::CallExpr(std::int64_t a, std::int64_t results) {
  if (a < nactive || a >= static_cast<std::int64_t>(stack.size())) Fail("CALL outside the stack");
  const Entry& fn = stack[static_cast<std::size_t>(a)];
  if (fn.more) Fail("a further result of a call is called");
  Expr* call = NewExpr(ExprKind::kCall);
  call->results = static_cast<std::int16_t>(results);  // B of a CALL: 9 bits
  std::size_t first = static_cast<std::size_t>(a) + 1;
  if (fn.e->selfMarker) {
    if (first >= stack.size() || !stack[first].self) Fail("a method call without its object");
    call->method = true;
    call->methodName = fn.e->methodName;
    call->operands.push_back(fn.e->operands[0]);
    ++first;
  } else {
    call->operands.push_back(fn.e);
  }
  for (std::size_t i = first; i < stack.size(); ++i) {
    const Entry& arg = stack[i];
    if (arg.more || arg.self || arg.e->selfMarker) Fail("a call argument that is no single value");
    call->operands.push_back(arg.e);
    for (Expr* s : arg.surplus) call->operands.push_back(s);
  }
  // A call as the last argument gives all its results; one that gives one
  // was an operand of and/or whose constant left no code: `nil or f()`.
  Expr* last = call->operands.back();
  if (call->operands.size() > 1 && last->kind == ExprKind::kCall && last->results == 1) {
    call->operands.back() = Binary(BinOpr::OR, NewExpr(ExprKind::kNil), last);
  }
  stack.resize(static_cast<std::size_t>(a));
  return call;
}

Expr* FunctionDecompiler::Call() {
  const Ins& in = code.at(pc_);
  Expr* call = CallExpr(in.a, in.b);
  ++pc_;
  if (in.b == 0) return call;
  Push(call);
  if (in.b != kMultRet) {
    for (std::int64_t i = 1; i < in.b; ++i) {
      Entry more{call};
      more.more = true;
      stack.push_back(more);
    }
  }
  return nullptr;
}

}  // namespace tavik
