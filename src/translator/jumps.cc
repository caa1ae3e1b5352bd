// Conditional jumps. Each test of an and/or chain ends in one jump; whether
// the chain is a value (JMPONx, or the PUSHNILJMP | PUSHINT 1 tail) or the
// test of a block is read from where its jumps land, and the and/or tree is
// rebuilt from those landing places.
#include <algorithm>
#include <unordered_set>

#include "translator/function_decompiler.h"

namespace tavik {
namespace {

// A value that is 1 or nil: a comparison or a `not`.
bool IsBoolean(const Expr& e) {
  if (e.kind == ExprKind::kUnary) return e.unOp == UnOpr::NOT;
  return e.kind == ExprKind::kBinary && IsComparison(e.binOp);
}

// Nesting of and/or groups written with parentheses on the right.
constexpr int kMaxConditionDepth = 100000;

}  // namespace

bool IsJumpingValue(const Expr& e) {
  if (e.kind != ExprKind::kBinary) return false;
  return e.binOp == BinOpr::AND || e.binOp == BinOpr::OR || IsComparison(e.binOp);
}

// The next jump after `from` that brings the level back to `base`, or -1
// when the code there does something else first (a statement ends).
bool FunctionDecompiler::NilTestToOuterHead(std::int64_t head) const {
  const std::span<const std::int32_t> back = code.backJumpsTo(head);
  if (back.empty() || code.at(head).target >= head) return false;
  const std::int64_t exit = back.back() + 1;
  return code.at(back.back()).op == Op::JMP && exit < code.size() && code.at(exit).op == Op::JMP &&
         code.at(exit).target == code.at(head).target;
}

std::int64_t FunctionDecompiler::NextTestJump(std::int64_t from, std::int64_t base, bool skipValues, bool nilLeaves,
                                              std::int64_t nilBack) {
  std::int64_t x = from;
  while (x < code.size()) {
    const Ins& in = code.at(x);
    // `(nil and b) == c`: nil's test that starts a value of the operand,
    // into that value's own tail, when a test of the operand follows it.
    // (Not after a test that lands inside that value: the JMP is then one
    // of its tests, `(a or nil and b) / c`.)
    if (in.op == Op::JMP && in.target > x + 1 && code.level(x) == base) {
      std::int64_t te = 0;
      const std::int64_t before = x > 0 ? code.at(x - 1).target : -1;
      if (code.IsTailLabel(in.target, te) && in.target == te - 2 && te < code.size() &&
          code.level(te) == base + 1 && !(before > x && before <= te)) {
        const std::int64_t next = NextTestJump(te, base, skipValues, false);
        if (next >= 0) return next;
      }
    }
    // The test of nil: a JMP forward where an operand starts (one to the
    // next instruction only where a test lands on it, which no escape of
    // an empty else takes, or at a loop's head: `while nil and nil or g`;
    // and only one that skips code to get there: the test of an empty if
    // right before lands there too, `if not g then end if nil then end`).
    // (Or right after a test that jumps past it: `a or (nil and nil) or b`
    // leaves nil's JMP to the next operand, as no escape of an empty then
    // part does: the test before one lands right after it.)
    if (nilLeaves && x == from && in.op == Op::JMP && code.level(x) == base && !code.threadsLoopExit(x) &&
        (in.target > x + 1 ||
         (in.target == x + 1 && (code.farJumpsTo(x) || !code.backJumpsTo(x).empty())) ||
         NilTestToOuterHead(x) || (nilBack >= 0 && in.target == nilBack) ||
         (in.target == x + 1 && x > 0 && CodeAnalysis::IsConditional(code.at(x - 1).op) &&
          !CodeAnalysis::IsValueJump(code.at(x - 1).op) && code.at(x - 1).target > x + 1)))
      return x;
    const std::int64_t after = code.level(x + 1);
    if (CodeAnalysis::IsConditional(in.op)) {
      if (after < base) return -1;
      if (after == base) {
        if (!skipValues) return x;
        const Scan s = ClassifyJump(x);
        if (!s.value) return x;
        if (s.end <= x) return -1;
        x = s.end;
        continue;
      }
      // A value inside the operand.
      if (CodeAnalysis::IsValueJump(in.op) && in.target > x) {
        x = in.target;
        continue;
      }
      ++x;
      continue;
    }
    switch (in.op) {
      case Op::PUSHNILJMP:
        x += 2;
        continue;
      case Op::JMP:
        // The JMP of a value's tail inside the operand.
        if (code.level(x) > base && in.target > x) {
          x = in.target;
          continue;
        }
        return -1;
      case Op::SETLOCAL:
      case Op::SETGLOBAL:
      case Op::SETTABLE:
      case Op::RETURN:
      case Op::TAILCALL:
      case Op::END:
      case Op::FORPREP:
      case Op::FORLOOP:
      case Op::LFORPREP:
      case Op::LFORLOOP:
      case Op::POP:
        return -1;
      default:
        break;
    }
    if (after <= base) return -1;
    if (x > from && !code.backJumpsTo(x).empty()) return -1;
    ++x;
  }
  return -1;
}

FunctionDecompiler::Scan FunctionDecompiler::ClassifyJump(std::int64_t pc) {
  if (auto it = scans.find(pc); it != scans.end()) return it->second;
  // Follow the chain of tests to the first that decides: a value jump, a
  // jump into a value's tail, or code that is no test.
  std::vector<std::int64_t> chain;
  Scan decided;
  std::int64_t j = pc;
  // The first jump to the next instruction that an earlier test went past,
  // and how many tests came before it.
  std::int64_t over = -1;
  std::size_t overSize = 0;
  while (true) {
    const Ins& in = code.at(j);
    if (auto it = scans.find(j); it != scans.end()) {
      decided = it->second;
      break;
    }
    std::int64_t tailEnd = 0;
    const bool valueJump = CodeAnalysis::IsValueJump(in.op);
    if (valueJump || code.IsTailLabel(in.target, tailEnd)) {
      decided = Scan{true, valueJump ? in.target : tailEnd};
      scans[j] = decided;
      // That jump is a value's only where the test that went past it lands
      // inside the value: `if a then return b and nil or c end` is no value.
      if (over >= 0) {
        const auto inside = [&](std::int64_t k) {
          const std::int64_t t = code.at(k).target;
          return code.at(k).op != Op::JMP && t > over + 1 && t <= decided.end;
        };
        if (std::none_of(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(overSize), inside)) {
          chain.resize(overSize);
          decided = Scan{false, -1};
          scans[over] = decided;
          break;
        }
        over = -1;
      }
      // A value that is complete before a test of the chain lands is an
      // operand of a larger one, as `(b or c)` in `a and (b or c) .. d or e`:
      // the chain goes on after it.
      std::size_t lastFar = chain.size();
      for (std::size_t i = 0; i < chain.size(); ++i)
        if (code.at(chain[i]).target > decided.end) lastFar = i;
      if (lastFar < chain.size()) {
        const std::int64_t next = NextTestJump(decided.end, code.level(j + 1), false, true);
        if (next >= 0) {
          // The tests at the end of the chain that land inside the operand
          // are its own, as `b` in `a or (b and c or d) .. e`; those before
          // a jump back (a loop's test) are not.
          std::size_t inner = chain.size();
          while (inner > lastFar + 1 && code.at(chain[inner - 1]).target > chain[inner - 1]) --inner;
          for (std::size_t i = inner; i < chain.size(); ++i) scans[chain[i]] = decided;
          chain.resize(inner);
          j = next;
          continue;
        }
      }
      break;
    }
    // A jump to the next instruction only comes from a test with nothing
    // to skip (`if a then end`); no operand of a value is empty. Unless an
    // earlier test of the chain lands past it: the jump is then that of an
    // operand before a constant whose test left no code, as `b` in
    // `a or (b and nil) or c and d`. (Not a JMP: that may be the escape
    // over an else part the jump starts.)
    const bool passedOver = std::any_of(chain.begin(), chain.end(), [&](std::int64_t k) {
      return code.at(k).op != Op::JMP && code.at(k).target > j + 1;
    });
    if (in.target == j + 1 && !CodeAnalysis::IsValueJump(in.op)) {
      if (!passedOver) {
        decided = Scan{false, -1};
        scans[j] = decided;
        break;
      }
      if (over < 0) {
        over = j;
        overSize = chain.size();
      }
    }
    chain.push_back(j);
    const std::int64_t next = NextTestJump(j + 1, code.level(j + 1), false, true);
    if (next < 0) {
      decided = Scan{false, -1};
      break;
    }
    j = next;
  }
  // A test belongs to the value after it when it lands inside that value.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::int64_t t = code.at(*it).target;
    Scan s;
    if (decided.value && t > *it && t <= decided.end) s = decided;
    scans[*it] = s;
    decided = s;
  }
  return scans[pc];
}

std::vector<std::int64_t> FunctionDecompiler::ScanTestJumps(std::int64_t from, std::int64_t base, std::int64_t limit,
                                                             bool atLoopHead, bool nilLeaves, bool pastNext) {
  // A test ends where its jumps land: ahead of the scan there are only its
  // false exit, its true exit and the starts of its groups still to come.
  // Blocks directly inside each other look like one long test whose jumps
  // land in ever more places; the scan gives up on those early.
  constexpr std::size_t kMaxPending = 8;
  // Read with nil's tests, the empty parts of an elseif chain (a test, the
  // escape JMP, the next test) look like one test as long as the chain: no
  // test read so holds more jumps than this.
  constexpr std::size_t kMaxNilScan = 256;
  std::vector<std::int64_t> jumps;
  std::vector<std::int64_t> pending;
  // A loop starts a statement: no test of an earlier one runs on into it.
  if (!atLoopHead && from < code.size() && !code.backJumpsTo(from).empty()) return jumps;
  // In a while's test, nil's JMP leaves for the loop's exit: where that is
  // the JMP back of a loop around it, it goes back to that loop's head.
  const std::int64_t exit = limit + 1;
  const std::int64_t nilBack = atLoopHead && nilLeaves && exit < code.size() && code.at(limit).op == Op::JMP &&
                                       code.at(limit).target == from && code.at(exit).op == Op::JMP &&
                                       code.at(exit).target < from
                                   ? code.at(exit).target
                                   : -1;
  std::int64_t x = from;
  while (x < limit) {
    const std::int64_t j = NextTestJump(x, base, true, nilLeaves, nilBack);
    if (j < 0 || j >= limit) break;
    if (CodeAnalysis::IsValueJump(code.at(j).op)) break;
    // Two nil tests in a row are rather nil's test and an escape, unless
    // both go to the same place and no jump lands between them (`nil and
    // nil`): an escape goes past it, or a false exit lands after it.
    // In a while's test, a true jump of the test itself that lands on the
    // second shows it to be nil's test as well, where both leave the loop
    // (`while g or nil and nil do end`): an escape takes such jumps along.
    const auto landsFromTest = [&] {
      return atLoopHead && code.at(j).target > limit && code.backJumpsTo(j).empty() &&
             std::any_of(jumps.begin(), jumps.end(), [&](std::int64_t p) { return code.at(p).target == j; });
    };
    if (code.at(j).op == Op::JMP && !jumps.empty() && jumps.back() == j - 1 && code.at(j - 1).op == Op::JMP &&
        (code.at(j).target != code.at(j - 1).target || (code.jumpsTo(j) && !landsFromTest())))
      break;
    jumps.push_back(j);
    if (nilLeaves && jumps.size() >= kMaxNilScan) break;
    x = j + 1;
    // `if a then end`: a test whose false exit is the next instruction
    // ends there; what follows is a statement of its own.
    if (code.at(j).op == Op::JMPF && code.at(j).target == x && !pastNext) break;
    std::erase_if(pending, [&](std::int64_t t) { return t <= x; });
    const std::int64_t t = code.at(j).target;
    if (t > x && std::find(pending.begin(), pending.end(), t) == pending.end()) pending.push_back(t);
    if (pending.size() > kMaxPending) break;
    if (!code.backJumpsTo(x).empty()) break;  // a loop starts after the test
  }
  return jumps;
}

Expr* FunctionDecompiler::LeafCondition(std::int64_t pc) {
  const Ins& in = code.at(pc);
  pc_ = pc + 1;
  // `nil and x`: the test of nil became a jump that is always taken.
  if (in.op == Op::JMP) {
    // Right after a PUSHNIL, with no jump landing between, the nil would
    // have been one PUSHNIL with it and no JMP: the label of a constant's
    // erased test stood there, `f(nil, 1 and nil and g)`.
    if (pc > 0 && code.at(pc - 1).op == Op::PUSHNIL && !code.jumpsTo(pc) && code.backJumpsTo(pc).empty())
      return Not(Binary(BinOpr::AND, Number("1"), NewExpr(ExprKind::kNil)));
    return Not(NewExpr(ExprKind::kNil));
  }
  if (in.op == Op::JMPT || in.op == Op::JMPF) {
    // The jump tests a value that was made 1 or nil first (a comparison or
    // and/or through its tail, or a NOT not folded into the jump): written
    // as it stands the test would become jumps again, `v ~= nil` keeps the
    // value. The same form gives back the stack slot that `x == nil` counts
    // for its nil.
    const bool made = static_cast<std::int64_t>(stack.size()) > nactive && (IsJumpingValue(*stack.back().e) || IsBoolean(*stack.back().e));
    // (Never nil's own test: `nil == nil` makes one PUSHNIL of both.)
    const bool nilOperand = static_cast<std::int64_t>(stack.size()) > nactive &&
                            stack.back().e->kind == ExprKind::kNil && pc > 0 && code.at(pc - 1).op == Op::PUSHNIL;
    const bool takesSlot = slotOpen && code.level(pc) == nilLevel && !nilOperand;
    if (made || takesSlot) {
      if (takesSlot) slotOpen = false;
      Expr* v = PopValue();
      // `not not x` where no slot is left for the nil of `== nil`: the
      // outer not became the JMPF, or the JMPT where the test is taken when
      // false (`if not not x then end`).
      if (v->kind == ExprKind::kUnary && v->unOp == UnOpr::NOT && code.level(pc) >= f.maxstacksize) {
        const auto notOf = [&](Expr* e) {
          Expr* n = NewExpr(ExprKind::kUnary);
          n->unOp = UnOpr::NOT;
          n->operands = {e};
          return n;
        };
        return in.op == Op::JMPF ? notOf(v) : notOf(notOf(v));
      }
      return Binary(in.op == Op::JMPT ? BinOpr::NE : BinOpr::EQ, v, NewExpr(ExprKind::kNil));
    }
  }
  switch (in.op) {
    case Op::JMPT:
    case Op::JMPONT:
      return PopValue();
    case Op::JMPF:
    case Op::JMPONF:
      return Not(PopValue());
    default: {
      Expr* r = PopValue();
      Expr* l = PopValue();
      return Binary(*OperatorOf(in.op), l, r);
    }
  }
}

void FunctionDecompiler::RunOperand(std::int64_t jump) {
  while (pc_ < jump) {
    if (!ExecExpression()) Fail("an instruction that is no part of a test");
  }
}

std::int64_t FunctionDecompiler::ErasedChainEnd(std::int64_t pc, std::vector<std::int64_t>* jumps,
                                               std::vector<std::int64_t>* labels, std::vector<std::int64_t>* other) {
  // `a or (b and c) or 1 and v`: the tests before the constant land where
  // v starts, right after the last of them, or where a later one starts.
  std::int64_t far = code.at(pc).target;
  if (far <= pc) return -1;
  const std::int64_t base = code.level(pc + 1);
  std::vector<std::int64_t> js{pc};
  std::int64_t j = pc;
  while (far > j + 1) {
    // nil's test, a JMP forward right after a test inside the chain:
    // `a and nil and nil or v`. Not where it jumps further than a test
    // that jumps when false to the instruction after it: no operand of a
    // value starts there but the one after the chain (a nil last in its
    // and group is erased before an or); the JMP is the escape of an empty
    // then part, `if a then elseif b then end`. With only locals below,
    // where such an if may stand, only the last test may be nil's, and
    // not after a chain that nil's test starts (the escape of `if 1 then`).
    const auto landsAfterWhenFalse = [&](std::int64_t k) {
      const Op op = code.at(k).op;
      return (op == Op::JMPF || op == Op::JMP || CodeAnalysis::IsCompare(op)) && code.at(k).target == j + 2;
    };
    const bool nilTest = code.at(j + 1).op == Op::JMP && code.level(j + 1) == base &&
                         code.at(j + 1).target > j + 1 && !code.threadsLoopExit(j + 1) &&
                         (base > nactive ? code.at(j + 1).target == j + 2 ||
                                               std::none_of(js.begin(), js.end(), landsAfterWhenFalse)
                                         : code.at(j + 1).target == j + 2 && code.at(pc).op != Op::JMP);
    j = nilTest ? j + 1 : NextTestJump(j + 1, base, false);
    // A comparison made 1 or nil inside an operand, as `b >= c` in `a or
    // b >= c < d and nil or v`: the operand goes on after its tail.
    for (std::int64_t tailEnd = 0; !nilTest && j >= 0 && j < far && CodeAnalysis::IsCompare(code.at(j).op) &&
                                   code.IsTailLabel(code.at(j).target, tailEnd) && tailEnd < far;)
      j = NextTestJump(tailEnd, base, false);
    if (j < 0 || j >= far) return -1;
    const Ins& at = code.at(j);
    if ((at.op != Op::JMPT && at.op != Op::JMPF && !CodeAnalysis::IsCompare(at.op) && !nilTest) || at.target <= j)
      return -1;
    far = std::max<std::int64_t>(far, at.target);
    js.push_back(j);
  }
  if (far != j + 1) return -1;
  if (js.size() == 1) return j;
  // v's start is both exits of the tests, as the constant after them
  // makes it: with `or 1` the last test jumps there when true, with `and
  // nil` (always where it is nil's test) when false; where the others
  // jump there, the exit is read as true or else as false. nil's test
  // jumps only when false.
  // The reading whose jumps keep their sense comes first: a JMPT there
  // reads as true, a JMPF or nil's test as false. A JMPT or JMPF right
  // after a constant is what NOT left of `not nil` or `not 1`, the other
  // way round.
  const auto sense = [&](std::int64_t at) {
    const Op before = at > 0 && !code.jumpsTo(at) ? code.at(at - 1).op : Op::END;
    const bool flipped = before == Op::PUSHNIL || before == Op::PUSHINT;
    return (code.at(at).op == Op::JMPT) != flipped ? kTrueLabel : kFalseLabel;
  };
  const Op lastOp = code.at(js.back()).op;
  const std::int64_t lastFirst =
      lastOp == Op::JMP || CodeAnalysis::IsCompare(lastOp) ? kFalseLabel : sense(js.back());
  std::int64_t exitFirst = kTrueLabel;
  for (std::size_t i = 0; i + 1 < js.size(); ++i)
    if (code.at(js[i]).target == far) {
      if (!CodeAnalysis::IsCompare(code.at(js[i]).op)) exitFirst = sense(js[i]);
      break;
    }
  const auto otherOf = [](std::int64_t label) { return label == kTrueLabel ? kFalseLabel : kTrueLabel; };
  const std::int64_t readings[][2] = {{exitFirst, lastFirst},
                                      {otherOf(exitFirst), lastFirst},
                                      {exitFirst, otherOf(lastFirst)},
                                      {otherOf(exitFirst), otherOf(lastFirst)}};
  bool found = false;
  for (const auto& [exit, lastExit] : readings) {
    if (lastExit == kTrueLabel && lastOp == Op::JMP) continue;
    std::vector<std::int64_t> ls;
    bool nilTrue = false;
    for (std::size_t i = 0; i < js.size(); ++i) {
      const std::int64_t target = code.at(js[i]).target;
      if (target == far) {
        ls.push_back(i + 1 == js.size() ? lastExit : exit);
        nilTrue = nilTrue || (ls.back() == kTrueLabel && code.at(js[i]).op == Op::JMP);
        continue;
      }
      // Leaf m starts after the jump of leaf m - 1; one to the next
      // instruction skips a constant of its own whose test left no code.
      if (target == js[i] + 1) return -1;
      const auto at = std::lower_bound(js.begin(), js.end() - 1, target - 1);
      if (at == js.end() - 1 || *at != target - 1) return -1;
      ls.push_back(at - js.begin() + 1);
    }
    if (nilTrue || !ValidTest(ls)) continue;
    if (found) {
      if (other) *other = std::move(ls);
      break;
    }
    found = true;
    if (jumps) *jumps = js;
    if (labels) *labels = std::move(ls);
    if (!other) break;
  }
  return found ? j : -1;
}

bool FunctionDecompiler::ErasedConstantTest(std::int64_t pc) {
  const Ins& in = code.at(pc);
  const bool compare = CodeAnalysis::IsCompare(in.op);
  // A JMP there is nil's test: `nil and nil or v`.
  const bool nil = in.op == Op::JMP;
  if ((in.op != Op::JMPT && in.op != Op::JMPF && !compare && !nil) || in.target <= pc) return false;
  const std::int64_t base = code.level(pc + 1);
  if (static_cast<std::int64_t>(stack.size()) != base + (compare ? 2 : nil ? 0 : 1) || base < nactive) return false;
  // (`if nil then end` before a store reads better as it stands.)
  if (nil && base == nactive && in.target == pc + 1) return false;
  // (Nor is a JMP that took a loop's exit along nil's test.)
  if (nil && code.threadsLoopExit(pc)) return false;
  const std::int64_t first = pc;
  // nil's test may start a chain too: `f = nil and g or 1 and v`.
  pc = nil && in.target == pc + 1 ? pc : ErasedChainEnd(pc);
  if (pc < 0) return false;
  // v is a string constant or a local that the index of the temporary
  // below took in: `t[a or 1 and "k"]` (GETDOTTED), `t[a or 1 and l]`
  // (GETINDEXED). No statement ends where that index takes the table.
  if (pc + 1 < code.size() && (code.at(pc + 1).op == Op::GETDOTTED || code.at(pc + 1).op == Op::GETINDEXED) &&
      base > nactive)
    return true;
  // A value follows, and something takes it; not as the function of a
  // call, which a statement `if a then end` before `f()` or `return f()`
  // would be.
  // (The value may start with nil's test: `a and nil or nil and b`.)
  const bool nilFirst = pc + 2 < code.size() && code.at(pc + 1).op == Op::JMP && code.at(pc + 1).target > pc + 2 &&
                        ClassifyJump(pc + 1).value;
  // (Or v is a nil that one PUSHNIL makes with the nils after it:
  // `{a or 1 and nil, nil}`, `f(a or 1 and nil > nil)`.)
  const bool moreNils = pc + 2 < code.size() && code.at(pc + 1).op == Op::PUSHNIL && code.at(pc + 1).u > 1;
  if (!nilFirst && !moreNils && (pc + 2 > code.size() || code.level(pc + 2) != base + 1)) return false;
  std::int64_t consumer = nilFirst ? ClassifyJump(pc + 1).end : pc + 1;
  if (consumer <= pc || consumer >= code.size()) return false;
  while (consumer < code.size() && code.level(consumer + 1) > base) ++consumer;
  // What takes it after an and/or of its own (`a and nil or b and c`)
  // is the store that follows where that and/or's jump lands, past the
  // plain values of the same list (`t = a and nil or b and c, d`).
  const auto stores = [](Op op) { return op == Op::SETGLOBAL || op == Op::SETLOCAL || op == Op::SETTABLE; };
  const auto plain = [&](std::int64_t y) {
    const Ins& at = code.at(y);
    return at.target < 0 && at.op != Op::PUSHNILJMP && at.op != Op::END && at.op != Op::RETURN &&
           at.op != Op::TAILCALL && !(at.op == Op::CALL && at.b == 0) && code.backJumpsTo(y).empty();
  };
  while (consumer < code.size()) {
    // The value goes on where a value jump lands, or after the tail that
    // makes 1 or nil of a comparison (`t = a and nil or b < c`).
    const Ins& at = code.at(consumer);
    std::int64_t y = -1, tailEnd = 0;
    if (CodeAnalysis::IsValueJump(at.op))
      y = at.target;
    else if (CodeAnalysis::IsCompare(at.op) && code.IsTailLabel(at.target, tailEnd))
      y = tailEnd;
    if (y <= consumer || y >= code.size() || code.level(y) != base + 1) break;
    // (Past the later values of the list too, a comparison made a value or
    // an and/or among them: `t = a and nil or b and c, d >= e`.)
    while (y < code.size() && code.level(y + 1) > base) {
      const Ins& later = code.at(y);
      std::int64_t laterEnd = 0;
      if (CodeAnalysis::IsValueJump(later.op) && later.target > y)
        y = later.target;
      else if (CodeAnalysis::IsCompare(later.op) && code.IsTailLabel(later.target, laterEnd) && laterEnd > y)
        y = laterEnd;
      else if (plain(y))
        ++y;
      else
        break;
    }
    if (y >= code.size() || !stores(code.at(y).op) || code.level(y + 1) > base) break;
    consumer = y;
  }
  // Or past the tests of an and/or of the value's own, whose operands dip
  // to the level below it (`t = a and nil or b and c or d`): the store is
  // the first instruction past the furthest of their jumps that takes the
  // value off the stack. Only the order of its names is asked of it below.
  std::int64_t storeFurther = -1;
  if (consumer >= code.size() || !stores(code.at(consumer).op)) {
    std::int64_t reach = consumer, x = pc + 1;
    for (; x < code.size(); ++x) {
      const Ins& at = code.at(x);
      if (code.level(x) < base || (x > pc + 1 && !code.backJumpsTo(x).empty())) break;
      if (at.op == Op::END || at.op == Op::RETURN || (at.target >= 0 && at.target <= x)) break;
      if (at.target > x) reach = std::max<std::int64_t>(reach, at.target);
      if (x >= reach && code.level(x) == base + 1 && code.level(x + 1) <= base) break;
    }
    if (x < code.size() && x > consumer && stores(code.at(x).op) && code.level(x + 1) == base) storeFurther = x;
  }
  // The value stays as a local that the records start after it: `local y
  // = a and nil or v` is the same code as `if a then end local y = v`, and
  // what a person writes.
  if (base >= nactive && hasRecords) {
    const std::int64_t end = current ? std::min(consumer, current->end) : consumer;
    std::int64_t start = -1;
    for (std::int64_t x = pc + 2; x <= end && start < 0; ++x)
      if (recordsAt.count(x)) start = x;
    bool fits = start >= 0;
    for (std::int64_t x = pc + 1; fits && x <= start; ++x) {
      // (A for loop's own locals start after its FORPREP; so do those of a
      // `repeat ... until 1` that may start there.)
      if (untilOneAt.count(x)) fits = false;
      if (x == start) break;
      const Ins& at = code.at(x);
      if (!code.backJumpsTo(x).empty() || at.op == Op::FORPREP || at.op == Op::LFORPREP) fits = false;
      if (at.op == Op::CALL && at.a == base && at.b != 1) fits = false;
    }
    // (But for a nil, which would be nil whatever the test gives: no one
    // writes `local x = a and nil or nil`, and `if a then end local x` is
    // the same code. Nor, at statement level, after more than one test,
    // whose text would be `a or b or 1 and v`.)
    if (fits) return nilFirst || base > nactive || (code.at(pc + 1).op != Op::PUSHNIL && pc == first);
    // Above the active locals the value may still be one of a list that
    // is no declaration's: `for i = g, g or 1 and g do end`.
    if (start >= 0 && base == nactive) return false;
  }
  // What takes the value lies in the block being read: an empty `if a
  // then end` that ends an else part is followed by code of the if's own.
  if (consumer >= code.size() || (current && consumer >= current->end)) return false;
  // No loop starts inside a value: `if a then end` before `while` or
  // `repeat`, whose first instruction a jump back lands on. Nor does a call
  // in the value's place give other than one result, as `local a, b = f()`
  // after `if c then end` does.
  for (std::int64_t x = pc + 1; x <= consumer; ++x) {
    if (!code.backJumpsTo(x).empty()) return false;
    const Ins& at = code.at(x);
    if (at.op == Op::CALL && at.a == base && at.b != 1) return false;
  }
  const Op taker = code.at(consumer).op;
  if ((taker == Op::CALL || taker == Op::TAILCALL) && code.at(consumer).a == base) return false;
  // Nor as the table of a store, `(x).k = v`, which a local `x` not yet
  // known as one (no local records) would be, whichever target of an
  // assignment it is (`u, (x).k = v`).
  // (SETTABLE's operand A counts down from the top to the table.)
  for (std::int64_t x = pc + 1; x <= consumer; ++x)
    if (code.at(x).op == Op::SETTABLE && code.level(x) - code.at(x).a == base) return false;
  // Below the value, temporaries that are no locals: no statement ends here.
  // Without local records they may be locals not yet declared, and the
  // order of the names then tells whether a statement ends below the test.
  // Where the test starts: a statement that declared locals may end after
  // the place last seen with only locals on the stack.
  std::int64_t from = first;
  while (from > cleanAt_ && code.level(from) > base) --from;
  // A store that names its target after the test's names shows an if.
  if (storeFurther >= 0 && NamingOrder(from, pc, storeFurther) < 0) return false;
  if (base > nactive) return hasRecords || code.level(consumer) != base + 1 || NamingOrder(from, pc, consumer) >= 0;
  // At statement level `if a then end` before a store or a return gives
  // the same code as `G = a and nil or v`, which is what a person writes.
  const Ins& store = code.at(consumer);
  // Not past the end of the block: `elseif a then end` before a return.
  if (current && consumer >= current->end) return false;
  // `if a then end return f()` would make a tail call of it.
  if (store.op == Op::RETURN) return store.u == base;
  if (code.level(consumer) != base + 1) return false;
  if (store.op != Op::SETLOCAL && store.op != Op::SETGLOBAL) return false;
  if (UpvalueNamedAgainAfter(from, pc, consumer)) return false;
  if (const int order = NamingOrder(from, pc, consumer); order != 0) return order > 0;
  // (After more than one test the value would read `a or b or 1 and v`.)
  if (pc != first) return false;
  if (store.op == Op::SETLOCAL) return true;
  // An assignment's target names are read before its values, so a name
  // that the test reads first and that comes before a target in the
  // constants shows the test was a statement of its own.
  std::vector<std::int64_t> targets;
  for (std::int64_t x = pc + 1; x <= consumer; ++x)
    if (code.at(x).op == Op::SETGLOBAL) targets.push_back(code.at(x).u);
  const std::int64_t lastTarget = *std::max_element(targets.begin(), targets.end());
  for (std::int64_t x = cleanAt_; x < pc; ++x) {
    const Ins& at = code.at(x);
    const DebugOperand d = OpcodeInfo(static_cast<int>(at.op))->debug;
    if ((d == DebugOperand::StringRef || d == DebugOperand::NameRef) && at.u < lastTarget && FirstNamedAt(at.u) == x &&
        std::find(targets.begin(), targets.end(), at.u) == targets.end())
      return false;
  }
  return true;
}

bool FunctionDecompiler::UpvalueNamedAgainAfter(std::int64_t from, std::int64_t pc, std::int64_t consumer) {
  // A global's upvalue is told from others by the enclosing function's
  // constant for its name, and that function numbers the name anew once
  // this one has named it among its own constants. So two upvalues of one
  // global show that this function named it between their first reads.
  // `T = %T and nil or v` names T before the test reads %T, and a later
  // %T would then be the same upvalue; `if %T then end T = v` names it
  // after, and a later %T is a new one.
  const auto text = [&](std::int64_t k) -> const std::string& { return f.strings[static_cast<std::size_t>(k)].sText; };
  const auto namedAt = [&](std::int64_t x) -> std::int64_t {
    const Ins& at = code.at(x);
    const DebugOperand d = OpcodeInfo(static_cast<int>(at.op))->debug;
    return (d == DebugOperand::StringRef || d == DebugOperand::NameRef) && at.u >= 0 &&
                   static_cast<std::size_t>(at.u) < f.strings.size()
               ? at.u
               : -1;
  };
  std::vector<std::string> targets;
  for (std::int64_t x = consumer; x > pc && code.at(x).op == Op::SETGLOBAL; --x)
    if (const std::int64_t k = namedAt(x); k >= 0) targets.push_back(text(k));
  for (std::int64_t x = from; x < pc; ++x) {
    const Ins& at = code.at(x);
    if (at.op != Op::PUSHUPVALUE || at.u < 0 || static_cast<std::size_t>(at.u) >= upvalues.size()) continue;
    const std::string& name = upvalues[static_cast<std::size_t>(at.u)];
    if (std::find(targets.begin(), targets.end(), name) == targets.end()) continue;
    // A later first read of another upvalue of that name, with nothing in
    // between that names it anew: no function made and no other constant
    // of the same text.
    for (std::int64_t y = consumer + 1; y < code.size(); ++y) {
      const Ins& later = code.at(y);
      if (later.op == Op::CLOSURE) break;
      if (const std::int64_t k = namedAt(y); k >= 0 && text(k) == name && FirstNamedAt(k) == y) break;
      if (later.op == Op::PUSHUPVALUE && later.u != at.u && later.u >= 0 &&
          static_cast<std::size_t>(later.u) < upvalues.size() && upvalues[static_cast<std::size_t>(later.u)] == name)
        return true;
    }
  }
  return false;
}

int FunctionDecompiler::NamingOrder(std::int64_t from, std::int64_t pc, std::int64_t consumer) {
  // The string constant an instruction names, or -1.
  const auto named = [&](std::int64_t x) -> std::int64_t {
    const Ins& at = code.at(x);
    const DebugOperand d = OpcodeInfo(static_cast<int>(at.op))->debug;
    return d == DebugOperand::StringRef || d == DebugOperand::NameRef ? at.u : -1;
  };
  // The names of the test, of the stores (a multiple assignment stores its
  // last target first) and of the value between them.
  std::vector<std::int64_t> test, targets, value;
  for (std::int64_t x = from; x < pc; ++x)
    if (const std::int64_t k = named(x); k >= 0) test.push_back(k);
  for (std::int64_t x = consumer; x > pc; --x) {
    const Op op = code.at(x).op;
    if (op != Op::SETGLOBAL && op != Op::SETLOCAL) break;
    if (op == Op::SETGLOBAL) targets.push_back(code.at(x).u);
  }
  for (std::int64_t x = pc + 1; x <= consumer; ++x)
    if (const std::int64_t k = named(x); k >= 0 && code.at(x).op != Op::SETGLOBAL) value.push_back(k);
  // The compiler numbers each name when it first reads it, on from those
  // named before the statement: does the order give the constants' numbers?
  if (namedStarts_.empty()) {
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(f.strings.size()); ++k)
      if (const std::int64_t at = FirstNamedAt(k); at >= 0) namedStarts_.push_back(at);
    std::sort(namedStarts_.begin(), namedStarts_.end());
    namedStarts_.push_back(code.size());  // never empty once made
  }
  const std::int64_t known = std::lower_bound(namedStarts_.begin(), namedStarts_.end(), from) - namedStarts_.begin();
  const auto fits = [&](std::initializer_list<const std::vector<std::int64_t>*> parts) {
    std::int64_t next = known;
    std::unordered_set<std::int64_t> seen;
    for (const std::vector<std::int64_t>* part : parts) {
      for (const std::int64_t k : *part) {
        const std::int64_t at = FirstNamedAt(k);
        if ((at >= 0 && at < from) || !seen.insert(k).second) continue;
        if (k != next++) return false;
      }
    }
    return true;
  };
  // `T = a and nil or v` reads T first; `if a then end T = v` reads a first.
  const bool asValue = fits({&targets, &test, &value});
  const bool asIf = fits({&test, &targets, &value});
  return asValue == asIf ? 0 : asValue ? 1 : -1;
}

std::int64_t FunctionDecompiler::FirstNamedAt(std::int64_t k) {
  if (firstNamed_.empty()) {
    firstNamed_.assign(f.strings.size() + 1, -1);
    for (std::int64_t x = 0; x < code.size(); ++x) {
      const Ins& at = code.at(x);
      const DebugOperand d = OpcodeInfo(static_cast<int>(at.op))->debug;
      if ((d == DebugOperand::StringRef || d == DebugOperand::NameRef) && at.u >= 0 &&
          static_cast<std::size_t>(at.u) < f.strings.size() && firstNamed_[static_cast<std::size_t>(at.u)] < 0)
        firstNamed_[static_cast<std::size_t>(at.u)] = x;
    }
  }
  return k >= 0 && static_cast<std::size_t>(k) < f.strings.size() ? firstNamed_[static_cast<std::size_t>(k)] : -1;
}

bool FunctionDecompiler::BuildsOnValueAt(std::int64_t slot, std::int64_t from) const {
  // The first instruction that reads `slot` or one below it decides.
  for (std::int64_t x = from; x < code.size(); ++x) {
    const Ins& in = code.at(x);
    const std::int64_t level = code.level(x);
    std::int64_t lowest = level;  // the lowest slot it reads
    bool builds = false;           // the value in `slot` becomes part of a larger one
    switch (in.op) {
      case Op::CALL:
      case Op::TAILCALL:
        lowest = in.a;
        builds = in.op == Op::CALL;
        break;
      case Op::PUSHSELF:
      case Op::GETDOTTED:
      case Op::GETINDEXED:
      case Op::ADDI:
      case Op::MINUS:
      case Op::NOT:
        lowest = level - 1;
        builds = true;
        break;
      case Op::GETTABLE:
      case Op::ADD:
      case Op::SUB:
      case Op::MULT:
      case Op::DIV:
      case Op::POW:
        lowest = level - 2;
        builds = true;
        break;
      case Op::CONCAT:
        lowest = level - in.u;
        builds = true;
        break;
      case Op::SETLIST:
        lowest = level - in.b - 1;
        builds = true;
        break;
      case Op::SETMAP:
        lowest = level - 2 * std::int64_t{in.u} - 1;
        builds = true;
        break;
      case Op::CLOSURE:
        lowest = level - in.b;
        builds = true;
        break;
      case Op::SETTABLE:
        lowest = level - in.a;
        break;
      case Op::POP:
        lowest = level - in.u;
        break;
      case Op::RETURN:
        lowest = in.u;
        break;
      case Op::SETLOCAL:
      case Op::SETGLOBAL:
      case Op::LFORPREP:
        lowest = level - 1;
        break;
      case Op::FORPREP:
      case Op::FORLOOP:
      case Op::LFORLOOP:
        lowest = level - 3;
        break;
      case Op::END:
        lowest = 0;
        break;
      default:
        if (CodeAnalysis::IsConditional(in.op)) lowest = level - (CodeAnalysis::IsCompare(in.op) ? 2 : 1);
        // A comparison made a value of: `a and nil or b < c`, whose
        // comparison binds tighter than the and/or, is the same code as
        // `(a and nil or b) < c`.
        if (std::int64_t tailEnd = 0; CodeAnalysis::IsCompare(in.op) && code.IsTailLabel(in.target, tailEnd))
          builds = true;
        break;
    }
    if (lowest <= slot) return builds && lowest == slot;
  }
  return false;
}

void FunctionDecompiler::ErasedConstantValue() {
  const std::int64_t jump = pc_;
  const Op op = code.at(jump).op;
  const std::int64_t last = op == Op::JMP && code.at(jump).target == jump + 1 ? jump : ErasedChainEnd(jump);
  // A constant's test kept by a NOT: `not 1 or 2 and v`, not `1 and nil or v`.
  const Op before = jump > 0 ? code.at(jump - 1).op : Op::END;
  const bool constant = op == Op::JMPF && (before == Op::PUSHINT || before == Op::PUSHNIL);
  std::vector<std::int64_t> jumps, labels;
  std::vector<std::int64_t> otherLabels;  // the other reading of the exits, where one fits
  if (last > jump) ErasedChainEnd(jump, &jumps, &labels, &otherLabels);
  Expr* cond = LeafCondition(jump);
  const std::int64_t base = code.level(jump + 1);
  // The tests of a chain jump to v whatever they give: `(a or b) or 1 and v`.
  Expr* tests = constant ? cond : nullptr;
  bool nilAfter = false;  // the chain's tests go on to nil, not to 1: `(a or b) and nil or v`
  if (last > jump) {
    std::vector<Leaf> leaves(jumps.size());
    leaves[0].jump = jump;
    leaves[0].cond = cond;
    for (std::size_t i = 0; i < jumps.size(); ++i) {
      Leaf& leaf = leaves[i];
      leaf.label = labels[i];
      if (i == 0) continue;
      leaf.jump = jumps[i];
      leaf.start = pc_;
      RunOperand(jumps[i]);
      leaf.cond = LeafCondition(jumps[i]);
    }
    bool fits = true;
    tests = BuildCondition(leaves, &fits);
    nilAfter = labels.back() == kFalseLabel;
    if (!fits && !otherLabels.empty()) {
      for (std::size_t i = 0; i < leaves.size(); ++i) leaves[i].label = otherLabels[i];
      bool otherFits = true;
      Expr* again = BuildCondition(leaves, &otherFits);
      if (otherFits) {
        tests = again;
        nilAfter = otherLabels.back() == kFalseLabel;
      }
    }
  }
  // v is the key that GETDOTTED or GETINDEXED took in; the table is below.
  Expr* table = nullptr;
  if (const Op keyOp = code.at(pc_).op; (keyOp == Op::GETDOTTED || keyOp == Op::GETINDEXED) &&
                                        code.level(pc_) == base && static_cast<std::int64_t>(stack.size()) == base) {
    const std::int64_t u = code.at(pc_).u;
    // (A local not yet declared is, as for any GETINDEXED.)
    if (keyOp == Op::GETINDEXED && u >= nactive && u < static_cast<std::int64_t>(stack.size()) - 1 && current)
      DeclarePending(*current, u + 1);
    table = PopValue();
    Push(keyOp == Op::GETDOTTED ? NewExpr(ExprKind::kString, StringAt(u)) : NewExpr(ExprKind::kLocal, LocalName(u)));
    ++pc_;
  }
  // A nil that one PUSHNIL makes with the nils after it, which nothing
  // takes along with it: those are values of their own.
  std::int64_t laterNils = 0;
  if (!table && code.at(pc_).op == Op::PUSHNIL && code.at(pc_).u > 1 && code.level(pc_) == base &&
      !BuildsOnValueAt(base, pc_ + 1)) {
    laterNils = code.at(pc_).u - 1;
    Push(NewExpr(ExprKind::kNil));
    ++pc_;
  }
  // The value after it, extended over what builds on it before anything
  // else takes it: `(x).k`, `(x)(...)` and `(x):m()` are no Lua, and
  // `a or 1 and v.k` gives the same code.
  while (laterNils == 0 && !table) {
    if (pc_ >= code.size()) Fail("an expression runs past the end of the code");
    if (static_cast<std::int64_t>(stack.size()) == base + 1 && code.level(pc_) == base + 1 &&
        !BuildsOnValueAt(base, pc_))
      break;
    if (!ExecExpression()) Fail("an instruction that is no part of an expression");
  }
  Expr* rest = PopValue();
  // `a and nil`: the nil's test left no code and a's false exit goes on
  // with what follows; `a or 1` likewise with a's true exit.
  // A comparison's jump is either: `a < b and nil or v` is what people
  // write, never `a >= b or 1 and v`.
  // nil's JMPT is that of `not nil`, whose or with 1 would be erased.
  const bool andNil = op == Op::JMPF || op == Op::JMP || CodeAnalysis::IsCompare(op) ||
                      (op == Op::JMPT && before == Op::PUSHNIL && last == jump);
  Expr* value = nilAfter ? Binary(BinOpr::OR, Binary(BinOpr::AND, tests, NewExpr(ExprKind::kNil)), rest)
                : tests    ? Binary(BinOpr::AND, Binary(BinOpr::OR, tests, Number("1")), rest)
                : andNil ? Binary(BinOpr::OR, Binary(BinOpr::AND, Not(cond), NewExpr(ExprKind::kNil)), rest)
                         : Binary(BinOpr::AND, Binary(BinOpr::OR, cond, Number("1")), rest);
  if (table) {
    Expr* e = NewExpr(ExprKind::kIndex);
    e->operands = {table, value};
    value = e;
  }
  Push(value);
  for (std::int64_t i = 0; i < laterNils; ++i) Push(NewExpr(ExprKind::kNil));
}

std::vector<Leaf> FunctionDecompiler::TestLeaves(const std::vector<std::int64_t>& jumps,
                                                 const std::function<std::int64_t(std::int64_t)>& outside,
                                                 const ErasedLeaf* erased) {
  std::vector<bool> alwaysTrue;
  std::vector<std::int64_t> labels = TestLabels(jumps, outside, &alwaysTrue, erased);
  if (labels.size() != jumps.size() + (erased ? 1 : 0)) Fail("a test jumps where no test goes");
  std::vector<Leaf> leaves;
  if (erased) {
    // The constant's leaf, then the rest read as without it.
    const std::size_t g = erased->before;
    Leaf constant;
    constant.erased = true;
    constant.label = labels[g];
    labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(g));
    alwaysTrue.erase(alwaysTrue.begin() + static_cast<std::ptrdiff_t>(g));
    for (std::size_t i = 0; i < jumps.size(); ++i) {
      if (i == g) {
        constant.start = pc_;
        leaves.push_back(constant);
      }
      Leaf leaf;
      leaf.jump = jumps[i];
      leaf.start = pc_;
      RunOperand(jumps[i]);
      leaf.cond = LeafCondition(jumps[i]);
      leaf.label = labels[i];
      leaves.push_back(leaf);
    }
    return leaves;
  }
  for (std::size_t i = 0; i < jumps.size(); ++i) {
    Leaf leaf;
    leaf.jump = jumps[i];
    leaf.start = pc_;
    RunOperand(jumps[i]);
    leaf.cond = LeafCondition(jumps[i]);
    if (alwaysTrue[i]) {
      leaf.cond = Not(Binary(BinOpr::OR, leaf.cond, Number("1")));
      leaf.alwaysTrue = true;
    }
    // `c or 1` last, whose jump lands on the true exit right after it.
    const Ins& in = code.at(jumps[i]);
    if (i + 1 == jumps.size() && i > 0 && labels[i] == kTrueLabel && in.target == jumps[i] + 1 &&
        OrOneTest(jumps[i])) {
      leaf.cond = Binary(BinOpr::OR, leaf.cond, Number("1"));
      leaf.alwaysTrue = true;
    }
    leaf.label = labels[i];
    leaves.push_back(leaf);
  }
  return leaves;
}

void FunctionDecompiler::NoteValueJump(std::int64_t jump, ValueBounds& bounds) const {
  const Ins& in = code.at(jump);
  std::int64_t te = 0;
  if (CodeAnalysis::IsValueJump(in.op)) {
    bounds.end = std::max<std::int64_t>(bounds.end, in.target);
  } else if (code.IsTailLabel(in.target, te)) {
    bounds.tail = te - 2;
    bounds.end = std::max(bounds.end, te);
  }
}

FunctionDecompiler::OperandEnd FunctionDecompiler::RunValueOperand(std::int64_t base, std::int64_t wholeEnd,
                                                                   const ValueBounds& bounds) {
  const std::int64_t start = pc_;
  const std::int64_t tail = bounds.tail;
  while (true) {
    if (pc_ >= code.size()) Fail("an expression runs past the end of the code");
    if (bounds.end >= 0 && pc_ == bounds.end) return OperandEnd::kValue;
    if (tail >= 0 && pc_ == tail) {
      pc_ = tail + 2;
      return OperandEnd::kTail;
    }
    const Ins& in = code.at(pc_);
    if (in.op == Op::JMP && tail >= 0 && in.target == tail + 2 && code.level(pc_) == base + 1) {
      pc_ = tail + 2;
      return OperandEnd::kValue;
    }
    // `(nil and b) .. c`: nil's test that starts a value of its own, whose
    // tail ends before this expression does, is an operand.
    if (in.op == Op::JMP && in.target > pc_ + 1 && code.level(pc_) == base) {
      std::int64_t te = 0;
      const std::int64_t outer = std::max(bounds.end, wholeEnd);
      if (code.IsTailLabel(in.target, te) && in.target == te - 2 && outer >= 0 && te < outer) {
        ValueExpression();
        continue;
      }
    }
    // The test of nil, where an operand starts.
    // (One to the next instruction too: `a or (nil and nil) or b`.)
    if (in.op == Op::JMP && pc_ == start && in.target > pc_ && code.level(pc_) == base) return OperandEnd::kTest;
    if (CodeAnalysis::IsConditional(in.op) && code.level(pc_ + 1) == base) {
      // An and/or or comparison made a value on its own, ending before
      // this expression does, is an operand, not one of our tests.
      const Scan inner = ClassifyJump(pc_);
      const std::int64_t outer = std::max(bounds.end, wholeEnd);
      const bool nested = outer >= 0 && inner.value && inner.end > pc_ && inner.end < outer;
      if (!nested) return OperandEnd::kTest;
    }
    if (!ExecExpression()) Fail("an instruction that is no part of an expression");
  }
}

void FunctionDecompiler::LabelValueLeaves(std::vector<Leaf>& leaves,
                                          const std::unordered_map<std::int64_t, std::int64_t>& startOf,
                                          const ValueBounds& bounds) {
  const std::int64_t tail = bounds.tail;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    Leaf& l = leaves[i];
    if (l.jump < 0) continue;
    const Ins& in = code.at(l.jump);
    const std::int64_t t = in.target;
    // `c or 1` before more: the constant's test left no code, so c's jump
    // when true lands where its failure goes on too; the group is always
    // true, the left side of an `and`.
    if (t == l.jump + 1 && i + 1 < leaves.size() && OrOneTest(l.jump)) {
      l.label = kFalseLabel;
      l.cond = Not(Binary(BinOpr::OR, l.cond, Number("1")));
      l.alwaysTrue = true;
      continue;
    }
    if (CodeAnalysis::IsValueJump(in.op) && t == bounds.end) {
      l.label = in.op == Op::JMPONT ? kTrueLabel : kFalseLabel;
    } else if (tail >= 0 && t == tail) {
      l.label = kFalseLabel;
      l.boolean = in.op != Op::JMP;
    } else if (tail >= 0 && t == tail + 1) {
      l.label = kTrueLabel;
      l.boolean = in.op != Op::JMP;
    } else if (auto it = startOf.find(t); it != startOf.end() && it->second > static_cast<std::int64_t>(i)) {
      l.label = it->second;
    } else {
      Fail("a jump of an and/or value lands at " + std::to_string(t + 1));
    }
  }
  // Such a group never jumps, so where it would go is free: in an and
  // chain, `a and (b or 2) and c or d`, it goes where the chain's other
  // tests go when false, not to the value's false exit.
  const auto labels = [&] {
    std::vector<std::int64_t> out;
    for (const Leaf& l : leaves) out.push_back(l.jump < 0 ? kTrueLabel : l.label);
    return out;
  };
  if (ValidTest(labels())) return;
  std::vector<Leaf> chained = leaves;
  for (std::size_t i = 1; i < chained.size(); ++i)
    if (chained[i].alwaysTrue && chained[i - 1].label > static_cast<std::int64_t>(i) + 1)
      chained[i].label = chained[i - 1].label;
  std::swap(chained, leaves);
  if (ValidTest(labels())) return;
  std::swap(chained, leaves);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (!leaves[i].alwaysTrue) continue;
    for (auto m = static_cast<std::int64_t>(i) + 2; m < static_cast<std::int64_t>(leaves.size()); ++m) {
      leaves[i].label = m;
      if (ValidTest(labels())) return;
    }
    leaves[i].label = kFalseLabel;
  }
}

void FunctionDecompiler::EraseInValue(std::vector<Leaf>& leaves) {
  // A JMPF to the next instruction inside a value (not the first, which
  // ErasedConstantValue reads) is that of an operand before nil whose test
  // left no code: `a and (b and nil or c)`; so is nil's test there, `a or
  // (nil and nil) or c`.
  std::size_t at = 0;
  while (at + 1 < leaves.size()) {
    const Leaf& l = leaves[at];
    if (at > 0 && l.jump >= 0 && !l.alwaysTrue &&
        (code.at(l.jump).op == Op::JMPF || code.at(l.jump).op == Op::JMP) && code.at(l.jump).target == l.jump + 1)
      break;
    ++at;
  }
  if (at + 1 >= leaves.size()) return;
  std::vector<Leaf> with = leaves;
  for (Leaf& l : with)
    if (l.label < kTrueLabel && l.label > static_cast<std::int64_t>(at)) ++l.label;
  Leaf constant;
  constant.erased = true;
  constant.start = with[at + 1].start;
  with.insert(with.begin() + static_cast<std::ptrdiff_t>(at) + 1, constant);
  std::vector<std::int64_t> choices{kTrueLabel, kFalseLabel};
  for (auto m = static_cast<std::int64_t>(at) + 3; m < static_cast<std::int64_t>(with.size()); ++m) choices.push_back(m);
  for (const std::int64_t label : choices) {
    with[at + 1].label = label;
    std::vector<std::int64_t> labels;
    for (const Leaf& l : with) labels.push_back(l.jump < 0 && !l.erased ? kTrueLabel : l.label);
    if (ValidTest(labels)) {
      leaves = std::move(with);
      return;
    }
  }
}

Expr* FunctionDecompiler::SingleTailTest(Expr* operand, Op op, bool toTrue, Expr* value) {
  // One test of a plain value into the tail: `not x` or `x == nil` alone
  // would be a NOT; the jump it was is `x ~= nil` (JMPT), or
  // `not (x ~= nil)` (the not inverts that jump) where the test leads to nil.
  // So for x a `not`, whose `== nil` would be one more NOT.
  const bool notOperand = operand->kind == ExprKind::kUnary && operand->unOp == UnOpr::NOT;
  if ((op != Op::JMPT && op != Op::JMPF) || IsJumpingValue(*operand) || (IsBoolean(*operand) && !notOperand))
    return value;
  Expr* test = Binary(BinOpr::NE, operand, NewExpr(ExprKind::kNil));
  if ((op == Op::JMPF) != toTrue) return test;
  Expr* n = NewExpr(ExprKind::kUnary);
  n->unOp = UnOpr::NOT;
  n->operands = {test};
  return n;
}

void FunctionDecompiler::ValueExpression() {
  const std::int64_t first = pc_;
  const std::int64_t base = code.level(first + 1);
  const Scan whole = ClassifyJump(first);
  ValueBounds bounds;
  std::vector<Leaf> leaves;
  std::unordered_map<std::int64_t, std::int64_t> startOf;  // leaf index by where its operand starts
  Leaf leaf;
  leaf.jump = first;
  Expr* const firstOperand =
      static_cast<std::int64_t>(stack.size()) > nactive ? stack.back().e : nullptr;  // its test's value
  leaf.cond = LeafCondition(first);
  NoteValueJump(first, bounds);
  leaves.push_back(leaf);
  while (true) {
    const std::int64_t start = pc_;
    const OperandEnd stop = RunValueOperand(base, whole.end, bounds);
    if (stop == OperandEnd::kValue) {
      if (static_cast<std::int64_t>(stack.size()) != base + 1) Fail("an and/or value without its last operand");
      Leaf v;
      v.start = start;
      v.cond = PopValue();
      startOf[start] = static_cast<std::int64_t>(leaves.size());
      leaves.push_back(v);
    }
    if (stop != OperandEnd::kTest) break;
    Leaf next;
    next.jump = pc_;
    next.start = start;
    startOf[start] = static_cast<std::int64_t>(leaves.size());
    next.cond = LeafCondition(pc_);
    NoteValueJump(next.jump, bounds);
    leaves.push_back(next);
  }
  LabelValueLeaves(leaves, startOf, bounds);
  EraseInValue(leaves);
  Expr* value = BuildCondition(leaves);
  if (leaves.size() == 1 && leaves[0].boolean && firstOperand)
    value = SingleTailTest(firstOperand, code.at(first).op, leaves[0].label == kTrueLabel, value);
  if (pc_ != bounds.end) Fail("an and/or value ends in the wrong place");
  Push(value);
}

namespace {

// The two largest distinct labels among the leaves seen so far.
struct TopTwo {
  std::int64_t first = -1, second = -1;
  void Add(std::int64_t v) {
    if (v == first || v == second) return;
    if (v > first) {
      second = first;
      first = v;
    } else if (v > second) {
      second = v;
    }
  }
};

// The two largest labels of each prefix of `r` that leaves out its last leaf.
std::vector<TopTwo> PrefixTops(const std::vector<std::int64_t>& labels, const LeafRange& r) {
  std::vector<TopTwo> prefix;
  prefix.reserve(static_cast<std::size_t>(r.last - r.first + 1));
  TopTwo acc;
  for (std::int64_t k = r.first; k < r.last; ++k) {
    acc.Add(labels[static_cast<std::size_t>(k)]);
    prefix.push_back(acc);
  }
  return prefix;
}

// `r` read as `left and right` or `left or right`: `at` is the last leaf
// of the left operand, -1 when there is none.
struct Split {
  std::int64_t at = -1;
  bool isAnd = true;
};

// The widest left operand: every jump of first..k lands inside it, on
// k + 1, or on the range's false exit (and) or its true exit (or).
// `prefix` is that of a range that starts where `r` does and ends no earlier.
Split FindSplit(const std::vector<TopTwo>& prefix, const LeafRange& r) {
  for (std::int64_t k = r.last - 1; k >= r.first; --k) {
    const TopTwo& t = prefix[static_cast<std::size_t>(k - r.first)];
    if (t.first <= k + 1 || t.second > k + 1) continue;
    if (t.first == r.falseExit) return {k, true};
    if (t.first == r.trueExit) return {k, false};
  }
  return {};
}

// The right operand of `r` split at `s`: it leaves by the exits of `r`.
LeafRange RightOf(const LeafRange& r, const Split& s) { return {s.at + 1, r.last, r.trueExit, r.falseExit}; }

// The left operand: an and goes on to the right operand when true, an or
// when false.
LeafRange LeftOf(const LeafRange& r, const Split& s) {
  if (s.isAnd) return {r.first, s.at, s.at + 1, r.falseExit};
  return {r.first, s.at, r.trueExit, s.at + 1};
}

}  // namespace

bool FunctionDecompiler::FitsAndOr(const std::vector<std::int64_t>& labels, LeafRange r, int depth) {
  if (depth > kMaxConditionDepth) FailTooDeep("and/or groups nested too deeply");
  if (chunk.stack.Exhausted()) FailOutOfStack(depth);
  const std::vector<TopTwo> prefix = PrefixTops(labels, r);
  while (r.first < r.last) {
    const Split s = FindSplit(prefix, r);
    if (s.at < 0 || !FitsAndOr(labels, RightOf(r, s), depth + 1)) return false;
    r = LeftOf(r, s);
  }
  // One leaf: it jumps to one exit and falls through to the other.
  const std::int64_t label = labels[static_cast<std::size_t>(r.first)];
  return label == r.trueExit || label == r.falseExit;
}

namespace {

// The NOTs that a test's text leaves on its operand for the jump after it
// to take in: `x` none, `not x` and `x == nil` one; -1 for a comparison,
// whose operator takes in any number.
int PendingNots(const Expr& e) {
  if (e.kind == ExprKind::kBinary && IsComparison(e.binOp)) {
    // (`nil == nil` is a comparison: the two pushes of nil merge.)
    if (e.binOp == BinOpr::EQ && e.operands[1]->kind == ExprKind::kNil && e.operands[0]->kind != ExprKind::kNil)
      return 1 + std::max(PendingNots(*e.operands[0]), 0);
    return -1;
  }
  if (e.kind == ExprKind::kUnary && e.unOp == UnOpr::NOT) {
    const int inner = PendingNots(*e.operands[0]);
    return inner < 0 ? -1 : inner + 1;
  }
  return 0;
}

}  // namespace

std::int64_t FunctionDecompiler::BuildAndOr(const std::vector<std::int64_t>& labels, const std::vector<Leaf>& leaves,
                                            LeafRange r, int depth, std::vector<LogicNode>& nodes) {
  if (depth > kMaxConditionDepth) FailTooDeep("and/or groups nested too deeply");
  if (chunk.stack.Exhausted()) FailOutOfStack(depth);
  const std::vector<TopTwo> prefix = PrefixTops(labels, r);
  struct Part {
    bool isAnd;
    std::int64_t right;
  };
  std::vector<Part> spine;
  while (r.first < r.last) {
    const Split s = FindSplit(prefix, r);
    if (s.at < 0) Fail("the jumps of a test do not form an and/or expression");
    spine.push_back(Part{s.isAnd, BuildAndOr(labels, leaves, RightOf(r, s), depth + 1, nodes)});
    r = LeftOf(r, s);
  }
  // One leaf: it jumps to one exit and falls through to the other.
  const std::int64_t label = labels[static_cast<std::size_t>(r.first)];
  const Leaf& leaf = leaves[static_cast<std::size_t>(r.first)];
  LogicNode n;
  if (leaf.erased) {
    // nil's test is erased where it jumps when true, 1's where it jumps
    // when false; a NOT of a group on it would keep the test.
    if (label != r.trueExit && label != r.falseExit) Fail("a test jumps past its expression");
    const bool toTrue = label == r.trueExit;
    n.text[0] = toTrue ? NewExpr(ExprKind::kNil) : Number("1");
    n.text[1] = toTrue ? Number("1") : NewExpr(ExprKind::kNil);
    for (int p = 0; p < 2; ++p)
      for (int w = 0; w < 3; ++w) n.fits[p][w] = w == 0;
  } else {
    LeafNode(leaf, label, r, static_cast<std::size_t>(r.first) + 1 == leaves.size(), n);
  }
  nodes.push_back(n);
  std::int64_t at = static_cast<std::int64_t>(nodes.size()) - 1;
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    LogicNode g;
    g.isAnd = it->isAnd;
    g.left = at;
    g.right = it->right;
    g.values = nodes[static_cast<std::size_t>(at)].values || nodes[static_cast<std::size_t>(it->right)].values;
    nodes.push_back(g);
    at = static_cast<std::int64_t>(nodes.size()) - 1;
  }
  return at;
}

void FunctionDecompiler::LeafNode(const Leaf& leaf, std::int64_t label, const LeafRange& r, bool last,
                                  LogicNode& n) {
  const bool isValue = leaf.jump < 0;
  if (!isValue && label != r.trueExit && label != r.falseExit) Fail("a test jumps past its expression");
  Expr* e = isValue || label == r.trueExit ? leaf.cond : Not(leaf.cond);
  if (leaf.boolean && leaf.jump >= 0 && last) e = LastTailTest(leaf, label == r.trueExit, e);
  // (Not nil: `nil ~= nil` makes one PUSHNIL of both; the NOT that nil's
  // test keeps is one of a group, `not (not nil or g)`.)
  const bool nilTest = !isValue && leaf.jump > 0 && code.at(leaf.jump - 1).op == Op::PUSHNIL &&
                       code.at(leaf.jump - 1).u == 1 && e->kind == ExprKind::kNil;
  if (leaf.boolean && !IsBoolean(*e) && !nilTest) e = Binary(BinOpr::NE, e, NewExpr(ExprKind::kNil));
  n.text[0] = e;
  n.text[1] = Not(e);
  // A `not x` that ends a value is 1 or nil like the tests, and a group's
  // NOT on it is one of its own. The last test into the tail makes its
  // jump itself: a comparison, in any form.
  const bool notValue = isValue && e->kind == ExprKind::kUnary && e->unOp == UnOpr::NOT;
  const bool lastTest = leaf.boolean && last && !isValue;
  // A value leaves through it, or its text is made for its place: it
  // stays as it is, outside any `not (...)`.
  n.values = (isValue && !notValue) || (!isValue && CodeAnalysis::IsValueJump(code.at(leaf.jump).op)) ||
             leaf.alwaysTrue;
  for (int p = 0; p < 2; ++p)
    for (int w = 0; w < 3; ++w) {
      if (notValue)
        n.fits[p][w] = PendingNots(*n.text[p]) + w == PendingNots(*e);
      else if (lastTest)
        n.fits[p][w] = (p == 0 && w == 0) || PendingNots(*n.text[p]) < 0;
      else
        n.fits[p][w] = n.values ? p == 0 && w == 0 : LeafFits(leaf, n.text, p, w);
    }
  // A number whose JMPF survived came from `not c` or from `c ~= nil`
  // whose JMPT was inverted; where no NOT gives it back, the comparison
  // does (it costs the stack slot of its nil).
  if (!isValue && code.at(leaf.jump).op == Op::JMPF && leaf.jump > 0 && code.at(leaf.jump - 1).op == Op::PUSHINT)
    for (int p = 0; p < 2; ++p)
      if (n.text[p]->kind == ExprKind::kNumber) n.compared = p;
}

bool FunctionDecompiler::LeafFits(const Leaf& leaf, Expr* const text[2], int p, int groupNots) const {
  const Op op = code.at(leaf.jump).op;
  const Op before = leaf.jump > 0 ? code.at(leaf.jump - 1).op : Op::END;
  // A constant's test without a NOT on it is erased or becomes a JMP: the
  // NOT this jump replaced must be there. Only a number's jump when true
  // is kept without one (`1 or x`). nil's test is a JMP only without one.
  const bool constant = (before == Op::PUSHNIL && (op == Op::JMPT || op == Op::JMPF)) ||
                        (before == Op::PUSHINT && op == Op::JMPF);
  if (p == 0 && groupNots == 0 && !constant && op != Op::JMP) return true;
  const int own = PendingNots(*text[p]);
  if (own < 0) return true;
  const int n = own + groupNots;
  if (op == Op::JMP) return n == 0;
  if (constant) return n == 1;
  // Any other operand, where no NOT of its own shows in the code: the
  // jump takes in one NOT at most.
  const Expr* atom = text[0];
  if (atom->kind == ExprKind::kUnary && atom->unOp == UnOpr::NOT) atom = atom->operands[0];
  else if (atom->kind == ExprKind::kBinary && atom->binOp == BinOpr::EQ) atom = atom->operands[0];
  return PendingNots(*atom) == 0 && n <= 1;
}

Expr* FunctionDecompiler::WriteAndOr(const std::vector<LogicNode>& nodes, std::int64_t top, int p, int w,
                                     bool ignore, int depth) {
  if (depth > kMaxConditionDepth) FailTooDeep("and/or groups nested too deeply");
  if (chunk.stack.Exhausted()) FailOutOfStack(depth);
  // Down the left operands, each with the polarity and the NOTs of the
  // groups it ends that its parent gives it; then up again.
  struct Step {
    std::int64_t node;
    int p, w, wrap;
  };
  std::vector<Step> spine;
  std::int64_t at = top;
  while (true) {
    const LogicNode& n = nodes[static_cast<std::size_t>(at)];
    if (n.left < 0) break;
    const int wrap = ignore ? 0 : n.wrap[p][w];
    spine.push_back(Step{at, p, w, wrap});
    p ^= wrap;
    w = 0;
    at = n.left;
  }
  const LogicNode& leaf = nodes[static_cast<std::size_t>(at)];
  Expr* e = leaf.text[ignore ? 0 : p];
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    const LogicNode& n = nodes[static_cast<std::size_t>(it->node)];
    const int inner = it->p ^ it->wrap;
    Expr* right = WriteAndOr(nodes, n.right, inner, std::min(it->w + it->wrap, 2), ignore, depth + 1);
    // `not (a or b)` is written `not a and not b`.
    e = Binary(n.isAnd != (inner == 1) ? BinOpr::AND : BinOpr::OR, e, right);
    if (it->wrap) {
      Expr* g = NewExpr(ExprKind::kUnary);
      g->unOp = UnOpr::NOT;
      g->operands = {e};
      e = g;
    }
  }
  return e;
}

Expr* FunctionDecompiler::LastTailTest(const Leaf& leaf, bool toTrue, Expr* e) {
  // The last test, of a plain value, into the tail: `not x` there would
  // be a NOT, the jump is `x ~= nil`, or `not (x ~= nil)` where it leads
  // to nil. (Before other tests, `not x` becomes the jump itself.)
  const Op o = code.at(leaf.jump).op;
  Expr* v = o == Op::JMPT ? leaf.cond : nullptr;
  if (o == Op::JMPF && leaf.cond->kind == ExprKind::kUnary && leaf.cond->unOp == UnOpr::NOT)
    v = leaf.cond->operands[0];
  // The test already written `x == nil` (JMPF) or `x ~= nil` (JMPT).
  const BinOpr made = o == Op::JMPF ? BinOpr::EQ : BinOpr::NE;
  if (leaf.cond->kind == ExprKind::kBinary && leaf.cond->binOp == made &&
      leaf.cond->operands[1]->kind == ExprKind::kNil)
    v = leaf.cond->operands[0];
  // nil's push would merge with that of the nil compared with. (A
  // number's test is not erased here: `~= nil` makes the jump itself.)
  if (!v || IsBoolean(*v) || IsJumpingValue(*v) || v->kind == ExprKind::kNil) return e;
  Expr* test = Binary(BinOpr::NE, v, NewExpr(ExprKind::kNil));
  if ((o == Op::JMPT) == toTrue) return test;
  Expr* n = NewExpr(ExprKind::kUnary);
  n->unOp = UnOpr::NOT;
  n->operands = {test};
  return n;
}

Expr* FunctionDecompiler::BuildCondition(std::vector<Leaf>& leaves, bool* fits) {
  if (leaves.empty()) Fail("a test without jumps");
  std::vector<std::int64_t> labels;
  for (const Leaf& l : leaves) labels.push_back(l.jump < 0 && !l.erased ? kTrueLabel : l.label);
  std::vector<LogicNode> nodes;
  const std::int64_t top =
      BuildAndOr(labels, leaves, {0, static_cast<std::int64_t>(leaves.size()) - 1, kTrueLabel, kFalseLabel}, 0, nodes);
  // The fewest `not`s, on leaves or around groups as `not (...)`, that let
  // every leaf's text give its jump back: a constant's test only keeps its jump with a NOT on it,
  // nil's JMP only without one. Children come before their parents.
  constexpr int kNever = 1 << 29;
  ComputeCosts(nodes, kNever);
  if (nodes[static_cast<std::size_t>(top)].cost[0][0] >= kNever &&
      std::any_of(nodes.begin(), nodes.end(), [](const LogicNode& n) { return n.compared >= 0; })) {
    for (LogicNode& n : nodes) {
      if (n.compared < 0) continue;
      Expr*& bare = n.text[n.compared];
      bare = Binary(BinOpr::NE, bare, NewExpr(ExprKind::kNil));
      n.text[1 - n.compared] = Not(bare);
      for (auto& row : n.fits)
        for (bool& fit : row) fit = true;
    }
    ComputeCosts(nodes, kNever);
  }
  const bool unfit = nodes[static_cast<std::size_t>(top)].cost[0][0] >= kNever;
  if (fits) *fits = !unfit;
  return WriteAndOr(nodes, top, 0, 0, unfit, 0);
}

void FunctionDecompiler::ComputeCosts(std::vector<LogicNode>& nodes, int kNever) {
  for (LogicNode& n : nodes) {
    for (int p = 0; p < 2; ++p)
      for (int w = 0; w < 3; ++w) {
        if (n.left < 0) {
          // A leaf written `not x` counts like a group's `not (...)`: of
          // `not a or not b` and `not (a and b)`, people write the second.
          const Expr& t = *n.text[p];
          n.cost[p][w] = !n.fits[p][w] ? kNever : t.kind == ExprKind::kUnary && t.unOp == UnOpr::NOT ? 1 : 0;
          continue;
        }
        const LogicNode& l = nodes[static_cast<std::size_t>(n.left)];
        const LogicNode& r = nodes[static_cast<std::size_t>(n.right)];
        n.cost[p][w] = std::min(l.cost[p][0] + r.cost[p][w], kNever);
        n.wrap[p][w] = 0;
        if (n.values) continue;
        const int wrapped = 1 + l.cost[1 - p][0] + r.cost[1 - p][std::min(w + 1, 2)];
        if (wrapped < n.cost[p][w]) {
          n.cost[p][w] = wrapped;
          n.wrap[p][w] = 1;
        }
      }
  }
}

bool FunctionDecompiler::ValidTest(const std::vector<std::int64_t>& labels) {
  if (labels.empty()) return false;
  return FitsAndOr(labels, {0, static_cast<std::int64_t>(labels.size()) - 1, kTrueLabel, kFalseLabel}, 0);
}

}  // namespace tavik
