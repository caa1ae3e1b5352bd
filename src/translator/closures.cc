// CLOSURE: a nested function becomes a function expression where it is
// consumed. Its captured values name its upvalues.
#include "translator/function_decompiler.h"

namespace tavik {

void FunctionDecompiler::Closure() {
  const Ins& in = code.at(pc_);
  if (in.a >= static_cast<std::int64_t>(f.functions.size())) Fail("no nested function " + std::to_string(in.a));
  if (in.b > static_cast<std::int64_t>(stack.size()) - nactive) Fail("CLOSURE outside the stack");
  std::vector<std::string> captured(static_cast<std::size_t>(in.b));
  for (std::int64_t i = in.b - 1; i >= 0; --i) {
    Expr* v = PopValue();
    // Only a local of this function or a global can be captured.
    if (v->kind != ExprKind::kLocal && v->kind != ExprKind::kGlobal) Fail("an upvalue that is neither local nor global");
    captured[static_cast<std::size_t>(i)] = v->text;
  }
  FunctionDecompiler nested(*f.functions[static_cast<std::size_t>(in.a)], chunk, std::move(captured));
  Expr* e = NewExpr(ExprKind::kFunction);
  try {
    e->function = nested.Run();
  } catch (const TranslationStopped& stop) {
    // The function keeps its place with what was recovered of it; the
    // rest of this function goes on.
    e->function = nested.partial();
    // A second reading of this code meets the same function again.
    bool known = false;
    for (const TranslationStopped& s : chunk.stops) known = known || s.function() == stop.function();
    if (!known) chunk.stops.push_back(stop);
  }
  Push(e);
  ++pc_;
}

}  // namespace tavik
