// If recovery: the test of an if, its then part, and its else or elseif
// parts, from where the test's jumps and the then part's escape land;
// `if nil` from the JMP the compiler leaves of it.
#include <algorithm>

#include "chunk/instruction.h"
#include "translator/function_decompiler.h"

namespace tavik {

// The else parts nested in each other beyond which an elseif chain is read
// in a loop (ElsePart): shorter ones are read as any other blocks are.
constexpr std::int64_t kChainDepth = 2048;

std::int64_t FunctionDecompiler::TestExit(std::int64_t x, std::int64_t t, std::int64_t fx, bool falseDirect,
                                          bool trueDirect) const {
  if (x == fx) return x == t ? kEitherLabel : kFalseLabel;
  if (x == t) return kTrueLabel;
  // A jump threaded through the JMP at the place. The false exits are
  // patched as one list: where one lands on fx itself, none was threaded.
  // The same holds for the true exits; and a jump that lands on a JMP
  // shows that JMP takes none along (it is nil's test).
  // A threaded jump lands where the JMP it went through does, or further
  // on that JMP's way: never on a JMP off it.
  if (OnJumpWay(x, fx) && !falseDirect) return kFalseLabel;
  if (OnJumpWay(x, t) && !trueDirect) return kTrueLabel;
  if (OnJumpWay(x, fx) && !OnJumpWay(x, t)) return kFalseLabel;
  return -1;
}

bool FunctionDecompiler::OnJumpWay(std::int64_t x, std::int64_t from) const {
  // (A chain of JMPs is at most as long as the code; a cycle stops it.)
  for (std::int64_t y = from, steps = 0; y >= 0 && y < code.size() && code.at(y).op == Op::JMP && steps < code.size();
       ++steps) {
    if (code.at(y).target == y) break;
    y = code.at(y).target;
    if (y == x) return true;
  }
  return false;
}

bool FunctionDecompiler::OrOneTest(std::int64_t jump) const {
  // nil's test before `or` is erased: its JMPT is that of `not nil`.
  const Op op = code.at(jump).op;
  return (op == Op::JMPT && code.at(jump - 1).op != Op::PUSHNIL) || CodeAnalysis::IsCompare(op);
}

bool FunctionDecompiler::LandsDirectly(const std::vector<std::int64_t>& jumps, std::int64_t fx) const {
  return std::any_of(jumps.begin(), jumps.end(), [&](std::int64_t j) { return code.at(j).target == fx; });
}

std::vector<std::int64_t> FunctionDecompiler::TestLabels(const std::vector<std::int64_t>& jumps,
                                                        const std::function<std::int64_t(std::int64_t)>& outside,
                                                        std::vector<bool>* alwaysTrue, const ErasedLeaf* erased) {
  std::unordered_map<std::int64_t, std::int64_t> startOf;
  for (std::size_t i = 1; i < jumps.size(); ++i) startOf[jumps[i - 1] + 1] = static_cast<std::int64_t>(i);
  std::vector<std::int64_t> labels;
  if (alwaysTrue) alwaysTrue->assign(jumps.size(), false);
  for (std::size_t i = 0; i < jumps.size(); ++i) {
    const Ins& in = code.at(jumps[i]);
    const std::int64_t t = in.target;
    // nil's test to the next operand goes past a constant whose test left
    // no code (`(nil and nil) or b`): only a reading with it fits.
    if (!erased && in.op == Op::JMP && t == jumps[i] + 1 && i + 1 < jumps.size()) return {};
    // `c or 1`: the constant's test left no code, so the jump when c holds
    // lands where c's failure goes on too. The group is always true and
    // goes on with what follows, as the left side of an `and`. (A reading
    // with a constant of erased test reads the jump as it lands.)
    if (i + 1 < jumps.size() && t == jumps[i] + 1 && OrOneTest(jumps[i]) &&
        !erased) {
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
    std::int64_t label = outside(t);
    // The last jump falls through to the true exit: it jumps when false.
    // A constant's test survives only where a NOT stood before it: nil's
    // JMPT is that of `not nil` before `and`, its JMPF and a number's that
    // of `not c` before `or`.
    if (label == kEitherLabel) {
      const Op pushed = jumps[i] > 0 ? code.at(jumps[i] - 1).op : Op::END;
      const bool constant = pushed == Op::PUSHNIL || pushed == Op::PUSHINT;
      const bool toTrue = constant ? in.op == Op::JMPF || pushed == Op::PUSHINT : in.op == Op::JMPT;
      label = toTrue && i + 1 < jumps.size() ? kTrueLabel : kFalseLabel;
    }
    if (label >= 0) {
      labels.push_back(label);
    } else if (auto it = startOf.find(t); it != startOf.end() && it->second > static_cast<std::int64_t>(i)) {
      labels.push_back(it->second);
    } else {
      return {};
    }
  }
  if (!erased) return labels;
  // The erased constant takes the place of leaf `before`, which moves on
  // by one with those after it. The jump right before it goes past it: a
  // jump to the next instruction skips nothing else. No other jump but
  // the last (`if a then end`) lands where it would fall through.
  const auto g = static_cast<std::int64_t>(erased->before);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::int64_t& label = labels[i];
    const bool next = code.at(jumps[i]).target == jumps[i] + 1;
    if (next && static_cast<std::int64_t>(i) + 1 != g && i + 1 < labels.size()) return {};
    if (label >= kTrueLabel) continue;
    if (label > g || (label == g && (!erased->takesLanding || next))) ++label;
  }
  labels.insert(labels.begin() + static_cast<std::ptrdiff_t>(g), erased->label);
  if (alwaysTrue) alwaysTrue->insert(alwaysTrue->begin() + static_cast<std::ptrdiff_t>(g), false);
  return labels;
}

std::vector<ErasedLeaf> FunctionDecompiler::ErasedReadings(const std::vector<std::int64_t>& part,
                                                          const std::function<std::int64_t(std::int64_t)>& outside) {
  // Each place, landing and label is tried: the search is kept to short
  // tests, as a constant of erased test is rare, and to a few readings.
  constexpr std::size_t kMaxLeaves = 24;
  constexpr std::size_t kMaxReadings = 4;
  std::vector<ErasedLeaf> found;
  std::vector<std::vector<std::int64_t>> seen;  // landing on it or past it may read the same
  const std::size_t n = part.size();
  if (n < 2 || n > kMaxLeaves) return found;
  for (std::size_t g = 1; g < n; ++g)
    for (const bool landing : {false, true}) {
      std::vector<std::int64_t> choices{kTrueLabel, kFalseLabel};
      for (auto m = static_cast<std::int64_t>(g) + 2; m <= static_cast<std::int64_t>(n); ++m) choices.push_back(m);
      for (const std::int64_t label : choices) {
        const ErasedLeaf candidate{g, label, landing};
        const std::vector<std::int64_t> labels = TestLabels(part, outside, nullptr, &candidate);
        if (labels.empty() || std::find(seen.begin(), seen.end(), labels) != seen.end()) continue;
        seen.push_back(labels);
        if (ValidTest(labels)) {
          found.push_back(candidate);
          if (found.size() == kMaxReadings) return found;
        }
      }
    }
  return found;
}

std::int64_t FunctionDecompiler::FalseExitOf(const std::vector<std::int64_t>& jumps, std::size_t n) const {
  const std::int64_t last = jumps[n - 1];
  const Ins& in = code.at(last);
  // `a and (c or 1)`: the constant's test left no code, so the last jump
  // lands on the true exit, right after it; the false exit is where an
  // earlier one leaves.
  if (n >= 2 && in.target == last + 1 && OrOneTest(last)) {
    std::int64_t far = -1;
    for (std::size_t i = 0; i + 1 < n; ++i) far = std::max<std::int64_t>(far, code.at(jumps[i]).target);
    if (far > in.target) return far;
  }
  return in.target;
}

std::int64_t FunctionDecompiler::ChooseTest(const std::vector<std::int64_t>& jumps,
                                            const std::function<bool(std::int64_t, std::int64_t)>& acceptExit,
                                            std::size_t below, std::vector<ErasedLeaf>* erased) {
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
    const std::int64_t fx = FalseExitOf(jumps, n);
    if (!acceptExit(fx, t)) continue;
    const auto [first, second] = highest[n - 1];
    const std::int64_t other = first == code.Resolve(fx) ? second : first;
    if (other > t && other != code.Resolve(t)) continue;
    std::vector<std::int64_t> part(jumps.begin(), jumps.begin() + static_cast<std::ptrdiff_t>(n));
    const bool direct = LandsDirectly(part, fx);
    // A jump that lands on a JMP at the false exit shows it took none
    // along (nil's test, `elseif nil`): a jump of the test to where that
    // JMP leads did not go through it, and leaves a test ending before.
    // (Unless it went through the escape the then part starts with.)
    const bool thenJmp = t < code.size() && code.at(t).op == Op::JMP;
    if (direct && fx >= 0 && fx < code.size() && code.at(fx).op == Op::JMP &&
        std::any_of(part.begin(), part.end(), [&](std::int64_t j) {
          const std::int64_t x = code.at(j).target;
          return x != fx && x != t && x > fx && code.Resolve(x) == code.Resolve(fx) &&
                 !(thenJmp && x == code.Resolve(t));
        }))
      continue;
    const bool trueDirect = code.at(t).op == Op::JMP && LandsDirectly(part, t);
    const auto outside = [&](std::int64_t x) { return TestExit(x, t, fx, direct, trueDirect); };
    if (erased) {
      *erased = ErasedReadings(part, outside);
      if (!erased->empty()) return static_cast<std::int64_t>(n);
      continue;
    }
    const std::vector<std::int64_t> labels = TestLabels(part, outside);
    if (!labels.empty() && ValidTest(labels)) return static_cast<std::int64_t>(n);
  }
  return 0;
}

void FunctionDecompiler::IfStatement(BlockCtx& bc) {
  // The search for a constant whose test left no code reads the parts of
  // each wrong guess of a test again and again, and so uses up the second
  // readings an outer test needs for its right one. An if where no guess
  // is open is read first without that search, in it and in the ifs
  // inside it, and only where that fails with it.
  if (quickIf_ || openGuesses_ > 0) {
    ReadIf(bc, !quickIf_);
    return;
  }
  const Snapshot snap = Save(bc);
  const std::int64_t left = retries;
  furthestGuess_ = {};
  quickIf_ = true;
  try {
    ReadIf(bc, false);
    quickIf_ = false;
    return;
  } catch (const NestedTooDeeply&) {
    quickIf_ = false;
    throw;
  } catch (const TranslateError&) {
    quickIf_ = false;
    Restore(snap, bc);
    retries = left;
  } catch (...) {
    quickIf_ = false;
    throw;
  }
  ReadIf(bc, true);
}

void FunctionDecompiler::ReadIf(BlockCtx& bc, bool search) {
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
  // So is the test with it that takes in more than that JMP, where the
  // JMP follows the test without it and goes where its false exit does,
  // when its texts give the jumps back: the rest would be read as ifs
  // inside each other whose jumps fit no block (`if a and nil and b or c`).
  if (!nilTried && n > 0 && static_cast<std::size_t>(n) < withNil.size() && retries > 0 &&
      std::equal(jumps.begin(), jumps.begin() + static_cast<std::ptrdiff_t>(n), withNil.begin()) &&
      withNil[static_cast<std::size_t>(n)] == jumps[static_cast<std::size_t>(n - 1)] + 1 &&
      code.at(withNil[static_cast<std::size_t>(n)]).target == FalseExitOf(jumps, static_cast<std::size_t>(n))) {
    // (Or that JMP alone, where an else part follows: an inner if nil's
    // exit would have been threaded through the escape before it.)
    const std::int64_t fx = code.at(withNil[static_cast<std::size_t>(n)]).target;
    const bool escapeBefore = code.at(fx - 1).op == Op::JMP && code.at(fx - 1).target > fx;
    const std::int64_t m = ChooseTest(withNil, accept);
    if ((m > n + 1 || (m == n + 1 && escapeBefore)) &&
        TryReading(bc, true, [&] { IfWithTest(bc, withNil, m, nullptr, true); }))
      return;
  }
  // A constant whose test left no code (`a and nil or b`) is looked for
  // where no test fits the jumps as they are, or its operands' texts do
  // not fit it; its jump to the next instruction ends no test then.
  std::vector<ErasedLeaf> erased;
  const auto readErased = [&](std::int64_t count) {
    for (const ErasedLeaf& e : erased)
      if (retries > 0 && TryReading(bc, true, [&] { IfWithTest(bc, jumps, count, &e, true); })) return true;
    return false;
  };
  while (true) {
    if (n == 0 && !nilTried) {
      nilTried = true;
      jumps = withNil;
      n = ChooseTest(jumps, accept);
    }
    if (n == 0 && !search) Fail("a test whose jumps do not fit a block");
    if (n == 0) {
      // Each scan of the jumps, the longest first (one that goes on past a
      // jump to the next instruction), each at every length.
      std::vector<std::vector<std::int64_t>> readings;
      for (const bool pastNext : {true, false})
        for (const bool nilLeaves : {false, true}) {
          std::vector<std::int64_t> scan{first};
          for (std::int64_t j : ScanTestJumps(first + 1, base, bc.end, false, nilLeaves, pastNext)) scan.push_back(j);
          if (std::find(readings.begin(), readings.end(), scan) == readings.end()) readings.push_back(std::move(scan));
        }
      for (const std::vector<std::int64_t>& scan : readings) {
        jumps = scan;
        for (n = ChooseTest(jumps, accept, SIZE_MAX, &erased); n > 0 && retries > 0;
             n = ChooseTest(jumps, accept, static_cast<std::size_t>(n), &erased))
          if (readErased(n)) return;
      }
      // The reading that went furthest before it failed tells best why.
      if (furthestGuess_.pc > first && !furthestGuess_.reason.empty())
        FailAt(furthestGuess_.pc, furthestGuess_.reason);
      Fail("a test whose jumps do not fit a block");
    }
    // A jump to the next instruction before the last is `c or 1`, or it
    // goes past nil before `or`: the first reading whose texts fit wins.
    const std::vector<std::int64_t> part(jumps.begin(), jumps.begin() + static_cast<std::ptrdiff_t>(n));
    const bool toNext = std::any_of(part.begin(), part.end() - 1, [&](std::int64_t j) { return code.at(j).target == j + 1; });
    if (toNext && retries > 0 && TryReading(bc, true, [&] { IfWithTest(bc, jumps, n, nullptr, true); })) return;
    if (toNext && retries > 0) {
      const std::int64_t t = part.back() + 1;
      const std::int64_t fx = FalseExitOf(part, part.size());
      const bool direct = LandsDirectly(part, fx);
      const bool trueDirect = code.at(t).op == Op::JMP && LandsDirectly(part, t);
      erased = ErasedReadings(part, [&](std::int64_t x) { return TestExit(x, t, fx, direct, trueDirect); });
      if (readErased(n)) return;
    }
    // Tests of ifs inside each other look like one test; when the parts
    // read that way do not fit, the test is read shorter.
    // (Without the search, the last of them that can fail is no guess.)
    if (TryReading(bc, search || n >= 2 || !nilTried, [&] { IfWithTest(bc, jumps, n); })) return;
    n = ChooseTest(jumps, accept, static_cast<std::size_t>(n));
  }
}

void FunctionDecompiler::IfWithTest(BlockCtx& bc, std::vector<std::int64_t> jumps, std::int64_t n,
                                    const ErasedLeaf* erased, bool mustFit) {
  jumps.resize(static_cast<std::size_t>(n));
  const std::int64_t t = jumps.back() + 1;
  const std::int64_t fx = FalseExitOf(jumps, jumps.size());
  const bool direct = LandsDirectly(jumps, fx);
  const bool trueDirect = code.at(t).op == Op::JMP && LandsDirectly(jumps, t);
  std::vector<Leaf> leaves =
      TestLeaves(jumps, [&](std::int64_t x) { return TestExit(x, t, fx, direct, trueDirect); }, erased);
  Stmt* s = chunk.arena.NewStmt(StmtKind::kIf);
  // The same after more tests, `if g or not nil or 2 then f() end`: the
  // last of them is `not nil`, as written, before that or. (A number's
  // JMPF there reads `c ~= nil` where its nil's stack slot allows.)
  const Ins& last = code.at(jumps.back());
  const Op pushed = jumps.back() > 0 ? code.at(jumps.back() - 1).op : Op::END;
  const bool notBeforeOne = jumps.size() >= 2 && last.op == Op::JMPF && last.target == jumps.back() + 1 &&
                            pushed == Op::PUSHNIL && leaves.back().cond &&
                            leaves.back().cond->kind == ExprKind::kUnary && leaves.back().cond->unOp == UnOpr::NOT;
  if (notBeforeOne) leaves.back().cond = leaves.back().cond->operands[0];
  bool fits = true;
  s->cond = BuildCondition(leaves, &fits);
  if (notBeforeOne) s->cond = Binary(BinOpr::OR, s->cond, Number("1"));
  if (mustFit && !fits) Fail("a test whose operands do not fit its jumps");
  // A constant's JMPF to the next instruction: `if 2 then end` would leave
  // no code; the jump is that of `not 2` before an or whose constant's
  // test left none, `if not 2 or 1 then end`.
  const Ins& only = code.at(jumps[0]);
  const Op before = jumps[0] > 0 ? code.at(jumps[0] - 1).op : Op::END;
  if (jumps.size() == 1 && only.op == Op::JMPF && only.target == jumps[0] + 1 &&
      (before == Op::PUSHINT || before == Op::PUSHNIL))
    s->cond = Binary(BinOpr::OR, leaves[0].cond, Number("1"));
  // A jump to the then part that goes where the JMP it starts with goes
  // was threaded through it: that JMP is a break or an escape, never
  // nil's test, which takes no jumps along.
  const bool threadedThen =
      code.at(t).op == Op::JMP && std::any_of(leaves.begin(), leaves.end(), [&](const Leaf& l) {
        return l.jump >= 0 && l.label == kTrueLabel && code.at(l.jump).target != t &&
               code.at(l.jump).target == code.at(t).target;
      });
  Emit(bc, s);
  IfParts(bc, s, t, fx, threadedThen);
  // (An empty else part may stay with the outer if, where its escape goes
  // where the false exit does: the inner if's exit was threaded through it.)
  const bool emptyElse = s->hasElse && s->elseBody.empty() && fx > 0 && fx < code.size() &&
                         code.at(fx - 1).op == Op::JMP && code.at(fx - 1).target == fx;
  if ((!s->hasElse || emptyElse) && !notBeforeOne) NestAtLineBreaks(s, leaves);
}

namespace {

bool IsAndOr(const Expr& e) { return e.kind == ExprKind::kBinary && (e.binOp == BinOpr::AND || e.binOp == BinOpr::OR); }

// The tests an and/or text holds: one for each operand that is no and/or.
// (Without recursion: a test may nest its groups as deep as its length.)
std::size_t CountTests(const Expr& e) {
  std::size_t n = 0;
  std::vector<const Expr*> todo{&e};
  while (!todo.empty()) {
    const Expr* x = todo.back();
    todo.pop_back();
    if (x->kind == ExprKind::kUnary && x->unOp == UnOpr::NOT && IsAndOr(*x->operands[0])) x = x->operands[0];
    if (IsAndOr(*x)) {
      todo.push_back(x->operands[0]);
      todo.push_back(x->operands[1]);
    } else {
      ++n;
    }
  }
  return n;
}

// Moves the comment lines of the instructions from `pc` on into `to`.
void MoveDebugFrom(DebugComments& from, std::int64_t pc, DebugComments& to) {
  DebugComments before;
  DebugComments after;
  before.function = after.function = from.function;
  {
    DebugComments::Writer early(before, 0);
    DebugComments::Writer late(after, 0);
    from.ForEach([&](const DebugComments::Line& l) { (l.pc < pc ? early : late).Add(l); });
  }
  from = std::move(before);
  to = std::move(after);
}

}  // namespace

void FunctionDecompiler::NestAtLineBreaks(Stmt* s, const std::vector<Leaf>& leaves) {
  // `if a then if b then f() end end` is the same code as `if a and b then
  // f() end`: both false exits go to the end. Only the lines tell them
  // apart, where the chunk has them: an operand that starts on a line
  // after the test before it was an if of its own.
  if (leaves.empty() || code.line(leaves.front().jump) <= 0) return;
  for (const Leaf& l : leaves)
    if (l.jump < 0 || l.erased) return;
  std::vector<Expr*> operands;  // of the and, last first
  Expr* c = s->cond;
  for (; c->kind == ExprKind::kBinary && c->binOp == BinOpr::AND; c = c->operands[0])
    operands.push_back(c->operands[1]);
  if (operands.empty()) return;
  operands.push_back(c);
  std::reverse(operands.begin(), operands.end());
  std::size_t tests = 0;
  for (const Expr* e : operands) tests += CountTests(*e);
  if (tests != leaves.size()) return;
  // Each if's test and where its code starts.
  struct Part {
    Expr* cond;
    std::int64_t start;
  };
  std::vector<Part> parts{{operands[0], leaves.front().start}};
  std::size_t at = CountTests(*operands[0]);
  for (std::size_t i = 1; i < operands.size(); ++i) {
    const Leaf& next = leaves[at];
    if (code.line(next.start) > code.line(leaves[at - 1].jump))
      parts.push_back({operands[i], next.start});
    else
      parts.back().cond = Binary(BinOpr::AND, parts.back().cond, operands[i]);
    at += CountTests(*operands[i]);
  }
  if (parts.size() < 2) return;
  s->cond = parts[0].cond;
  Stmt* outer = s;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    Stmt* inner = chunk.arena.NewStmt(StmtKind::kIf);
    inner->cond = parts[i].cond;
    inner->line = code.line(parts[i].start);
    inner->lastLine = s->lastLine;
    MoveDebugFrom(outer->debug, parts[i].start, inner->debug);
    inner->body = std::move(outer->body);
    outer->body = {inner};
    outer = inner;
  }
}

void FunctionDecompiler::IfParts(BlockCtx& bc, Stmt* s, std::int64_t t, std::int64_t fx, bool threadedThen) {
  // The false exit went through a break that starts a loop right after the
  // if, whose jump back comes from past that exit: the then part ends where
  // the loop starts (`if g then x() end repeat repeat break until g until g`).
  if (const std::int64_t e = BreakStartingLoop(t, fx); e >= 0 && TryReading(bc, true, [&] {
        BlockCtx then;
        then.start = t;
        then.threadedStart = threadedThen;
        then.end = e;
        SubBlock(bc, then, s->body);
        Finish(s, pc_);
      }))
    return;
  s->body.clear();
  if (fx >= t && fx <= bc.end) {
    // An unconditional JMP just before the false exit is the escape over an
    // else part, unless it leaves a loop the block is in (a break).
    bool escape = false;
    std::int64_t after = -1;
    // When the else part starts with a JMP, the false exit was threaded
    // through it: the escape is then the first of the JMPs before fx.
    std::int64_t esc = fx - 1;
    // (A JMP back there closes a loop of the then part: `while nil` leads
    // out of it to fx as well.)
    // (Not a JMP that a jump lands on: that took none along, nil's test.)
    while (esc - 1 >= t && code.at(esc - 1).op == Op::JMP && code.at(esc - 1).target > esc - 1 &&
           code.at(esc).op == Op::JMP && code.at(esc).target > esc && code.Resolve(esc) == fx &&
           !code.forwardJumpsTo(esc))
      --esc;
    // (Not a JMP back into the then part: that closes a loop there whose
    // head only leads out, `while nil`.)
    // An escape may also leave the loop: threaded through a break right
    // after the if.
    bool throughBreak = false;
    // (Not one a jump lands on: an escape takes such jumps along; that
    // JMP is nil's test, `if nil then end` ending the then part.)
    if (esc >= t && code.at(esc).op == Op::JMP && !code.forwardJumpsTo(esc)) {
      after = code.at(esc).target;
      escape = ((after > esc && after <= bc.end) || IsExit(bc, after)) && (after < t || after > esc);
      // (Only where such a break follows: no jump lands right after it.)
      throughBreak = !escape && after > esc && bc.loop && IsLoopExit(*bc.loop, after) &&
                     JmpIn(Jmps().bare, after, esc + 1, bc.end);
    }
    // Both parts, the then part up to the escape at `e`.
    const auto parts = [&](std::int64_t e, bool threadedEscape) {
      BlockCtx then;
      then.start = t;
      then.threadedStart = threadedThen;
      then.end = e;
      SubBlock(bc, then, s->body);
      ElsePart(bc, s, e + 1, after, threadedEscape);
    };
    // A then part that is that JMP alone is a break, as people write it:
    // `if c then break end S break` is the same code as `if c then else S
    // end break`, whose escape went through the break after it.
    if ((throughBreak || escape) && esc == t && fx == esc + 1 && BreakTarget(bc, esc, after) &&
        TryReading(bc, true, [&] { ThenBreak(bc, s, t, fx, threadedThen); }))
      return;
    s->body.clear();
    // That JMP may be a break in the then part instead: the else part must
    // end at a break that goes where the escape does.
    if (throughBreak && TryReading(bc, true, [&] {
          parts(esc, esc < fx - 1);
          // (A JMP that jumps land on is nil's test: a break takes them along.)
          if (!(pc_ < bc.end && code.at(pc_).op == Op::JMP && SamePlace(code.at(pc_).target, after) &&
                !code.forwardJumpsTo(pc_)))
            Fail("an if whose escape leaves its loop without a break");
        }))
      return;
    if (throughBreak) {
      s->body.clear();
      s->elseBody.clear();
      s->hasElse = false;
      s->debugElse = {};
    }
    bool threaded = escape && esc < fx - 1;
    if (!escape) {
      // The else part starts with a JMP further on (the escape of an `if
      // 1 then` there), which the false exit was threaded through: the
      // escape over it comes right before that JMP.
      // (Not a JMP inside a loop of the then part: those are its breaks.)
      for (std::int64_t e = fx - 2; e >= t && !escape; --e) {
        if (code.at(e).op != Op::JMP || code.at(e + 1).op != Op::JMP || code.at(e + 1).target != fx) continue;
        bool inLoop = false;
        for (std::int64_t p = e + 2; p < fx && !inLoop; ++p) inLoop = code.at(p).target >= t && code.at(p).target <= e;
        if (inLoop) continue;
        after = code.at(e).target;
        // (Not one that goes where the false exit does: that is the escape
        // of an if inside the then part, whose false exit leaves the block.)
        if (((after > fx && after <= bc.end) || IsExit(bc, after)) && after != fx) {
          escape = threaded = true;
          esc = e;
        }
      }
    }
    if (!escape) esc = fx;
    BlockCtx then;
    then.start = t;
    then.threadedStart = threadedThen;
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
      // A guess: that JMP may be a break at the end of the then part, the
      // one before it that of an if inside, and the false exit threaded
      // through a break after the if.
      const std::int64_t after = before.target;
      // A then part that is that JMP alone is a break, the false exit
      // threaded through the break after it: `if c then break end break`.
      if (p - 1 == t && BreakTarget(bc, t, after) && TryReading(bc, true, [&] { ThenBreak(bc, s, t, p, threadedThen); }))
        return;
      s->body.clear();
      if (TryReading(bc, true, [&] {
            BlockCtx then;
            then.start = t;
            then.threadedStart = threadedThen;
            then.end = p - 1;
            SubBlock(bc, then, s->body);
            if (pc_ != p - 1) Fail("an if whose parts do not fit");
            ElsePart(bc, s, p, after, false);
          }))
        return;
      s->body.clear();
      s->elseBody.clear();
      s->hasElse = false;
      s->debugElse = {};
    }
  }
  BlockCtx then;
  then.start = t;
  then.threadedStart = threadedThen;
  then.end = bc.end;
  then.exits = bc.exits;
  then.stopAt = fx;
  // (Not a JMP back into the then part: that closes a loop there, whose
  // head only leads out, `while nil`.)
  // The false exit lands where that else part starts, or where it leads.
  const std::int64_t last = bc.end - 1;
  const bool emptyElse = last >= t && code.at(last).op == Op::JMP && IsExit(bc, code.at(last).target) &&
                         (code.at(last).target < t || code.at(last).target > last) &&
                         (fx == bc.end || (bc.end < code.size() && code.at(bc.end).op == Op::JMP &&
                                           code.at(bc.end).target == fx));
  if (emptyElse) then.end = bc.end - 1;
  SubBlock(bc, then, s->body);
  // A false exit that leaves the loop, not the block, went through a
  // break right after the then part.
  if (!emptyElse && !IsExit(bc, fx) && bc.loop && IsLoopExit(*bc.loop, fx) &&
      !(pc_ < bc.end && code.at(pc_).op == Op::JMP && SamePlace(code.at(pc_).target, fx)))
    Fail("an if whose false exit leaves its loop without a break");
  if (emptyElse) {
    // The then part must reach the escape; a JMP it stopped at before
    // belongs to an if inside it.
    if (pc_ != then.end) Fail("an if whose parts do not fit");
    pc_ = bc.end;
    s->hasElse = true;
    s->debugElse = TakeDebug(pc_);
  }
  Finish(s, pc_);
}

bool FunctionDecompiler::BreakTarget(const BlockCtx& bc, std::int64_t jmp, std::int64_t after) const {
  // A break's JMP lands past the JMP back or the test that ends its loop,
  // and never on a JMP there: it would have been threaded through that.
  return bc.loop && IsLoopExit(*bc.loop, after) && after > jmp + 1 &&
         (after >= code.size() || code.at(after).op != Op::JMP);
}

void FunctionDecompiler::ThenBreak(BlockCtx& bc, Stmt* s, std::int64_t t, std::int64_t end, bool threadedThen) {
  BlockCtx then;
  then.start = t;
  then.threadedStart = threadedThen;
  then.end = end;
  SubBlock(bc, then, s->body);
  if (pc_ != end || s->body.size() != 1 || s->body[0]->kind != StmtKind::kBreak)
    Fail("an if whose then part is no break");
  Finish(s, pc_);
}

void FunctionDecompiler::ElsePart(BlockCtx& bc, Stmt* s, std::int64_t start, std::int64_t after, bool threaded) {
  pc_ = start;
  s->hasElse = true;
  s->debugElse = TakeDebug(pc_);
  // The if fills an else block of a long chain, and its own else part ends
  // with that block: the chain's loop reads it.
  if (&bc == chainBlock_ && !chainNext_ && after == bc.end && bc.out->size() == 1 && bc.out->front() == s) {
    chainNext_ = ChainPart{&bc, s, start, after, threaded};
    pc_ = bc.end;
    return;
  }
  // Each part of an elseif chain nests in the one before; past kChainDepth
  // they are read one after another, so that no chain is too long.
  ++elseDepth;
  const bool chain = elseDepth >= kChainDepth;
  BlockCtx* const savedChain = chainBlock_;
  std::vector<Stmt*> open;  // ifs whose else part is read, innermost last
  BlockCtx blocks[2];
  BlockCtx* parent = &bc;
  for (int i = 0;; i ^= 1) {
    BlockCtx& other = blocks[i];
    other = BlockCtx{};
    other.start = pc_;
    // It ends where the escape lands, or with the enclosing block when the
    // escape was threaded past that.
    const bool within = after >= start && after <= parent->end;
    other.end = within ? after : parent->end;
    // Where the escape went through a break that starts a loop after the
    // if, the part ends at that loop, which it would cut otherwise.
    if (const std::int64_t e = within ? BreakStartingLoop(pc_, after) : -1; e >= 0) other.end = e;
    other.stopAt = after;
    other.threadedStart = threaded;
    if (!within) other.exits = parent->exits;
    chainBlock_ = chain ? &other : nullptr;
    try {
      SubBlock(*parent, other, s->elseBody);
    } catch (...) {
      chainBlock_ = savedChain;
      chainNext_.reset();
      throw;
    }
    if (!chainNext_) break;
    open.push_back(s);
    const ChainPart next = *chainNext_;
    chainNext_.reset();
    parent = next.parent;
    s = next.s;
    start = next.start;
    after = next.after;
    threaded = next.threaded;
    pc_ = start;
  }
  chainBlock_ = savedChain;
  --elseDepth;
  Finish(s, pc_);
  for (auto it = open.rbegin(); it != open.rend(); ++it) Finish(*it, pc_);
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
