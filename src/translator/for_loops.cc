// FORPREP/FORLOOP and LFORPREP/LFORLOOP: the loop's control values stay in
// three slots below its body; FORLOOP goes back to the instruction after
// FORPREP, which is how the loop's end is found (FORPREP's own target may be
// threaded past it).
#include "translator/function_decompiler.h"

namespace tavik {
namespace {

constexpr std::int64_t kControlSlots = 3;

}  // namespace

std::vector<std::string> FunctionDecompiler::TakeControlRecords(std::int64_t start) {
  std::vector<std::string> given;
  if (!hasRecords) return given;
  for (std::int64_t r : RecordsAt(start)) {
    if (recordUsed[static_cast<std::size_t>(r)] || static_cast<std::int64_t>(given.size()) == kControlSlots) continue;
    recordUsed[static_cast<std::size_t>(r)] = true;
    given.push_back(f.locals[static_cast<std::size_t>(r)].localname);
  }
  return given;
}

void FunctionDecompiler::ForBody(BlockCtx& bc, Stmt* s, std::int64_t prep, std::int64_t end) {
  LoopInfo loop;
  loop.exits = ExitsAfter(bc, end + 1);
  // Where FORPREP jumps when the loop does not run (threaded, maybe past
  // the loop's end) leaves it too.
  const std::int64_t skip = code.at(prep).target;
  if (skip >= 0 && std::find(loop.exits.begin(), loop.exits.end(), skip) == loop.exits.end()) loop.exits.push_back(skip);
  loop.entryLocals = nactive - kControlSlots;
  BlockCtx body;
  body.start = pc_;
  body.end = end;
  body.exits = {end};
  body.loop = &loop;
  SubBlock(bc, body, s->body);
  Finish(s, end + 1);
}

void FunctionDecompiler::ForLoop(BlockCtx& bc, bool generic) {
  const std::int64_t prep = pc_;
  const std::int64_t values = generic ? 1 : 3;
  if (static_cast<std::int64_t>(stack.size()) - nactive < values) Fail("a for loop without its control values");
  DeclarePending(bc, static_cast<std::int64_t>(stack.size()) - values);
  const std::int64_t end = code.loopEndOf(prep + 1);
  if (end <= prep || code.at(end).op != (generic ? Op::LFORLOOP : Op::FORLOOP)) Fail("a for loop without its end");

  Stmt* s = chunk.arena.NewStmt(generic ? StmtKind::kGenericFor : StmtKind::kNumericFor);
  std::vector<Expr*> control(static_cast<std::size_t>(values));
  for (std::int64_t i = values - 1; i >= 0; --i) control[static_cast<std::size_t>(i)] = PopValue();
  // The loop's locals: the three control slots, named by the chunk or here.
  const std::vector<std::string> given = TakeControlRecords(prep + 1);
  std::vector<std::string> slotNames;
  if (generic) {
    ++genericDepth;
    slotNames = {"(table)", given.size() == 3 ? names.Usable(given[1]) : names.GenericKey(genericDepth),
                 given.size() == 3 ? names.Usable(given[2]) : names.GenericValue(genericDepth)};
    s->names = {slotNames[1], slotNames[2]};
    s->values = control;
  } else {
    ++forDepth;
    slotNames = {given.size() == 3 ? names.Usable(given[0]) : names.NumericLoop(forDepth), "(limit)", "(step)"};
    s->names = {slotNames[0]};
    s->values = control;
    // A missing step is PUSHINT 1, the same as an explicit 1.
    if (control[2]->kind == ExprKind::kNumber && control[2]->text == "1") s->values.pop_back();
  }
  pc_ = prep + 1;
  Emit(bc, s);
  for (const std::string& n : slotNames) {
    stack.push_back(Entry{NewExpr(ExprKind::kLocal, n)});
    localNames.push_back(n);
  }
  nactive += kControlSlots;

  ForBody(bc, s, prep, end);
  nactive -= kControlSlots;
  stack.resize(static_cast<std::size_t>(nactive));
  localNames.resize(static_cast<std::size_t>(nactive));
  if (generic)
    --genericDepth;
  else
    --forDepth;
  pc_ = end + 1;
}

}  // namespace tavik
