// SETLOCAL, SETGLOBAL, SETTABLE. The stores of one assignment follow each
// other, last target first; an indexed target leaves its table and key on
// the stack until the first target's store (or a POP) removes them.
#include "chunk/literals.h"
#include "translator/function_decompiler.h"

namespace tavik {
namespace {

bool IsStore(Op op) { return op == Op::SETLOCAL || op == Op::SETGLOBAL || op == Op::SETTABLE; }

}  // namespace

void FunctionDecompiler::Assignment(BlockCtx& bc) {
  std::vector<Expr*> targets;
  std::vector<Entry> values;
  std::int64_t garbage = 0;  // tables and keys of indexed targets still on the stack
  std::int64_t closing = 0;  // locals a folded POP closes
  while (pc_ < code.size() && IsStore(code.at(pc_).op)) {
    if (!values.empty() && closing > 0) break;
    const Ins& in = code.at(pc_);
    const auto size = static_cast<std::int64_t>(stack.size());
    if (size - garbage <= nactive) break;  // no value left for another target
    Expr* target = nullptr;
    if (in.op == Op::SETLOCAL) {
      // Storing into a slot above the locals makes the values up to it locals.
      if (in.u >= nactive && in.u < size - 1 - garbage) DeclarePending(bc, in.u + 1);
      target = NewExpr(ExprKind::kLocal, LocalName(in.u));
    } else if (in.op == Op::SETGLOBAL) {
      target = NewExpr(ExprKind::kGlobal, StringAt(in.u));
    } else {
      if (in.a < 3 || in.a > size - nactive) Fail("SETTABLE outside the stack");
      const Entry& table = stack[static_cast<std::size_t>(size - in.a)];
      const Entry& key = stack[static_cast<std::size_t>(size - in.a + 1)];
      if (table.more || key.more) Fail("SETTABLE on the results of a call");
      target = NewExpr(ExprKind::kIndex);
      target->operands = {table.e, key.e};
      garbage += 2;
      if (in.b < 1) Fail("SETTABLE pops nothing");
    }
    values.push_back(PopEntry());
    targets.push_back(target);
    if (in.op == Op::SETTABLE) {
      const std::int64_t extra = in.b - 1;
      const std::int64_t g = std::min(extra, garbage);
      garbage -= g;
      stack.resize(stack.size() - static_cast<std::size_t>(g));
      closing += extra - g;
    }
    ++pc_;
  }
  if (targets.empty()) Fail("a store without a value to store");
  // The POP that removes what indexed targets left.
  if (garbage > 0) {
    if (pc_ >= code.size() || code.at(pc_).op != Op::POP || code.at(pc_).u < garbage)
      Fail("an assignment leaves its tables on the stack");
    closing += code.at(pc_).u - garbage;
    stack.resize(stack.size() - static_cast<std::size_t>(garbage));
    ++pc_;
  }
  if (static_cast<std::int64_t>(stack.size()) < nactive) Fail("an assignment pops the locals");
  DeclarePending(bc, static_cast<std::int64_t>(stack.size()));

  Stmt* s = chunk.arena.NewStmt(StmtKind::kAssign);
  s->targets.assign(targets.rbegin(), targets.rend());
  std::vector<Entry> ordered(values.rbegin(), values.rend());
  s->values = ValuesOf(ordered);
  Emit(bc, s);
  if (closing > 0) CloseFoldedPop(bc, closing);
}

void FunctionDecompiler::CloseFoldedPop(BlockCtx& bc, std::int64_t closing) {
  const std::int64_t pop = pc_ - 1;
  // A folded POP followed by the jump out of a loop is a break. The POP of a do block's end and the break's POP can both be folded:
  // the PUSHNIL after the jump counts the break's own. It never runs: a
  // PUSHNIL that a jump lands on starts the code after an escape instead.
  if (bc.loop && pc_ + 1 < code.size() && code.at(pc_).op == Op::JMP &&
      IsLoopExit(*bc.loop, code.at(pc_).target) && code.at(pc_ + 1).op == Op::PUSHNIL && !code.jumpsTo(pc_ + 1)) {
    const std::int64_t own = std::min<std::int64_t>(code.at(pc_ + 1).u, closing);
    if (own > 0 && closing - own <= nactive - bc.base && own == nactive - (closing - own) - bc.loop->entryLocals) {
      if (closing - own > 0) CloseLocals(bc, pop, closing - own);
      Break(bc, own, true);
      return;
    }
  }
  // The folded POP is the statement's last instruction.
  if (static_cast<std::int64_t>(stack.size()) != nactive) FailAt(pop, "values left below a closing POP");
  CloseLocals(bc, pop, closing);
}

}  // namespace tavik
