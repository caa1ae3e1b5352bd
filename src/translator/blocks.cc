// Block recovery: if/else, while, repeat and break from where jumps land.
// The compiler threads a jump that would land on an unconditional JMP to
// that JMP's target, so a landing place is read as "leave this block" when
// it is the block's end or where the end leads.
#include <algorithm>

#include "chunk/instruction.h"
#include "translator/function_decompiler.h"

namespace tavik {
namespace {

constexpr int kMaxBlockDepth = 100000;

bool Contains(const std::vector<std::int64_t>& v, std::int64_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace

std::vector<std::int64_t> FunctionDecompiler::ExitsAfter(const BlockCtx& parent, std::int64_t end) const {
  std::vector<std::int64_t> exits{end};
  const std::int64_t r = code.Resolve(end);
  if (r != end) exits.push_back(r);
  if (end == parent.end || Contains(parent.exits, end))
    for (std::int64_t e : parent.exits)
      if (!Contains(exits, e)) exits.push_back(e);
  return exits;
}

bool FunctionDecompiler::IsExit(const BlockCtx& bc, std::int64_t target) const {
  return target == bc.end || Contains(bc.exits, target) || Contains(bc.exits, code.Resolve(target));
}

bool FunctionDecompiler::IsLoopExit(const LoopInfo& loop, std::int64_t target) const {
  return Contains(loop.exits, target) || Contains(loop.exits, code.Resolve(target));
}

void FunctionDecompiler::SubBlock(BlockCtx& parent, BlockCtx& child, Block& out) {
  if (child.exits.empty()) child.exits = ExitsAfter(parent, child.end);
  child.base = nactive;
  if (!child.loop) child.loop = parent.loop;
  child.out = &out;
  if (++blockDepth > kMaxBlockDepth || chunk.stack.Exhausted()) Fail("blocks nested too deeply");
  BlockCtx* saved = current;
  RecoverBlock(child);
  current = saved;
  --blockDepth;
  if (static_cast<std::int64_t>(stack.size()) != nactive) Fail("values left on the stack at the end of a block");
  if (nactive != child.base) Fail("locals left open at the end of a block");
}

void FunctionDecompiler::Flush(BlockCtx& bc) {
  if (!main_ || !chunk.writer || bc.out != &fn_->body || bc.out->empty()) return;
  // A statement can still change while a POP may wrap it into a do block
  // (from the oldest local of the body on) or code after a return may.
  std::size_t limit = bc.declaredAt.empty() ? bc.out->size() : bc.declaredAt.front();
  if (bc.terminated && limit == bc.out->size()) --limit;
  // A JMP forward next may make the last statement the then part of an
  // `if 1 then ... else`.
  if (limit == bc.out->size() && pc_ < code.size() && code.at(pc_).op == Op::JMP && code.at(pc_).target > pc_)
    --limit;
  if (limit == 0) return;
  for (std::size_t i = 0; i < limit; ++i) chunk.writer->Statement(*(*bc.out)[i]);
  bc.out->erase(bc.out->begin(), bc.out->begin() + static_cast<std::ptrdiff_t>(limit));
  for (std::size_t& d : bc.declaredAt) d -= limit;
  // With nothing on the stack, no node is referenced any more.
  if (bc.out->empty() && stack.empty()) chunk.arena.Clear();
}

void FunctionDecompiler::RecoverBlock(BlockCtx& bc) {
  current = &bc;
  while (pc_ < bc.end) {
    current = &bc;
    if (static_cast<std::int64_t>(stack.size()) == nactive) Flush(bc);
    const bool clean = static_cast<std::int64_t>(stack.size()) == nactive;
    if (clean) {
      cleanAt_ = pc_;
      // Where the last statement began: the clean place before it grew.
      if (bc.out->size() == bc.cleanSize + 1) bc.lastStart = bc.cleanPc;
      bc.cleanPc = pc_;
      bc.cleanSize = bc.out->size();
    }
    if (clean && &bc == top_) {
      resumePc_ = pc_;
      resumeSize_ = bc.out->size();
    }
    // An else part ends where its if's escape lands, or at a break or loop
    // JMP the escape was threaded through.
    if (bc.stopAt >= 0 && clean &&
        (pc_ == bc.stopAt || (code.at(pc_).op == Op::JMP && code.Resolve(pc_) == bc.stopAt &&
                              (code.at(pc_).target < pc_ || (bc.loop && IsLoopExit(*bc.loop, code.at(pc_).target))))))
      break;
    if (bc.untilJump >= 0 && clean && UntilStartsAt(pc_, bc)) {
      bc.untilStart = pc_;
      break;
    }
    DeclareRecordsAt(bc);
    if (TryLoop(bc)) continue;
    // Every step consumes code; one that cannot would loop for ever.
    const std::int64_t before = pc_;
    Step(bc);
    if (pc_ <= before) Fail("the code cannot be read at instruction " + std::to_string(before + 1));
  }
}

void FunctionDecompiler::Step(BlockCtx& bc) {
  const Ins& in = code.at(pc_);
  // Two PUSHNILs in a row are one unless a label stands between them: an
  // `if 1 then` whose test left no code.
  if (in.op == Op::PUSHNIL && pc_ > bc.start && code.at(pc_ - 1).op == Op::PUSHNIL && code.jumpsTo(pc_) == 0 &&
      code.backJumpsTo(pc_).empty()) {
    DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
    Stmt* s = chunk.arena.NewStmt(StmtKind::kIf);
    s->cond = Number("1");
    Emit(bc, s);
    Finish(s, pc_);
  }
  if (ErasedConstantTest(pc_)) {
    ErasedConstantValue();
    return;
  }
  // A test at statement level: of an if, unless it makes a value.
  if (CodeAnalysis::IsConditional(in.op) && !CodeAnalysis::IsValueJump(in.op)) {
    if (ClassifyJump(pc_).value)
      ValueExpression();
    else
      IfStatement(bc);
    return;
  }
  switch (in.op) {
    case Op::END:
      ++pc_;
      return;
    case Op::RETURN:
    case Op::TAILCALL:
      ReturnStatement(bc);
      return;
    case Op::CALL:
      CallStatement(bc);
      return;
    case Op::SETLOCAL:
    case Op::SETGLOBAL:
    case Op::SETTABLE:
      Assignment(bc);
      return;
    case Op::POP:
      PopStatement(bc);
      return;
    case Op::JMP:
      Jump(bc);
      return;
    case Op::FORPREP:
      ForLoop(bc, false);
      return;
    case Op::LFORPREP:
      ForLoop(bc, true);
      return;
    default:
      if (!ExecExpression()) Fail("unexpected " + std::string(OpcodeInfo(static_cast<int>(in.op))->name));
  }
}

std::int64_t FunctionDecompiler::TestExit(std::int64_t x, std::int64_t t, std::int64_t fx) const {
  if (x == fx) return kFalseLabel;
  if (x == t) return kTrueLabel;
  // A jump threaded through the JMP at the place.
  if (SamePlace(x, fx)) return kFalseLabel;
  if (SamePlace(x, t)) return kTrueLabel;
  return -1;
}

std::vector<std::int64_t> FunctionDecompiler::TestLabels(const std::vector<std::int64_t>& jumps,
                                                        const std::function<std::int64_t(std::int64_t)>& outside,
                                                        std::vector<bool>* alwaysTrue) {
  std::unordered_map<std::int64_t, std::int64_t> startOf;
  for (std::size_t i = 1; i < jumps.size(); ++i) startOf[jumps[i - 1] + 1] = static_cast<std::int64_t>(i);
  std::vector<std::int64_t> labels;
  if (alwaysTrue) alwaysTrue->assign(jumps.size(), false);
  for (std::size_t i = 0; i < jumps.size(); ++i) {
    const Ins& in = code.at(jumps[i]);
    const std::int64_t t = in.target;
    // `c or 1`: the constant's test left no code, so the jump when c holds
    // lands where c's failure goes on too. The group is always true and
    // goes on with what follows, as the left side of an `and`.
    if (i + 1 < jumps.size() && t == jumps[i] + 1 && (in.op == Op::JMPT || CodeAnalysis::IsCompare(in.op))) {
      labels.push_back(kFalseLabel);
      if (alwaysTrue) (*alwaysTrue)[i] = true;
      continue;
    }
    // On nil's test (a JMP that starts a later operand) the jump lands
    // there, not where that JMP leads.
    if (auto it = startOf.find(t); it != startOf.end() && it->second > static_cast<std::int64_t>(i) &&
                                   jumps[static_cast<std::size_t>(it->second)] == t) {
      labels.push_back(it->second);
      continue;
    }
    const std::int64_t label = outside(t);
    if (label >= 0) {
      labels.push_back(label);
    } else if (auto it = startOf.find(t); it != startOf.end() && it->second > static_cast<std::int64_t>(i)) {
      labels.push_back(it->second);
    } else {
      return {};
    }
  }
  return labels;
}

FunctionDecompiler::Snapshot FunctionDecompiler::Save(const BlockCtx& bc) const {
  return Snapshot{*this, names.Count(), bc.declaredAt, bc.out->size(), bc.terminated};
}

bool FunctionDecompiler::TryReading(BlockCtx& bc, bool guess, const std::function<void()>& read) {
  if (!guess || retries <= 0) {
    read();
    return true;
  }
  const Snapshot snap = Save(bc);
  try {
    read();
    return true;
  } catch (const TranslateError&) {
    --retries;
    Restore(snap, bc);
    return false;
  }
}

void FunctionDecompiler::Restore(const Snapshot& snap, BlockCtx& bc) {
  static_cast<ReadingState&>(*this) = snap.state;
  names.Rewind(snap.names);
  bc.declaredAt = snap.declaredAt;
  bc.out->resize(snap.outSize);
  bc.terminated = snap.terminated;
  current = &bc;
}

std::int64_t FunctionDecompiler::ChooseTest(const std::vector<std::int64_t>& jumps,
                                            const std::function<bool(std::int64_t, std::int64_t)>& acceptExit,
                                            std::size_t below) {
  // The longest run of jumps that forms one test: the last one leaves it
  // (its target F), the others land inside it, on its end T or on F. The
  // two highest targets of the jumps before the last tell at once whether
  // all of them land inside or on F.
  std::vector<std::pair<std::int64_t, std::int64_t>> highest(jumps.size(), {-1, -1});
  std::pair<std::int64_t, std::int64_t> top{-1, -1};
  for (std::size_t i = 0; i < jumps.size(); ++i) {
    highest[i] = top;
    const std::int64_t x = code.Resolve(code.at(jumps[i]).target);
    if (x == top.first || x == top.second) continue;
    if (x > top.first) {
      top = {x, top.first};
    } else if (x > top.second) {
      top.second = x;
    }
  }
  for (std::size_t n = std::min(jumps.size(), below - 1); n >= 1; --n) {
    const std::int64_t t = jumps[n - 1] + 1;
    const std::int64_t fx = code.at(jumps[n - 1]).target;
    if (!acceptExit(fx, t)) continue;
    const auto [first, second] = highest[n - 1];
    const std::int64_t other = first == code.Resolve(fx) ? second : first;
    if (other > t && other != code.Resolve(t)) continue;
    std::vector<std::int64_t> part(jumps.begin(), jumps.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<std::int64_t> labels =
        TestLabels(part, [&](std::int64_t x) { return TestExit(x, t, fx); });
    if (!labels.empty() && ValidTest(labels)) return static_cast<std::int64_t>(n);
  }
  return 0;
}

void FunctionDecompiler::IfStatement(BlockCtx& bc) {
  const std::int64_t first = pc_;
  const std::int64_t base = code.level(first + 1);
  DeclarePending(bc, base);
  std::vector<std::int64_t> jumps{first};
  for (std::int64_t j : ScanTestJumps(first + 1, base, bc.end)) jumps.push_back(j);
  // Read again with a JMP where an operand starts as the test of nil
  // (`a and nil`) when the test without it does not fit.
  std::vector<std::int64_t> withNil{first};
  for (std::int64_t j : ScanTestJumps(first + 1, base, bc.end, false, true)) withNil.push_back(j);
  bool nilTried = withNil.size() <= jumps.size();
  if (!nilTried && LandsOnNilTest(jumps, withNil)) {
    jumps = withNil;
    nilTried = true;
  }
  // The false exit may also have been threaded through a break after the if.
  const auto accept = [&](std::int64_t fx, std::int64_t t) {
    return (fx >= t && fx <= bc.end) || IsExit(bc, fx) || (bc.loop && IsLoopExit(*bc.loop, fx));
  };
  std::int64_t n = ChooseTest(jumps, accept);
  while (true) {
    if (n == 0 && !nilTried) {
      nilTried = true;
      jumps = withNil;
      n = ChooseTest(jumps, accept);
    }
    if (n == 0) Fail("a test whose jumps do not fit a block");
    // Tests of ifs inside each other look like one test; when the parts
    // read that way do not fit, the test is read shorter.
    if (TryReading(bc, n >= 2 || !nilTried, [&] { IfWithTest(bc, jumps, n); })) return;
    n = ChooseTest(jumps, accept, static_cast<std::size_t>(n));
  }
}

void FunctionDecompiler::IfWithTest(BlockCtx& bc, std::vector<std::int64_t> jumps, std::int64_t n) {
  jumps.resize(static_cast<std::size_t>(n));
  const std::int64_t t = jumps.back() + 1;
  const std::int64_t fx = code.at(jumps.back()).target;
  std::vector<Leaf> leaves =
      TestLeaves(jumps, [&](std::int64_t x) { return TestExit(x, t, fx); });
  Stmt* s = chunk.arena.NewStmt(StmtKind::kIf);
  s->cond = BuildCondition(leaves);
  Emit(bc, s);
  IfParts(bc, s, t, fx);
}

void FunctionDecompiler::IfParts(BlockCtx& bc, Stmt* s, std::int64_t t, std::int64_t fx) {
  if (fx >= t && fx <= bc.end) {
    // An unconditional JMP just before the false exit is the escape over an
    // else part, unless it leaves a loop the block is in (a break).
    bool escape = false;
    std::int64_t after = -1;
    // When the else part starts with a JMP, the false exit was threaded
    // through it: the escape is then the first of the JMPs before fx.
    std::int64_t esc = fx - 1;
    while (esc - 1 >= t && code.at(esc - 1).op == Op::JMP && code.at(esc - 1).target > esc - 1 &&
           code.at(esc).op == Op::JMP && code.Resolve(esc) == fx)
      --esc;
    if (esc >= t && code.at(esc).op == Op::JMP) {
      after = code.at(esc).target;
      escape = (after > esc && after <= bc.end) || IsExit(bc, after);
    }
    if (!escape) esc = fx;
    const bool threaded = escape && esc < fx - 1;
    BlockCtx then;
    then.start = t;
    then.end = esc;
    SubBlock(bc, then, s->body);
    if (!escape) {
      Finish(s, pc_);
      return;
    }
    ElsePart(bc, s, esc + 1, after, threaded);
    return;
  }
  // The false exit was threaded past the enclosing block's end. A JMP
  // that leaves the block as its last instruction is the escape over an
  // empty else part.
  // The false exit was threaded through a break that starts an else part:
  // the escape over it comes right before that break.
  if (bc.loop && IsLoopExit(*bc.loop, fx)) {
    for (std::int64_t p = t + 1; p < bc.end; ++p) {
      const Ins& at = code.at(p);
      const Ins& before = code.at(p - 1);
      if (at.op != Op::JMP || code.Resolve(p) != code.Resolve(fx) || before.op != Op::JMP) continue;
      if (!IsExit(bc, before.target) && !(before.target > p && before.target <= bc.end) &&
          code.Resolve(before.target) != code.Resolve(fx))
        continue;
      const std::int64_t after = before.target;
      BlockCtx then;
      then.start = t;
      then.end = p - 1;
      SubBlock(bc, then, s->body);
      if (pc_ != p - 1) Fail("an if whose parts do not fit");
      ElsePart(bc, s, p, after, false);
      return;
    }
  }
  BlockCtx then;
  then.start = t;
  then.end = bc.end;
  then.exits = bc.exits;
  then.stopAt = fx;
  const bool emptyElse = bc.end - 1 >= t && code.at(bc.end - 1).op == Op::JMP && IsExit(bc, code.at(bc.end - 1).target);
  if (emptyElse) then.end = bc.end - 1;
  SubBlock(bc, then, s->body);
  if (emptyElse) {
    pc_ = bc.end;
    s->hasElse = true;
    s->debugElse = TakeDebug(pc_);
  }
  Finish(s, pc_);
}

void FunctionDecompiler::ElsePart(BlockCtx& bc, Stmt* s, std::int64_t start, std::int64_t after, bool threaded) {
  pc_ = start;
  s->hasElse = true;
  s->debugElse = TakeDebug(pc_);
  BlockCtx other;
  other.start = pc_;
  // It ends where the escape lands, or with the enclosing block when the
  // escape was threaded past that.
  const bool within = after >= start && after <= bc.end;
  other.end = within ? after : bc.end;
  other.stopAt = after;
  other.threadedStart = threaded;
  if (!within) other.exits = bc.exits;
  SubBlock(bc, other, s->elseBody);
  Finish(s, pc_);
}

bool FunctionDecompiler::LandsOnNilTest(const std::vector<std::int64_t>& jumps,
                                        const std::vector<std::int64_t>& withNil) const {
  // A jump to a JMP of the compiler's own (a break, an escape, a loop's
  // JMP back) takes that JMP's target instead; one that lands on a JMP
  // found it where nil's test left it.
  for (const std::int64_t j : jumps) {
    const std::int64_t t = code.at(j).target;
    // `withNil` is in code order.
    if (t < code.size() && code.at(t).op == Op::JMP && std::binary_search(withNil.begin(), withNil.end(), t))
      return true;
  }
  return false;
}

bool FunctionDecompiler::InsideLaterLoop(std::int64_t head, std::int64_t q) const {
  // A jump back to `head` from inside a loop that starts after `head` and
  // ends after `q` leaves that loop (a break threaded backwards, or its
  // test's exit): it closes no loop at `head`.
  for (std::int64_t p = head + 1; p <= q; ++p) {
    const Ins& in = code.at(p);
    if ((in.op == Op::FORPREP || in.op == Op::LFORPREP) && code.loopEndOf(p + 1) > q) return true;
    const std::span<const std::int32_t> inner = code.backJumpsTo(p);
    if (!inner.empty() && inner.back() > q && code.at(inner.back()).op == Op::JMP) return true;
  }
  return false;
}

std::vector<std::int64_t> FunctionDecompiler::UntilTestJumps(std::int64_t from, std::int64_t head, std::int64_t q) {
  // nil's test goes back to the head or on inside the test; a JMP past the
  // loop is a break before the test.
  std::vector<std::int64_t> jumps = ScanTestJumps(from, code.level(from), q + 1, from == head, true);
  for (const std::int64_t j : jumps)
    if (code.at(j).op == Op::JMP && code.at(j).target > q)
      return ScanTestJumps(from, code.level(from), q + 1, from == head);
  return jumps;
}

bool FunctionDecompiler::HasTestEndingAt(std::int64_t head, std::int64_t q) {
  // A repeat's test: jumps from some place on to `q`, back to `head` when
  // false, past `q` when true. A test is short; so is the search.
  constexpr std::int64_t kSearch = 256;
  for (std::int64_t s = q; s >= head && s > q - kSearch; --s) {
    const std::vector<std::int64_t> jumps = UntilTestJumps(s, head, q);
    if (jumps.empty() || jumps.back() != q) continue;
    const std::vector<std::int64_t> labels = TestLabels(jumps, [&](std::int64_t x) {
      if (x == head) return kFalseLabel;
      if (x > q) return kTrueLabel;
      return std::int64_t{-1};
    });
    if (!labels.empty() && ValidTest(labels)) return true;
  }
  return false;
}

bool FunctionDecompiler::TryLoop(BlockCtx& bc) {
  const std::span<const std::int32_t> back = code.backJumpsTo(pc_);
  // A repeat whose body starts with a repeat at the same place is one loop
  // whose test joins both: `until a` then `until b` is `until a and b`.
  const bool sameHeadAsRepeat = bc.untilJump >= 0 && code.at(bc.untilJump).target == pc_;
  std::int64_t q = -1;
  for (auto it = back.rbegin(); it != back.rend(); ++it) {
    if (*it >= bc.end || *it < pc_) continue;
    if (sameHeadAsRepeat && code.at(*it).op != Op::JMP && UntilStartsAt(*it + 1, bc)) continue;
    if (InsideLaterLoop(pc_, *it)) continue;
    if (code.at(*it).op != Op::JMP && !HasTestEndingAt(pc_, *it)) continue;
    // In a `while 1` body the ifs that end it jump back to its start; a
    // repeat at that start would read them as its test.
    if (code.at(*it).op != Op::JMP && bc.whileHead == pc_) continue;
    // The JMPs back to the start of a `while 1` body are also the escapes
    // of ifs that end it, which read the same: `while c do x() end y()` or
    // `if c then x() else y() end`. The loop, as a person writes it, unless
    // an if follows it (an elseif chain).
    if (bc.whileHead == pc_ && *it + 1 != bc.end) {
      const std::int64_t next = NextTestJump(*it + 1, code.level(*it + 1), true);
      if (next >= 0 && next < bc.end && !ClassifyJump(next).value) continue;
      // And only a loop whose test leaves it right after its JMP back.
      const std::int64_t exit = *it + 1;
      const std::vector<std::int64_t> jumps = ScanTestJumps(pc_, code.level(pc_), *it, true);
      if (code.at(*it).op != Op::JMP ||
          ChooseTest(jumps, [&](std::int64_t fx, std::int64_t) { return SamePlace(fx, exit); }) == 0)
        continue;
    }
    q = *it;
    break;
  }
  if (q < 0) return false;
  const Op op = code.at(q).op;
  if (op != Op::JMP && (!CodeAnalysis::IsConditional(op) || CodeAnalysis::IsValueJump(op))) return false;
  // A loop inside a loop with the same start is a guess (the JMP back may
  // be the escape of an if that is the whole body): when its body cannot
  // be read, the code is read without it.
  const std::int64_t head = pc_;
  return TryReading(bc, bc.whileHead == head, [&] {
    if (op == Op::JMP)
      WhileLoop(bc, head, q);
    else
      RepeatLoop(bc, head, q);
  });
}

void FunctionDecompiler::WhileLoop(BlockCtx& bc, std::int64_t head, std::int64_t back) {
  DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
  LoopInfo loop;
  loop.exits = ExitsAfter(bc, back + 1);
  loop.entryLocals = nactive;
  std::vector<std::int64_t> jumps = ScanTestJumps(head, code.level(head), back, true);
  const auto accept = [&](std::int64_t fx, std::int64_t) { return IsLoopExit(loop, fx); };
  std::int64_t n = ChooseTest(jumps, accept);
  // `while nil and a`: nil's test is a JMP at the head, or a JMP a test
  // lands on (a break or escape there would have taken that jump along).
  std::vector<std::int64_t> withNil = ScanTestJumps(head, code.level(head), back, true, true);
  if ((n == 0 && code.at(head).op == Op::JMP) || LandsOnNilTest(jumps, withNil)) {
    const std::int64_t m = ChooseTest(withNil, accept);
    if (m >= 2) {
      jumps = std::move(withNil);
      n = m;
    }
  }
  while (true) {
    // A test that took in the test of an if at the body's start may leave a
    // body that cannot be read: then the test is read shorter, down to none
    // (`while 1` whose body starts with a loop at the same place).
    if (TryReading(bc, n >= 1, [&] { WhileWithTest(bc, head, back, loop, jumps, n); })) return;
    n = ChooseTest(jumps, accept, static_cast<std::size_t>(n));
  }
}

void FunctionDecompiler::WhileWithTest(BlockCtx& bc, std::int64_t head, std::int64_t back, LoopInfo& loop,
                                       const std::vector<std::int64_t>& jumps, std::int64_t n) {
  Stmt* s = chunk.arena.NewStmt(StmtKind::kWhile);
  BlockCtx body;
  if (n > 0) {
    std::vector<std::int64_t> part(jumps.begin(), jumps.begin() + static_cast<std::ptrdiff_t>(n));
    const std::int64_t t = part.back() + 1;
    const std::int64_t fx = code.at(part.back()).target;
    std::vector<Leaf> leaves =
        TestLeaves(part, [&](std::int64_t x) { return TestExit(x, t, fx); });
    s->cond = BuildCondition(leaves);
    body.exits = {back, head};
  } else if (code.jumpsTo(back) > 0) {
    // Jumps that land on the final JMP itself were not threaded to the
    // start: that JMP is `until nil`, not the end of `while 1`.
    s->kind = StmtKind::kRepeat;
    s->cond = NewExpr(ExprKind::kNil);
    body.exits = {back};
  } else {
    s->cond = Number("1");
    body.exits = {back, head};
    body.whileHead = head;
  }
  Emit(bc, s);
  body.start = pc_;
  body.end = back;
  body.loop = &loop;
  SubBlock(bc, body, s->body);
  Finish(s, back + 1);
  pc_ = back + 1;
}

bool FunctionDecompiler::UntilStartsAt(std::int64_t at, const BlockCtx& bc) {
  if (at >= bc.untilJump) return false;
  const std::vector<std::int64_t> jumps = UntilTestJumps(at, code.at(bc.untilJump).target, bc.untilJump);
  if (jumps.empty() || jumps.back() != bc.untilJump) return false;
  const std::int64_t head = code.at(bc.untilJump).target;
  const std::vector<std::int64_t> labels = TestLabels(jumps, [&](std::int64_t x) {
    if (x == head) return kFalseLabel;
    if (x > bc.untilJump || (bc.loop && IsLoopExit(*bc.loop, x))) return kTrueLabel;
    return std::int64_t{-1};
  });
  return !labels.empty() && ValidTest(labels);
}

void FunctionDecompiler::RepeatLoop(BlockCtx& bc, std::int64_t head, std::int64_t back) {
  DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
  LoopInfo loop;
  loop.exits = ExitsAfter(bc, back + 1);
  loop.entryLocals = nactive;
  Stmt* s = chunk.arena.NewStmt(StmtKind::kRepeat);
  Emit(bc, s);
  BlockCtx body;
  body.start = head;
  body.end = back;
  body.exits = {back};
  body.loop = &loop;
  body.untilJump = back;
  SubBlock(bc, body, s->body);
  if (body.untilStart < 0) Fail("a repeat loop without its test");
  const std::vector<std::int64_t> jumps = UntilTestJumps(pc_, head, back);
  Finish(s, pc_);
  std::vector<Leaf> leaves = TestLeaves(jumps, [&](std::int64_t x) {
    if (x == head) return kFalseLabel;
    if (x > back || IsLoopExit(loop, x)) return kTrueLabel;
    return std::int64_t{-1};
  });
  s->cond = BuildCondition(leaves);
  pc_ = back + 1;
}

void FunctionDecompiler::Break(BlockCtx& bc, std::int64_t pops) {
  Stmt* s = chunk.arena.NewStmt(StmtKind::kBreak);
  ++pc_;
  Emit(bc, s);
  // The dead PUSHNIL that restores the compiler's count after the jump.
  if (pops > 0 && pc_ < bc.end && code.at(pc_).op == Op::PUSHNIL && code.at(pc_).u >= pops) {
    const std::int64_t extra = code.at(pc_).u - pops;
    ++pc_;
    for (std::int64_t i = 0; i < extra; ++i) Push(NewExpr(ExprKind::kNil));
  }
  bc.terminated = true;
}

void FunctionDecompiler::Jump(BlockCtx& bc) {
  const Ins& in = code.at(pc_);
  std::int64_t tailEnd = 0;
  if (code.IsTailLabel(in.target, tailEnd) && in.target == tailEnd - 2) {
    ValueExpression();
    return;
  }
  if (bc.loop && IsLoopExit(*bc.loop, in.target) && nactive == bc.loop->entryLocals) {
    DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
    Break(bc, 0);
    return;
  }
  // `nil and b or c`: the test of nil became a JMP that is always taken,
  // to the next operand or the false exit. A value when the jumps after it
  // make one; else the first jump of the test that follows it.
  if (in.target > pc_ + 1 && ClassifyJump(pc_).value) {
    ValueExpression();
    return;
  }
  if (in.target > pc_ + 1 && in.target <= bc.end) {
    std::vector<std::int64_t> jumps{pc_};
    for (std::int64_t j : ScanTestJumps(pc_ + 1, code.level(pc_ + 1), bc.end)) jumps.push_back(j);
    const auto accept = [&](std::int64_t fx, std::int64_t t) {
      return (fx >= t && fx <= bc.end) || IsExit(bc, fx) || (bc.loop && IsLoopExit(*bc.loop, fx));
    };
    const std::int64_t n = jumps.size() >= 2 ? ChooseTest(jumps, accept) : 0;
    if (n >= 2 && in.target <= jumps[static_cast<std::size_t>(n - 1)] + 1) {
      IfStatement(bc);
      return;
    }
    // To the false exit, `if nil and b then` is also `if nil then if b
    // then`; that reading comes first, the test when it does not fit.
    if (n >= 2 && retries > 0 && !(bc.threadedStart && pc_ == bc.start)) {
      if (!TryReading(bc, true, [&] { NilIf(bc); })) IfStatement(bc);
      return;
    }
  }
  if (in.target > pc_ && in.target <= bc.end) {
    // A jump of the statement before, threaded through this one: it is the
    // escape of an `if 1 then` (whose test left no code) over an else part.
    bool threaded = false;
    if (!bc.out->empty() && bc.lastStart >= bc.start && bc.cleanPc == pc_ &&
        bc.cleanSize == bc.out->size())
      for (std::int64_t p = bc.lastStart; p < pc_ && !threaded; ++p)
        threaded = code.at(p).target == in.target && p != pc_;
    if (threaded && static_cast<std::int64_t>(stack.size()) == nactive) {
      Stmt* s = chunk.arena.NewStmt(StmtKind::kIf);
      s->cond = Number("1");
      s->body.push_back(bc.out->back());
      bc.out->back() = s;
      bc.terminated = false;
      const std::int64_t target = in.target;
      ++pc_;
      s->hasElse = true;
      BlockCtx other;
      other.start = pc_;
      other.end = target;
      SubBlock(bc, other, s->elseBody);
      Finish(s, pc_);
      return;
    }
    if (!(bc.threadedStart && pc_ == bc.start)) {
      NilIf(bc);
      return;
    }
    // A jump threaded through this one made it an escape: `if 1 then
    // else ... end` (whose test leaves no code), not `if nil`.
    DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
    Stmt* s = chunk.arena.NewStmt(StmtKind::kIf);
    const std::int64_t target = in.target;
    ++pc_;
    s->cond = Number("1");
    Emit(bc, s);
    s->hasElse = true;
    BlockCtx other;
    other.start = pc_;
    other.end = target;
    SubBlock(bc, other, s->elseBody);
    Finish(s, pc_);
    return;
  }
  Fail("a jump to " + std::to_string(in.target + 1) + " that fits no block");
}

void FunctionDecompiler::NilIf(BlockCtx& bc) {
  // `if nil then ... end`: a jump over code that never runs.
  const std::int64_t target = code.at(pc_).target;
  DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
  Stmt* s = chunk.arena.NewStmt(StmtKind::kIf);
  ++pc_;
  s->cond = NewExpr(ExprKind::kNil);
  Emit(bc, s);
  IfParts(bc, s, pc_, target);
}

}  // namespace tavik
