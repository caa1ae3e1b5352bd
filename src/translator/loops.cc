// Loop recovery: while (also `while 1`), repeat/until and break, from the
// jumps that go back to a loop's head and the tests that end at them.
#include <algorithm>

#include "chunk/instruction.h"
#include "translator/function_decompiler.h"

namespace tavik {
namespace {

// How far from a break the search for a `repeat ... until 1` around it
// goes, either way: it keeps the search linear in the code.
constexpr std::int64_t kUntilOneSearch = 1024;

}  // namespace

bool FunctionDecompiler::InsideLaterLoop(std::int64_t head, std::int64_t q) const {
  // A jump back to `head` from inside a loop that starts after `head` and
  // ends after `q` leaves that loop (a break threaded backwards, or its
  // test's exit): it closes no loop at `head`.
  return code.furthestReach(head, q) > q;
}

bool FunctionDecompiler::BreaksTo(std::int64_t from, std::int64_t to, std::int64_t exit) const {
  // No test of a repeat jumps unconditionally to the place after it: only
  // a break does.
  for (std::int64_t p = from; p < to; ++p)
    if (code.at(p).op == Op::JMP && code.at(p).target == exit) return true;
  return false;
}

const FunctionDecompiler::JmpsByTarget& FunctionDecompiler::Jmps() {
  if (!jmpsByTarget_) {
    jmpsByTarget_.emplace();
    for (std::int64_t p = 0; p < code.size(); ++p) {
      if (code.at(p).op != Op::JMP) continue;
      const auto entry = std::make_pair(static_cast<std::int32_t>(code.at(p).target), static_cast<std::int32_t>(p));
      jmpsByTarget_->all.push_back(entry);
      if (p + 1 >= code.size() || !code.forwardJumpsTo(p + 1)) jmpsByTarget_->bare.push_back(entry);
      if (!code.backJumpsTo(p).empty()) jmpsByTarget_->heads.push_back(entry);
    }
    std::sort(jmpsByTarget_->all.begin(), jmpsByTarget_->all.end());
    std::sort(jmpsByTarget_->bare.begin(), jmpsByTarget_->bare.end());
    std::sort(jmpsByTarget_->heads.begin(), jmpsByTarget_->heads.end());
  }
  return *jmpsByTarget_;
}

bool FunctionDecompiler::JmpIn(const std::vector<std::pair<std::int32_t, std::int32_t>>& list, std::int64_t target,
                               std::int64_t from, std::int64_t to) const {
  const auto it = std::lower_bound(list.begin(), list.end(),
                                   std::make_pair(static_cast<std::int32_t>(target), static_cast<std::int32_t>(from)));
  return it != list.end() && it->first == target && it->second < to;
}

bool FunctionDecompiler::HoldsBreak(std::int64_t head, std::int64_t q, bool threadedToo) {
  // A JMP to the place after the test; or, where a JMP there leads on, a
  // JMP threaded through it that no escape of an if could be (nothing
  // lands right after it: the if's test would). The JMPs are looked up by
  // where they land, so that many loops at one head cost no scan each.
  const JmpsByTarget& jmps = Jmps();
  const std::int64_t exit = q + 1;
  if (JmpIn(jmps.all, exit, head, q)) return true;
  if (!threadedToo || code.at(exit).op != Op::JMP) return false;
  const std::int64_t resolved = code.at(exit).target;
  return (code.at(head).op == Op::JMP && code.at(head).target == resolved && head < q) ||
         JmpIn(jmps.bare, resolved, head, q);
}

std::int64_t FunctionDecompiler::BreakStartingLoop(std::int64_t from, std::int64_t to) {
  if (to <= from || to >= code.size()) return -1;
  const auto& all = Jmps().heads;
  for (auto it = std::lower_bound(all.begin(), all.end(),
                                  std::make_pair(static_cast<std::int32_t>(to), static_cast<std::int32_t>(from)));
       it != all.end() && it->first == to && it->second < to; ++it) {
    const std::span<const std::int32_t> back = code.backJumpsTo(it->second);
    if (!back.empty() && back.back() >= to) return it->second;
  }
  return -1;
}

bool FunctionDecompiler::HasTestEndingAt(std::int64_t head, std::int64_t q) {
  // A repeat's test: jumps from some place on to `q`, back to `head` when
  // false, past `q` when true. A test is short; so is the search.
  constexpr std::int64_t kSearch = 256;
  // The exit, where the JMP back of a loop around leads it on.
  const std::int64_t threadedExit =
      q + 1 < code.size() && code.at(q + 1).op == Op::JMP && code.at(q + 1).target < head ? code.at(q + 1).target : -1;
  for (std::int64_t s = q; s >= head && s > q - kSearch; --s) {
    const std::vector<std::int64_t> jumps = UntilTestJumps(s, head, q);
    if (jumps.empty() || jumps.back() != q) continue;
    const std::vector<std::int64_t> labels = TestLabels(jumps, [&](std::int64_t x) {
      if (x == head) return kFalseLabel;
      if (x > q || x == threadedExit) return kTrueLabel;
      return std::int64_t{-1};
    });
    if (!labels.empty() && ValidTest(labels)) return true;
  }
  return false;
}

std::vector<std::int64_t> FunctionDecompiler::UntilTestJumps(std::int64_t from, std::int64_t head, std::int64_t q,
                                                              bool pastNext) {
  // nil's test goes back to the head or on inside the test; a JMP past the
  // loop is a break before the test, unless a jump lands on it, which a
  // break would have taken along (`until not (nil and g)` after an if).
  // nil's JMP back to the head, where an operand starts, is no loop of its
  // own: the scan goes on after it.
  std::vector<std::int64_t> jumps;
  std::int64_t x = from;
  while (true) {
    while (x < q + (jumps.empty() ? 0 : 1) && x != head && code.at(x).op == Op::JMP && code.at(x).target == head)
      jumps.push_back(x++);
    std::vector<std::int64_t> part = ScanTestJumps(x, code.level(x), q + 1, x == head, true, pastNext);
    if (std::any_of(part.begin(), part.end(),
                    [&](std::int64_t j) {
                      return code.at(j).op == Op::JMP && code.at(j).target > q && !code.forwardJumpsTo(j);
                    }))
      part = ScanTestJumps(x, code.level(x), q + 1, x == head, false, pastNext);
    // A JMP at the head whose target a jump from before the loop reaches
    // took that jump along, which nil's test never does: it is a break
    // (`if a then end repeat repeat break until b until c`).
    if (x == head && !part.empty() && part.front() == head && code.at(head).op == Op::JMP &&
        code.at(head).target > head && code.at(head).target <= q) {
      const std::int64_t before = FirstJumpTo(code.at(head).target);
      if (before >= 0 && before < head) return {};
    }
    jumps.insert(jumps.end(), part.begin(), part.end());
    if (part.empty()) break;
    // After a JMP, a JMP back is rather a loop's than nil's test.
    x = part.back() + 1;
    if (x > q || code.at(x - 1).op == Op::JMP || code.at(x).op != Op::JMP || code.at(x).target != head) break;
  }
  return jumps;
}

bool FunctionDecompiler::TryLoop(BlockCtx& bc) {
  const std::span<const std::int32_t> back = code.backJumpsTo(pc_);
  // A repeat whose body starts with a repeat at the same place is one loop
  // whose test joins both: `until a` then `until b` is `until a and b`.
  const bool sameHeadAsRepeat = bc.untilJump >= 0 && code.at(bc.untilJump).target == pc_;
  std::int64_t q = -1;
  for (auto it = back.rbegin(); it != back.rend(); ++it) {
    if (*it >= bc.end || *it < pc_) continue;
    if (sameHeadAsRepeat && code.at(*it).op != Op::JMP && !BreaksTo(pc_, *it, *it + 1) &&
        UntilStartsAt(*it + 1, bc))
      continue;
    if (InsideLaterLoop(pc_, *it)) continue;
    // A break of the repeat around that starts here is no break of a loop
    // inside it (`repeat break until a and (b and nil or c)`).
    if (sameHeadAsRepeat && code.at(*it).op != Op::JMP && bc.loop &&
        std::any_of(bc.loop->exits.begin(), bc.loop->exits.end(), [&](std::int64_t x) {
          return x > *it + 1 && x != code.Resolve(*it + 1) && JmpIn(Jmps().all, x, pc_, *it);
        }))
      continue;
    // A JMP to where a break of the loop around goes is that break, threaded
    // through the JMP back of a `while 1` it ends, rather than a `while 1`
    // inside that never ends.
    if (code.at(*it).op == Op::JMP && bc.loop &&
        std::find(bc.loop->exits.begin(), bc.loop->exits.end(), pc_) != bc.loop->exits.end())
      continue;
    if (code.at(*it).op != Op::JMP && !HasTestEndingAt(pc_, *it)) continue;
    // In a `while 1` body the ifs that end it jump back to its start; a
    // repeat at that start would read them as its test, unless it holds a
    // break, which no if's test makes.
    const bool repeatWithBreak = code.at(*it).op != Op::JMP && bc.whileHead == pc_ && HoldsBreak(pc_, *it);
    if (code.at(*it).op != Op::JMP && bc.whileHead == pc_ && !repeatWithBreak) continue;
    // The JMPs back to the start of a `while 1` body are also the escapes
    // of ifs that end it, which read the same: `while c do x() end y()` or
    // `if c then x() else y() end`. The loop, as a person writes it, unless
    // an if follows it (an elseif chain); a loop with a break is no if.
    // (A JMP to itself is `while 1 do end`, no if's escape.)
    if (bc.whileHead == pc_ && *it + 1 != bc.end && *it != pc_ && !repeatWithBreak && !HoldsBreak(pc_, *it, false)) {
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
  // So is a while at the start of a repeat's body: its JMP back may be
  // nil's test in `until nil and ...`.
  const std::int64_t head = pc_;
  // `until c or nil`: nil's test is the JMP back, and c's jump right before
  // it leaves the loop, which no test in a while body does (it would land
  // on a break and be taken along).
  // Unless all before it is a test: `while c do end`, or the repeat when
  // no while fits (`until not 1 or nil`).
  // (c's jump may have been threaded on through a JMP back after the loop.)
  const bool toExit = q > 0 && q + 1 < code.size() &&
                      (code.at(q - 1).target == q + 1 ||
                       (code.at(q + 1).op == Op::JMP && code.at(q + 1).target < head &&
                        code.at(q - 1).target == code.at(q + 1).target));
  const bool orNilShape = op == Op::JMP && q > head && code.at(q).target == head && !sameHeadAsRepeat &&
                          CodeAnalysis::IsConditional(code.at(q - 1).op) &&
                          !CodeAnalysis::IsValueJump(code.at(q - 1).op) && toExit;
  bool orNil = false;
  bool repeatAfter = false;
  if (orNilShape) {
    bool statement = false;
    for (std::int64_t p = head + 1; p < q && !statement; ++p)
      statement = code.level(p) <= code.level(head) && !CodeAnalysis::IsConditional(code.at(p - 1).op) &&
                  code.at(p - 1).op != Op::JMP;
    const bool test = HasTestEndingAt(head, q);
    orNil = statement && test;
    repeatAfter = !statement && test;
  }
  if (orNil && TryReading(bc, true, [&] { RepeatLoop(bc, head, q); })) return true;
  const bool guess = bc.whileHead == head || (sameHeadAsRepeat && op == Op::JMP) || repeatAfter;
  // Any other test that ends in nil's JMP back (`until c or (c and nil)`)
  // is a repeat's where no while fits.
  const bool mayRepeat = !guess && !orNilShape && op == Op::JMP && q > head && code.at(q).target == head &&
                         !sameHeadAsRepeat &&
                         ((CodeAnalysis::IsConditional(code.at(q - 1).op) &&
                           !CodeAnalysis::IsValueJump(code.at(q - 1).op)) ||
                          (code.at(q - 1).op == Op::JMP && code.at(q - 1).target == head));
  // A jump from before that lands on the JMP back shows it is `until nil`:
  // a while's JMP back takes the jumps to its place along. (Not where it is
  // nil's test at the end of a longer test, `until a == b or nil and nil`,
  // nor inside a repeat at the same place, whose test it may end.)
  const bool untilNil = op == Op::JMP && q > head && code.forwardJumpsTo(q) && !sameHeadAsRepeat &&
                        !HasTestEndingAt(head, q);
  const auto read = [&] {
    if (op == Op::JMP && !untilNil)
      WhileLoop(bc, head, q);
    else
      RepeatLoop(bc, head, q);
  };
  if (TryReading(bc, guess || mayRepeat, read)) return true;
  if (repeatAfter || (mayRepeat && HasTestEndingAt(head, q))) {
    RepeatLoop(bc, head, q);
    return true;
  }
  // Else the while's own failure stands.
  if (mayRepeat) read();
  return mayRepeat;
}

bool FunctionDecompiler::TakesLoopExitBefore(std::int64_t pc) const {
  // The loop's jump back right before it (a while's JMP or a repeat's
  // test), and a test or a break in that loop that leaves it for where the
  // JMP at pc leads: it can only have got there through pc.
  if (pc < 1) return false;
  const Ins& back = code.at(pc - 1);
  if (back.target < 0 || back.target >= pc - 1 ||
      (back.op != Op::JMP && (!CodeAnalysis::IsConditional(back.op) || CodeAnalysis::IsValueJump(back.op))))
    return false;
  for (std::int64_t x = back.target; x < pc - 1; ++x) {
    const Ins& in = code.at(x);
    if ((CodeAnalysis::IsConditional(in.op) || in.op == Op::JMP) && in.target == code.at(pc).target) return true;
  }
  return false;
}

void FunctionDecompiler::WhileLoop(BlockCtx& bc, std::int64_t head, std::int64_t back) {
  DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
  LoopInfo loop;
  loop.exits = ExitsAfter(bc, back + 1);
  loop.entryLocals = nactive;
  std::vector<std::int64_t> jumps = ScanTestJumps(head, code.level(head), back, true);
  // A jump to the head is one of the body's, threaded through the JMP
  // back, even where the head's own JMP leads out (`while nil`); unless
  // the exit itself leads there (the JMP back of a loop around it).
  const bool headIsExit = std::find(loop.exits.begin(), loop.exits.end(), head) != loop.exits.end();
  // (The test's false exit is patched where the loop ends: never on a
  // break of its body, which leads there as well.)
  const auto accept = [&](std::int64_t fx, std::int64_t) {
    return (fx != head || headIsExit) && !(fx > head && fx <= back) && IsLoopExit(loop, fx);
  };
  std::int64_t n = ChooseTest(jumps, accept);
  // `while nil and a`: nil's test is a JMP at the head, or a JMP a test
  // lands on (a break or escape there would have taken that jump along).
  // Or where the test with it takes in more than that JMP: a test after a
  // break would land on no break of its own (`while a and nil and b`).
  std::vector<std::int64_t> withNil = ScanTestJumps(head, code.level(head), back, true, true);
  // (Not where each test after a JMP leaves through a JMP of its own: that
  // is `while 1 do if a then break end if b then break end ... end`.)
  const std::int64_t longer = withNil.size() > jumps.size() + 1 ? ChooseTest(withNil, accept) : 0;
  const auto leavesPastBreak = [&] {
    bool afterJmp = false;
    for (std::int64_t i = 0; i < longer; ++i) {
      const Ins& at = code.at(withNil[static_cast<std::size_t>(i)]);
      if (at.op == Op::JMP) afterJmp = true;
      else if (afterJmp && IsLoopExit(loop, at.target)) return true;
    }
    return false;
  };
  if ((n == 0 && code.at(head).op == Op::JMP) || LandsOnNilTest(jumps, withNil) ||
      (longer > n + 1 && leavesPastBreak())) {
    const std::int64_t m = longer > 0 ? longer : ChooseTest(withNil, accept);
    // `while nil` alone, rather than `while 1 do break ... end`: where its
    // JMP lands right after the loop (a break is threaded on where the
    // loop ends at an escape, nil's test is not) and no jump from before
    // lands there too (a break would have taken it along, as the exit of a
    // loop before it), or where a jump lands on that JMP.
    // So is a loop with a body that starts the then part of an if whose
    // test's last jump lands where the loop's JMP does: only the test's
    // jumps could go to the loop's start, and they read the same either
    // way (`if b then while nil do f() end end`).
    const std::int64_t to = code.at(head).target;
    const bool opensIf = head + 1 < back && head == bc.start && head > 0 &&
                         CodeAnalysis::IsConditional(code.at(head - 1).op) && code.at(head - 1).target == to;
    // (Or where it went on through the loop's exit to the head of a loop
    // around it, as no break of the body's would: `while g do while nil
    // do if g and g then else end end end`; not where it took the exit of
    // a loop right before it along, or a test's jump to the then part it
    // starts, as only a break does.)
    const bool nilAlone = m <= 1 && code.at(head).op == Op::JMP && IsLoopExit(loop, to) &&
                          ((to == back + 1 && FirstJumpTo(to) == head) || code.forwardJumpsTo(head) || opensIf ||
                           (NilTestToOuterHead(head) && !TakesLoopExitBefore(head) &&
                            !(bc.threadedStart && head == bc.start)));
    if (m >= 2) {
      jumps = std::move(withNil);
      n = m;
    } else if (nilAlone) {
      jumps = {head};
      n = 1;
    }
  }
  // A constant whose test left no code (`while a and nil or b`): its
  // operand's jump to the next instruction ends no test.
  if (retries > 0) {
    std::vector<ErasedLeaf> erased;
    for (const bool nilLeaves : {false, true}) {
      const std::vector<std::int64_t> scan = ScanTestJumps(head, code.level(head), back, true, nilLeaves, true);
      const bool toNext = std::any_of(scan.begin(), scan.end(), [&](std::int64_t j) {
        return code.at(j).target == j + 1 && j != scan.back();
      });
      if (!toNext) continue;
      for (std::int64_t m = ChooseTest(scan, accept, SIZE_MAX, &erased); m > 0 && retries > 0;
           m = ChooseTest(scan, accept, static_cast<std::size_t>(m), &erased))
        for (const ErasedLeaf& e : erased)
          if (retries > 0 && TryReading(bc, true, [&] { WhileWithTest(bc, head, back, loop, scan, m, &e); }))
            return;
    }
  }
  // `while a or (b and (c or 1))`: the last jump lands on the body right
  // after it, as a's does, and the false exit is where an earlier jump
  // leaves. Read so only where no other reading fits.
  const auto farExit = [&](std::int64_t m) {
    const std::int64_t t = jumps[static_cast<std::size_t>(m - 1)] + 1;
    return m >= 2 && code.at(t - 1).target == t &&
           std::any_of(jumps.begin(), jumps.begin() + static_cast<std::ptrdiff_t>(m - 1),
                       [&](std::int64_t j) { return code.at(j).target == t; });
  };
  const std::int64_t longest = n;
  bool farLeft = false;
  for (std::int64_t m = longest; m >= 2 && !farLeft; --m) farLeft = farExit(m);
  while (true) {
    // A test that took in the test of an if at the body's start may leave a
    // body that cannot be read: then the test is read shorter, down to none
    // (`while 1` whose body starts with a loop at the same place).
    if (TryReading(bc, n >= 1 || farLeft, [&] { WhileWithTest(bc, head, back, loop, jumps, n); })) return;
    if (n == 0) break;
    n = ChooseTest(jumps, accept, static_cast<std::size_t>(n));
  }
  for (std::int64_t m = longest; m >= 2 && retries > 0; --m)
    if (farExit(m) && TryReading(bc, true, [&] { WhileWithTest(bc, head, back, loop, jumps, m, nullptr, true); }))
      return;
  // Else the failure of the reading without a test stands.
  WhileWithTest(bc, head, back, loop, jumps, 0);
}

void FunctionDecompiler::WhileWithTest(BlockCtx& bc, std::int64_t head, std::int64_t back, LoopInfo& loop,
                                       const std::vector<std::int64_t>& jumps, std::int64_t n,
                                       const ErasedLeaf* erased, bool farExit) {
  Stmt* s = chunk.arena.NewStmt(StmtKind::kWhile);
  BlockCtx body;
  if (n > 0) {
    std::vector<std::int64_t> part(jumps.begin(), jumps.begin() + static_cast<std::ptrdiff_t>(n));
    const std::int64_t t = part.back() + 1;
    const std::int64_t fx = farExit ? FalseExitOf(part, part.size()) : code.at(part.back()).target;
    // Jumps to an empty body were threaded through its JMP back and land on
    // the head, no further: nil's JMP there takes none along (`while nil
    // and g or h == k do end`).
    const bool throughHead = code.at(t).op == Op::JMP && code.at(t).target == head && code.at(head).op == Op::JMP;
    std::vector<Leaf> leaves = TestLeaves(
        part,
        [&](std::int64_t x) {
          if (throughHead && x != fx && x != t && x != head && OnJumpWay(x, head)) return std::int64_t{-1};
          return TestExit(x, t, fx);
        },
        erased);
    bool fits = true;
    s->cond = BuildCondition(leaves, &fits);
    if (!fits) Fail("a while loop's test whose text gives other jumps");
    body.exits = {back, head};
    // A jump of the test to the body's start threaded through a JMP there
    // shows that JMP is none of nil's tests.
    if (code.at(t).op == Op::JMP)
      for (const std::int64_t j : part) body.threadedStart = body.threadedStart || code.at(j).target == code.at(t).target;
  } else if (code.jumpsTo(back) && back != head) {
    // Jumps that land on the final JMP itself were not threaded to the
    // start: that JMP is `until nil`, not the end of `while 1`. (A JMP to
    // itself is both: `while 1 do end` is what people write.)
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
  // Where the chunk has lines and the loop's test stands on a line before
  // the body's, the source had the test in the while's head.
  const std::int64_t last = n > 0 ? jumps[static_cast<std::size_t>(n - 1)] : 0;
  if (n > 0 && code.line(last) == code.line(last + 1) &&
      std::all_of(jumps.begin(), jumps.begin() + static_cast<std::ptrdiff_t>(n),
                  [&](std::int64_t j) { return code.at(j).op == Op::JMPT; }))
    WhileOneAroundBreakTest(*s);
  Finish(s, back + 1);
  pc_ = back + 1;
}

void FunctionDecompiler::WhileOneAroundBreakTest(Stmt& s) {
  // `while not a and not b do if c then break end ... end` and `while 1 do
  // if a or b or c then break end ... end` are the same code: the jumps to
  // the break are threaded to where the loop ends. People write the second.
  if (s.body.empty()) return;
  Stmt& first = *s.body.front();
  if (first.kind != StmtKind::kIf || first.hasElse || first.body.size() != 1 || first.body[0]->kind != StmtKind::kBreak)
    return;
  std::vector<Expr*> tests;  // a, b: last first
  for (Expr* c = s.cond;;) {
    const bool chain = c->kind == ExprKind::kBinary && c->binOp == BinOpr::AND;
    Expr* leaf = chain ? c->operands[1] : c;
    if (leaf->kind != ExprKind::kUnary || leaf->unOp != UnOpr::NOT) return;
    Expr* a = leaf->operands[0];
    if (a->kind == ExprKind::kUnary && a->unOp == UnOpr::NOT) return;
    tests.push_back(a);
    if (!chain) break;
    c = c->operands[0];
  }
  // They go first in the leftmost operand of c's or-chain.
  Expr** leftmost = &first.cond;
  while ((*leftmost)->kind == ExprKind::kBinary && (*leftmost)->binOp == BinOpr::OR) leftmost = &(*leftmost)->operands[0];
  Expr* prefix = tests.back();
  for (auto it = tests.rbegin() + 1; it != tests.rend(); ++it) prefix = Binary(BinOpr::OR, prefix, *it);
  *leftmost = Binary(BinOpr::OR, prefix, *leftmost);
  s.cond = Number("1");
}

std::int64_t FunctionDecompiler::FirstJumpTo(std::int64_t pc) {
  if (!firstJumpTo_) {
    firstJumpTo_.emplace();
    for (std::int64_t x = code.size() - 1; x >= 0; --x)
      if (code.at(x).target > x) (*firstJumpTo_)[code.at(x).target] = static_cast<std::int32_t>(x);
  }
  const auto it = firstJumpTo_->find(static_cast<std::int32_t>(pc));
  return it == firstJumpTo_->end() ? -1 : it->second;
}

bool FunctionDecompiler::UntilStartsAt(std::int64_t at, const BlockCtx& bc) {
  // nil's test alone is the JMP back itself.
  if (at > bc.untilJump || (at == bc.untilJump && code.at(at).op != Op::JMP) || at < bc.untilFrom) return false;
  // A JMP back to the head where the loop's exit leads too is a break
  // threaded through the JMP back of a `while 1` the loop ends, rather
  // than nil's test (`until nil and c`).
  const std::int64_t head = code.at(bc.untilJump).target;
  if (code.at(at).op == Op::JMP && code.at(at).target == head && bc.loop &&
      std::find(bc.loop->exits.begin(), bc.loop->exits.end(), head) != bc.loop->exits.end())
    return false;
  if (at == bc.untilJump) return true;
  const std::vector<std::int64_t> jumps = UntilTestJumps(at, head, bc.untilJump, bc.untilErased);
  if (jumps.empty() || jumps.back() != bc.untilJump) return false;
  if (bc.untilErased) return !ErasedUntilReadings(jumps, head, bc.untilJump, bc.loop).empty();
  const std::vector<std::int64_t> labels = TestLabels(jumps, [&](std::int64_t x) {
    if (x == head) return kFalseLabel;
    if (x > bc.untilJump || (bc.loop && IsLoopExit(*bc.loop, x))) return kTrueLabel;
    return std::int64_t{-1};
  });
  return !labels.empty() && ValidTest(labels);
}

void FunctionDecompiler::RepeatLoop(BlockCtx& bc, std::int64_t head, std::int64_t back) {
  // The body's statements may end in jumps that also read as the start of
  // the test (`if a then elseif b < c then end until d`). The test is first
  // read from the earliest place; when its text cannot give its jumps back,
  // from a later one.
  std::int64_t from = -1;
  while (retries > 0) {
    std::int64_t found = -1;
    if (TryReading(bc, true, [&] { RepeatWithTest(bc, head, back, from, true, found); })) return;
    if (found < 0) break;
    from = found + 1;
  }
  // A constant whose test left no code (`until a or (b and nil) or c`):
  // its operand's jump goes to the next instruction. A test is short; so
  // is the search for that jump.
  constexpr std::int64_t kSearch = 256;
  bool toNext = false;
  for (std::int64_t p = back - 1; p >= head && p > back - kSearch && !toNext; --p)
    toNext = CodeAnalysis::IsConditional(code.at(p).op) && code.at(p).target == p + 1;
  // (ErasedReadings gives a few readings at most.)
  constexpr std::size_t kReadings = 4;
  for (std::size_t k = 0; toNext && k < kReadings && retries > 0; ++k) {
    std::int64_t found = -1;
    if (TryReading(bc, true, [&] { RepeatWithTest(bc, head, back, -1, true, found, k); })) return;
    if (found < 0) break;
  }
  std::int64_t found = -1;
  RepeatWithTest(bc, head, back, -1, false, found);
}

std::vector<ErasedLeaf> FunctionDecompiler::ErasedUntilReadings(const std::vector<std::int64_t>& jumps,
                                                                std::int64_t head, std::int64_t back,
                                                                const LoopInfo* loop) {
  const bool toNext = std::any_of(jumps.begin(), jumps.end(), [&](std::int64_t j) {
    return code.at(j).target == j + 1 && j != jumps.back();
  });
  if (!toNext) return {};
  return ErasedReadings(jumps, [&](std::int64_t x) {
    if (x == head) return kFalseLabel;
    if (x > back || (loop && IsLoopExit(*loop, x))) return kTrueLabel;
    return std::int64_t{-1};
  });
}

void FunctionDecompiler::RepeatWithTest(BlockCtx& bc, std::int64_t head, std::int64_t back, std::int64_t from,
                                        bool strict, std::int64_t& found, std::optional<std::size_t> erased) {
  DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
  const std::int64_t end = UntilTail(head, back);
  LoopInfo loop;
  loop.exits = ExitsAfter(bc, end);
  loop.entryLocals = nactive;
  Stmt* s = chunk.arena.NewStmt(StmtKind::kRepeat);
  Emit(bc, s);
  BlockCtx body;
  body.start = head;
  body.end = back;
  body.exits = {back};
  body.loop = &loop;
  body.untilJump = back;
  body.untilFrom = from;
  body.untilErased = erased.has_value();
  SubBlock(bc, body, s->body);
  if (body.untilStart < 0 && pc_ == back && UntilStartsAt(back, body)) body.untilStart = back;
  if (body.untilStart < 0) Fail("a repeat loop without its test");
  found = body.untilStart;
  if (pc_ == back && code.at(back).op == Op::JMP && end == back + 1) {
    // `until nil`: nil's test is the JMP back itself.
    Finish(s, pc_);
    s->cond = NewExpr(ExprKind::kNil);
    pc_ = back + 1;
    return;
  }
  std::vector<std::int64_t> jumps = UntilTestJumps(pc_, head, back, erased.has_value());
  if (end > back + 1) {
    if (jumps.empty() || jumps.back() != back) Fail("a repeat loop's test that does not end at its jump back");
    for (std::int64_t j : ScanTestJumps(back + 1, code.level(back + 1), end, false)) jumps.push_back(j);
  }
  std::vector<ErasedLeaf> readings;
  if (erased) {
    readings = ErasedUntilReadings(jumps, head, back, &loop);
    if (*erased >= readings.size()) Fail("a repeat loop's test whose text gives other jumps");
  }
  Finish(s, pc_);
  std::vector<Leaf> leaves = TestLeaves(
      jumps,
      [&](std::int64_t x) {
        if (x == head) return kFalseLabel;
        if (x > back || IsLoopExit(loop, x)) return kTrueLabel;
        return std::int64_t{-1};
      },
      erased ? &readings[*erased] : nullptr);
  bool fits = true;
  s->cond = BuildCondition(leaves, &fits);
  if (strict && !fits) Fail("a repeat loop's test whose text gives other jumps");
  NoteConstantTest(*s);
  pc_ = end;
}

std::int64_t FunctionDecompiler::UntilTail(std::int64_t head, std::int64_t back) {
  // `until a and (b or 1)`: the constant's test left no code, so b's jump
  // to the loop's exit comes after the last jump back. Only a break that
  // lands past it shows the test goes on there: without one, the same code
  // reads as the loop and an if after it.
  const std::int64_t from = back + 1;
  if (from >= code.size()) return from;
  const std::vector<std::int64_t> tail = ScanTestJumps(from, code.level(from), code.size(), false, false, true);
  if (tail.empty() || code.level(from) != code.level(head)) return from;
  const std::int64_t end = tail.back() + 1;
  for (const std::int64_t j : tail)
    if (code.at(j).target != end) return from;
  for (std::int64_t p = head; p < back; ++p)
    if (code.at(p).op == Op::JMP && code.at(p).target == end) return end;
  return from;
}

std::vector<std::int64_t> FunctionDecompiler::UntilOneEnds(std::int64_t j) const {
  // The loop ends where the break goes, or, when the compiler threaded it
  // through a JMP there, at that JMP.
  const std::int64_t entry = code.level(j);
  const std::int64_t target = code.at(j).target;
  std::vector<std::int64_t> ends;
  if (target > j + 1 && code.level(target) == entry) ends.push_back(target);
  const std::int64_t last = std::min<std::int64_t>(code.size(), j + kUntilOneSearch);
  for (std::int64_t q = j + 2; q < last && q != target && code.level(q) >= entry; ++q) {
    if (code.at(q).op == Op::JMP && code.level(q) == entry && code.Resolve(q) == code.Resolve(target)) {
      ends.push_back(q);
      break;
    }
  }
  // A loop that holds the break and ends there is the one it leaves; where
  // the break goes on through the JMP there, it shows no other loop.
  bool holder = false;
  std::erase_if(ends, [&](std::int64_t end) {
    const std::int64_t back = code.at(end - 1).target;
    const bool holds = back >= 0 && back <= j;
    holder = holder || (holds && end != target && code.Resolve(end) == code.Resolve(target));
    return holds;
  });
  if (holder) ends.clear();
  return ends;
}

void FunctionDecompiler::DropCutLoops(std::int64_t from, std::int64_t to, std::vector<std::int64_t>& ends) const {
  // A loop that starts in [from, to) and ends at or after an end would be
  // cut by it: the break is that loop's. One that starts at `from` holds it.
  for (std::int64_t q = from; q < to && !ends.empty(); ++q) {
    std::int64_t last = -1;
    if (code.at(q).op == Op::FORPREP || code.at(q).op == Op::LFORPREP) last = code.loopEndOf(q + 1);
    if (const std::span<const std::int32_t> back = code.backJumpsTo(q); !back.empty() && q > from)
      last = std::max<std::int64_t>(last, back.back());
    std::erase_if(ends, [&](std::int64_t end) { return last >= end; });
  }
}

void FunctionDecompiler::FindUntilOneLoops() {
  // A break leaves `POP k | JMP | PUSHNIL k` (the POP may be folded into a
  // SETTABLE); `until 1` leaves no test and no jump back, so nothing else
  // shows the loop. It starts at the active locals the POP goes back to,
  // at the last place before the break with only those on the stack.
  std::vector<std::int64_t> breaks;
  for (std::int64_t j = 1; j + 1 < code.size(); ++j) {
    const Ins& in = code.at(j);
    if (in.op != Op::JMP || in.target == j + 1 || code.at(j + 1).op != Op::PUSHNIL) continue;
    const Ins before = code.at(j - 1);
    // A SETTABLE that took in the POP pops more than its store's three.
    if (before.op == Op::POP ? code.at(j + 1).u < before.u
                             : before.op != Op::SETTABLE || before.b < 3 + code.at(j + 1).u)
      continue;
    breaks.push_back(j);
  }
  if (breaks.empty()) return;
  // Locals the records keep open at a position.
  std::vector<std::int32_t> open;
  if (hasRecords) {
    open.assign(static_cast<std::size_t>(code.size()) + 2, 0);
    for (const clsLocal& l : f.locals) {
      if (l.startpc < 0 || l.startpc > l.endpc || l.endpc > code.size()) continue;
      ++open[static_cast<std::size_t>(l.startpc)];
      --open[static_cast<std::size_t>(l.endpc)];
    }
    for (std::size_t p = 1; p < open.size(); ++p) open[p] += open[p - 1];
  }
  // The last place before each position whose level is no higher: a stack
  // of places with rising levels.
  std::vector<std::int64_t> rising;
  std::size_t next = 0;
  for (std::int64_t p = 0; p < code.size() && next < breaks.size(); ++p) {
    while (!rising.empty() && code.level(rising.back()) > code.level(p)) rising.pop_back();
    if (p == breaks[next]) {
      const std::int64_t j = p;
      const std::int64_t entry = code.level(j);
      ++next;
      if (rising.empty() || code.level(rising.back()) != entry) continue;
      // The places since the level was last lower, where it is the entry's,
      // as far back as the search goes.
      std::size_t first = rising.size() - 1;
      while (first > 0 && code.level(rising[first - 1]) == entry && rising[first - 1] >= j - kUntilOneSearch)
        --first;
      const std::int64_t start = rising.back();
      if (start < j - kUntilOneSearch) continue;
      const std::int64_t target = code.at(j).target;
      std::vector<std::int64_t> ends = UntilOneEnds(j);
      if (ends.empty()) continue;
      bool loop = false;
      if (hasRecords) {
        // The POP keeps locals open: it does not close their block.
        loop = open[static_cast<std::size_t>(j)] > entry;
      } else if (const Op store = j >= 2 ? code.at(j - 2).op : Op::END;
                 code.at(j - 1).op != Op::POP ||
                 (store != Op::SETGLOBAL && store != Op::SETLOCAL && store != Op::SETTABLE)) {
        // Else the POP closes a do block and the JMP is an `if nil`, unless
        // the POP stands inside a block that began after the locals, or
        // the JMP inside one that ends before it lands. A POP right after a
        // store drops what a multiple assignment leaves.
        for (std::int64_t q = rising[first]; q < j - 1 && !loop; ++q) {
          const std::int64_t t = code.at(q).target;
          loop = t > j - 1 && (q >= start || t < ends.front());
        }
      }
      if (!loop) continue;
      DropCutLoops(start, j + 1, ends);
      if (ends.empty()) continue;
      for (const std::int64_t end : ends) untilOneAt[start].push_back({end, target});
      // Where the locals were declared inside blocks that end before the
      // loop does, it starts with the statement holding the outermost, but
      // inside any that holds the whole loop.
      std::size_t at = rising.size() - 1;
      bool inside = false;
      std::int64_t outer = -1;
      for (std::int64_t q = start - 1; q >= rising[first]; --q) {
        const std::int64_t t = code.at(q).target;
        if (t >= ends.front()) break;
        inside = inside || t > start;
        while (at > first && rising[at] > q) --at;
        if (inside && rising[at] == q) {
          outer = q;
          inside = false;
        }
      }
      if (outer >= 0) {
        DropCutLoops(outer, start, ends);
        for (const std::int64_t end : ends) untilOneAt[outer].push_back({end, target});
      }
    }
    rising.push_back(p);
  }
  for (auto& [start, loops] : untilOneAt) {
    std::sort(loops.begin(), loops.end(), [](const UntilOne& x, const UntilOne& y) {
      return x.end > y.end || (x.end == y.end && x.breakTarget < y.breakTarget);
    });
    loops.erase(std::unique(loops.begin(), loops.end()), loops.end());
  }
}

bool FunctionDecompiler::NoteBareBreak(std::int64_t j) {
  // The loop starts before the break where only its outer locals are on
  // the stack; the latest such place first, as the loop a person writes
  // holds no more than it must.
  const std::int64_t entry = code.level(j);
  const auto known = bareBreakStarts_.find(j);
  const std::int64_t last = std::max<std::int64_t>(0, j - kUntilOneSearch);
  for (std::int64_t p = (known == bareBreakStarts_.end() ? j : known->second) - 1; p >= last; --p) {
    if (code.level(p) < entry) break;
    if (code.level(p) != entry) continue;
    std::vector<std::int64_t> ends = UntilOneEnds(j);
    DropCutLoops(p, j + 1, ends);
    // Nothing before the loop jumps into it: a place in a then part is no
    // start of a loop that goes on past its else part.
    for (std::int64_t q = last; q < p && !ends.empty(); ++q) {
      const std::int64_t t = code.at(q).target;
      std::erase_if(ends, [&](std::int64_t end) { return t > p && t < end; });
    }
    bareBreakStarts_[j] = p;
    if (ends.empty()) continue;
    std::vector<UntilOne>& loops = untilOneAt[p];
    for (const std::int64_t end : ends) loops.push_back({end, code.at(j).target});
    std::sort(loops.begin(), loops.end(), [](const UntilOne& x, const UntilOne& y) {
      return x.end > y.end || (x.end == y.end && x.breakTarget < y.breakTarget);
    });
    loops.erase(std::unique(loops.begin(), loops.end()), loops.end());
    return true;
  }
  return false;
}

bool FunctionDecompiler::TryUntilOne(BlockCtx& bc) {
  const auto it = untilOneAt.find(pc_);
  if (it == untilOneAt.end()) return false;
  for (const UntilOne& loop : it->second) {
    if (loop.end > bc.end || (pc_ == bc.start && bc.untilOneEnd >= 0 && loop.end >= bc.untilOneEnd)) continue;
    // A break of the loop being read goes there too.
    if (bc.loop && IsLoopExit(*bc.loop, loop.breakTarget)) continue;
    if (TryReading(bc, true, [&] { UntilOneLoop(bc, loop.end); })) return true;
  }
  return false;
}

void FunctionDecompiler::UntilOneLoop(BlockCtx& bc, std::int64_t end) {
  DeclarePending(bc, static_cast<std::int64_t>(stack.size()));
  LoopInfo loop;
  loop.exits = ExitsAfter(bc, end);
  loop.entryLocals = nactive;
  Stmt* s = chunk.arena.NewStmt(StmtKind::kRepeat);
  s->cond = Number("1");
  Emit(bc, s);
  BlockCtx body;
  body.start = pc_;
  body.end = end;
  body.exits = {end};
  body.loop = &loop;
  body.untilOneEnd = end;
  SubBlock(bc, body, s->body);
  if (pc_ != end) Fail("a repeat loop that does not end where its breaks go");
  Finish(s, end);
}

void FunctionDecompiler::Break(BlockCtx& bc, std::int64_t pops, bool folded, bool labelled) {
  Stmt* s = chunk.arena.NewStmt(StmtKind::kBreak);
  ++pc_;
  // The dead PUSHNIL that restores the compiler's count after the jump.
  const bool restored = pops > 0 && pc_ < bc.end && code.at(pc_).op == Op::PUSHNIL && code.at(pc_).u >= pops;
  const std::int64_t extra = restored ? code.at(pc_).u - pops : 0;
  // `if 1 then break end` where the stack size counts the constant's
  // slot; its labels would keep the POP from folding and the PUSHNIL from
  // joining the next one.
  const bool wrapped = !folded && extra == 0 && (TakeErasedSlot() || labelled);
  Emit(bc, wrapped ? InIfOne(s) : s);
  if (restored) {
    ++pc_;
    for (std::int64_t i = 0; i < extra; ++i) Push(NewExpr(ExprKind::kNil));
  }
  bc.terminated = !wrapped;
}

}  // namespace tavik
