// Statement recovery: a statement ends where the stack is back at the
// active locals. Values left above them when a statement ends, or when a
// block or loop begins, are new locals; POPs of locals close them.
#include "chunk/instruction.h"
#include "chunk/literals.h"
#include "translator/function_decompiler.h"

namespace tavik {

std::string FunctionDecompiler::LocalName(std::int64_t slot) const {
  if (slot < 0 || slot >= nactive) Fail("no local in slot " + std::to_string(slot));
  return localNames[static_cast<std::size_t>(slot)];
}

std::vector<Expr*> FunctionDecompiler::ValuesOf(std::vector<Entry>& entries) {
  std::vector<Expr*> values;
  for (Entry& en : entries) {
    if (!en.more) {
      if (en.e->selfMarker) Fail("a method is used as a value");
      values.push_back(en.e);
    }
    for (Expr* s : en.surplus) values.push_back(s);
  }
  return values;
}

void FunctionDecompiler::Emit(BlockCtx& bc, Stmt* s) {
  if (bc.terminated && !bc.out->empty()) {
    // Code after a return or break in the same block: that statement stood
    // in a block of its own.
    Stmt* d = chunk.arena.NewStmt(StmtKind::kDo);
    d->body.push_back(bc.out->back());
    bc.out->back() = d;
  }
  bc.terminated = false;
  NoteConstantTest(*s);
  s->line = code.line(debugNext);
  s->lastLine = code.line(pc_ > 0 ? pc_ - 1 : 0);
  s->debug = TakeDebug(pc_);
  bc.out->push_back(s);
}

void FunctionDecompiler::Finish(Stmt* s, std::int64_t end) {
  s->debugEnd = TakeDebug(end);
  if (end > 0) s->lastLine = code.line(end - 1);
}

void FunctionDecompiler::DeclareLocals(BlockCtx& bc, std::int64_t count, const std::vector<std::string>& given) {
  if (count <= 0) return;
  const std::int64_t first = nactive;
  if (first + count > static_cast<std::int64_t>(stack.size())) Fail("a local has no value");
  std::vector<Entry> entries(stack.begin() + static_cast<std::ptrdiff_t>(first),
                             stack.begin() + static_cast<std::ptrdiff_t>(first + count));
  if (entries.front().more) Fail("a local declaration splits the results of a call");
  const std::size_t after = static_cast<std::size_t>(first + count);
  if (after < stack.size() && stack[after].more) Fail("a local declaration splits the results of a call");
  Stmt* s = chunk.arena.NewStmt(StmtKind::kLocal);
  for (std::int64_t i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    std::string name = k < given.size() ? names.Usable(given[k]) : names.Local();
    s->names.push_back(name);
  }
  s->values = ValuesOf(entries);
  Emit(bc, s);
  for (std::int64_t i = 0; i < count; ++i) {
    const auto slot = static_cast<std::size_t>(first + i);
    stack[slot] = Entry{NewExpr(ExprKind::kLocal, s->names[static_cast<std::size_t>(i)])};
    localNames.push_back(s->names[static_cast<std::size_t>(i)]);
    bc.declaredAt.push_back(bc.out->size() - 1);
  }
  nactive += count;
}

void FunctionDecompiler::DeclarePending(BlockCtx& bc, std::int64_t upto) {
  const auto size = static_cast<std::int64_t>(stack.size());
  if (upto > size) upto = size;
  // The further results of a call go with it.
  while (upto < size && stack[static_cast<std::size_t>(upto)].more) ++upto;
  // A call with several results ends a declaration: it would give values
  // to the names after it too.
  while (nactive < upto) {
    std::int64_t cut = nactive + 1;
    // Dropped values end one too: they follow the last value.
    while (cut < upto && !(stack[static_cast<std::size_t>(cut - 1)].more && !stack[static_cast<std::size_t>(cut)].more) &&
           stack[static_cast<std::size_t>(cut - 1)].surplus.empty())
      ++cut;
    DeclareLocals(bc, cut - nactive, {});
  }
}

void FunctionDecompiler::DeclareRecordsAt(BlockCtx& bc) {
  if (!hasRecords) return;
  std::vector<std::string> given;
  for (std::int64_t r : RecordsAt(pc_)) {
    if (recordUsed[static_cast<std::size_t>(r)]) continue;
    given.push_back(f.locals[static_cast<std::size_t>(r)].localname);
  }
  if (given.empty()) return;
  const auto count = static_cast<std::int64_t>(given.size());
  // Records that do not fit the stack are not what a compiler writes; the
  // values then become locals where the code shows them.
  if (nactive + count > static_cast<std::int64_t>(stack.size())) return;
  for (std::int64_t r : RecordsAt(pc_)) recordUsed[static_cast<std::size_t>(r)] = true;
  DeclareLocals(bc, count, given);
}

void FunctionDecompiler::CloseLocals(BlockCtx& bc, std::int64_t pop, std::int64_t count) {
  if (count <= 0) return;
  const std::int64_t own = nactive - bc.base;
  if (count > own) FailAt(pop, "a POP closes locals of an enclosing block");
  // A POP that is not the block's last instruction ends a do ... end that
  // began with the oldest local it closes.
  const bool atEnd =
      pop + 1 >= bc.end || (bc.untilJump >= 0 && UntilStartsAt(pop + 1, bc)) || StopsAt(bc, pop + 1);
  if (!atEnd) {
    const std::size_t firstClosed = static_cast<std::size_t>(own - count);
    std::size_t from = bc.declaredAt[firstClosed];
    // A declaration of locals on both sides of the block's start is split.
    if (firstClosed > 0 && bc.declaredAt[firstClosed - 1] == from) {
      Stmt* decl = (*bc.out)[from];
      std::size_t before = 0;
      while (before < firstClosed && bc.declaredAt[firstClosed - 1 - before] == from) ++before;
      // Each name before the block has a value of its own; a call's further
      // results and dropped values go with the last value, after it.
      if (before >= decl->values.size()) FailAt(pop, "a block starts inside a local declaration");
      Stmt* rest = chunk.arena.NewStmt(StmtKind::kLocal);
      rest->names.assign(decl->names.begin() + static_cast<std::ptrdiff_t>(before), decl->names.end());
      rest->values.assign(decl->values.begin() + static_cast<std::ptrdiff_t>(before), decl->values.end());
      decl->names.resize(before);
      decl->values.resize(before);
      bc.out->insert(bc.out->begin() + static_cast<std::ptrdiff_t>(from) + 1, rest);
      for (std::size_t i = firstClosed; i < bc.declaredAt.size(); ++i) ++bc.declaredAt[i];
      ++from;
    }
    Stmt* d = chunk.arena.NewStmt(StmtKind::kDo);
    d->body.assign(bc.out->begin() + static_cast<std::ptrdiff_t>(from), bc.out->end());
    bc.out->resize(from);
    // `if 1 then end do ... end` is `if 1 then ... end`, which a person
    // writes: the label that the erased test left starts the block.
    if (from > 0 && IsEmptyIfOne(*(*bc.out)[from - 1]))
      (*bc.out)[from - 1]->body = std::move(d->body);
    else
      bc.out->push_back(d);
    bc.terminated = false;
  }
  nactive -= count;
  stack.resize(static_cast<std::size_t>(nactive));
  localNames.resize(static_cast<std::size_t>(nactive));
  bc.declaredAt.resize(static_cast<std::size_t>(own - count));
}

void FunctionDecompiler::PopStatement(BlockCtx& bc) {
  const std::int64_t u = code.at(pc_).u;
  const std::int64_t temps = static_cast<std::int64_t>(stack.size()) - nactive;
  // Values evaluated and dropped: `a = 1, 2`, `local x = f(), g()`. One
  // POP drops them all, so a value that has dropped ones is complete.
  // A value that already has dropped ones is the last of its statement:
  // no later POP drops it.
  if (u < temps && DropsValues(u)) {
    std::vector<Entry> dropped(stack.end() - static_cast<std::ptrdiff_t>(u), stack.end());
    stack.resize(stack.size() - static_cast<std::size_t>(u));
    Entry& below = stack.back();
    below.popped = true;
    for (Entry& d : dropped) {
      if (!d.more) below.surplus.push_back(d.e);
      for (Expr* s : d.surplus) below.surplus.push_back(s);
    }
    // The last value of a list gives a call no result to drop, unless an
    // or whose nil left no code keeps one: `x = a, nil or f()`.
    // Values that were all further results of calls leave none of their own.
    if (!below.surplus.empty()) {
      Expr*& last = below.surplus.back();
      if (last->kind == ExprKind::kCall && last->results == 1) last = Binary(BinOpr::OR, NewExpr(ExprKind::kNil), last);
    }
    ++pc_;
    return;
  }
  DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
  // POP k | JMP | PUSHNIL k: a break that closes the locals of the loop's
  // blocks (the PUSHNIL only restores the compiler's count). Without the
  // PUSHNIL the POP ends a block and the break comes after it.
  // (A JMP at the block's end is the loop's own JMP back, not a break.)
  if (bc.loop && u == nactive - bc.loop->entryLocals && pc_ + 1 < bc.end && IsBreakAfterPop(*bc.loop, pc_ + 1, u)) {
    // A SETTABLE right before takes in the POP, unless a label stands
    // between them: one that no jump lands on is that of `if 1 then`.
    const bool labelled = pc_ > bc.start && code.at(pc_ - 1).op == Op::SETTABLE && code.at(pc_ - 1).b == 3 &&
                          !code.jumpsTo(pc_) && code.backJumpsTo(pc_).empty();
    ++pc_;
    Break(bc, u, false, labelled);
    return;
  }
  // Before a POP the labels of `if 1 then end` change no code: a SETTABLE
  // before it would have taken in the POP without one.
  if (TakeErasedSlot()) IfOneAtEnd(bc);
  CloseLocals(bc, pc_, u);
  ++pc_;
}

bool FunctionDecompiler::DropsValues(std::int64_t u) const {
  const std::size_t first = stack.size() - static_cast<std::size_t>(u);
  const Entry& below = stack[first - 1];
  // Values after the further results of a call: that call ended its list.
  if (!below.surplus.empty() || below.more) return false;
  // A value with dropped values of its own is the last of its statement.
  for (std::size_t i = first; i < stack.size(); ++i)
    if (stack[i].popped) return false;
  return !ClosesLocalsOfCall(u);
}

bool FunctionDecompiler::ClosesLocalsOfCall(std::int64_t u) const {
  // The newest call among the `u` values on top of the stack, with every
  // result it gives there.
  std::size_t at = stack.size() - 1;
  while (at > 0 && stack[at].more) --at;
  const Entry& top = stack[at];
  if (at + static_cast<std::size_t>(u) < stack.size() || top.e->kind != ExprKind::kCall || top.e->results < 1 ||
      !top.surplus.empty())
    return false;
  // Dropped, a last value that is a call gives no results; more than one
  // are the values of locals, `do local b, c = f() end`.
  if (top.e->results > 1) return true;
  // One is `nil or f()` as well; without local records, the locals of a
  // block read better, unless what is below is taken at once (`x = a, nil
  // or f()`): not by a POP, which closes more locals.
  return !hasRecords && pc_ + 1 < code.size() &&
         (code.at(pc_ + 1).op == Op::POP || code.level(pc_ + 2) >= code.level(pc_ + 1));
}

bool FunctionDecompiler::IsBreakAfterPop(const LoopInfo& loop, std::int64_t jump, std::int64_t pops) const {
  if (jump >= code.size() || code.at(jump).op != Op::JMP || !IsLoopExit(loop, code.at(jump).target)) return false;
  // Its PUSHNIL never runs: one that a jump lands on starts the code after an escape.
  return jump + 1 < code.size() && code.at(jump + 1).op == Op::PUSHNIL && code.at(jump + 1).u >= pops &&
         !code.jumpsTo(jump + 1);
}

void FunctionDecompiler::ReturnStatement(BlockCtx& bc) {
  const Ins& in = code.at(pc_);
  Stmt* s = chunk.arena.NewStmt(StmtKind::kReturn);
  // `if 1 then return end` where the stack size counts the constant's slot.
  if (in.op == Op::RETURN && in.u == static_cast<std::int64_t>(stack.size()) && in.u >= nactive) {
    DeclarePending(bc, in.u);
    if (TakeErasedSlot()) {
      ++pc_;
      Emit(bc, InIfOne(s));
      return;
    }
  }
  if (in.op == Op::RETURN) {
    if (in.u < nactive || in.u > static_cast<std::int64_t>(stack.size())) Fail("RETURN below the locals");
    DeclarePending(bc, in.u);
    std::vector<Entry> values(stack.begin() + static_cast<std::ptrdiff_t>(in.u), stack.end());
    s->values = ValuesOf(values);
    // `return f()` is always a tail call; a call that gives one result
    // before a RETURN was an operand of and/or whose constant left no code.
    if (!s->values.empty() && s->values.back()->kind == ExprKind::kCall && s->values.back()->results == 1)
      s->values.back() = Binary(BinOpr::OR, NewExpr(ExprKind::kNil), s->values.back());
    stack.resize(static_cast<std::size_t>(in.u));
    ++pc_;
  } else {
    if (in.b < nactive || in.b > in.a || in.a >= static_cast<std::int64_t>(stack.size()))
      Fail("TAILCALL outside the stack");
    DeclarePending(bc, in.b);
    std::vector<Entry> values(stack.begin() + static_cast<std::ptrdiff_t>(in.b),
                              stack.begin() + static_cast<std::ptrdiff_t>(in.a));
    s->values = ValuesOf(values);
    Expr* call = CallExpr(in.a, kMultRet);
    s->values.push_back(call);
    stack.resize(static_cast<std::size_t>(in.b));
    ++pc_;
  }
  Emit(bc, s);
  bc.terminated = true;
}

void FunctionDecompiler::CallStatement(BlockCtx& bc) {
  const std::int64_t a = code.at(pc_).a;
  Expr* call = Call();
  if (!call) return;
  if (a > nactive) {
    // A call that leaves nothing above other values: dropped with them when
    // the next instruction consumes them (`x = 1, f()`), else a statement
    // after new locals.
    // With local records, values below a call are not locals before their
    // record starts: they are the call's company.
    const bool consumed = hasRecords || (pc_ < code.size() && code.level(pc_ + 1) < code.level(pc_) &&
                                         code.at(pc_).op != Op::JMP && code.at(pc_).op != Op::END);
    // Only directly after the values: dropped values before it were popped.
    // The further results of a call below stay last in their statement.
    if (consumed && stack.back().surplus.empty() && !stack.back().more) {
      stack.back().surplus.push_back(call);
      return;
    }
    DeclarePending(bc, a);
  }
  Stmt* s = chunk.arena.NewStmt(StmtKind::kCall);
  s->values.push_back(call);
  Emit(bc, s);
}

}  // namespace tavik
