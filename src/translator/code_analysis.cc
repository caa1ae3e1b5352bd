#include "translator/code_analysis.h"

#include <algorithm>
#include <climits>

#include "chunk/instruction.h"
#include "translator/translator.h"

namespace tavik {
namespace {

// The stack level after `in`, given the level before it, as the compiler
// counts it: one linear count through the code, which is why a jump's
// fall-through and its target see the same level (JMPONx aside).
std::int64_t LevelAfter(const Ins& in, std::int64_t level) {
  switch (in.op) {
    case Op::RETURN:
      return in.u;
    case Op::CALL:
      return in.a + (in.b == kMultRet ? 1 : in.b);
    case Op::TAILCALL:
      return in.b;
    default:
      return level + StackDelta(in.op, in.u, in.b);
  }
}

// The compiler's stack holds at most 250 values; anything far beyond is no
// compiler's output, and refusing it keeps every count small.
constexpr std::int64_t kMaxLevel = 1024;

}  // namespace

CodeAnalysis::CodeAnalysis(const clsTF& f) : code_(&f.code) {
  if (f.numparams >= 0 && f.numparams <= kMaxLevel) parameters_ = f.numparams;
  try {
    Analyse(f);
  } catch (const TranslateError& e) {
    // Nothing of the code is read: the function is shown as a listing.
    error_ = e.what();
    size_ = 0;
    level_.assign(1, 0);
    marks_.assign(1, 0);
    loopEnd_.clear();
    backStart_.clear();
    backJumps_.clear();
    reach_.clear();
    reachTree_.clear();
  }
}

void CodeAnalysis::Analyse(const clsTF& f) {
  const std::size_t n = f.code.size();
  // Each entry is the pc where the next source line begins, after a
  // negative entry that counts the lines skipped before it, however many.
  // An entry before one already passed takes effect where that one did.
  std::int64_t line = 0;
  std::int64_t skipped = 0;
  std::size_t next = 0;
  lines_.push_back({0, 0});
  for (const clsOP& entry : f.lines) {
    if (entry.lOP < 0) {
      skipped = std::min<std::int64_t>(skipped - std::max<std::int64_t>(entry.lOP, -INT32_MAX), INT32_MAX);
      continue;
    }
    next = std::max(next, static_cast<std::size_t>(std::min<std::int64_t>(entry.lOP, static_cast<std::int64_t>(n))));
    line = std::min<std::int64_t>(line + 1 + skipped, INT32_MAX);
    skipped = 0;
    if (lines_.back().pc == static_cast<std::int32_t>(next)) lines_.pop_back();
    lines_.push_back({static_cast<std::int32_t>(next), static_cast<std::int32_t>(line)});
  }
  for (std::size_t pc = 0; pc < n; ++pc) {
    const std::int64_t word = f.code[pc].lOP;
    const int opcode = OpcodeOf(word);
    if (opcode >= kNumOpcodes) {
      errorPc_ = static_cast<std::int64_t>(pc);
      throw TranslateError("unknown opcode " + std::to_string(opcode));
    }
    if (IsJumpOpcode(opcode) && static_cast<Op>(opcode) != Op::PUSHNILJMP) {
      const std::int64_t target = static_cast<std::int64_t>(pc) + 1 + SOf(word);
      if (target < 0 || target > static_cast<std::int64_t>(n)) {
        errorPc_ = static_cast<std::int64_t>(pc);
        throw TranslateError("jump outside the code");
      }
    }
  }
  if (n > static_cast<std::size_t>(INT32_MAX / 2)) throw TranslateError("too many instructions");
  if (f.numparams < 0 || f.numparams > kMaxLevel) throw TranslateError("too many parameters");
  size_ = static_cast<std::int64_t>(n);
  level_.assign(n + 1, 0);
  std::int64_t level = f.numparams + (f.is_vararg ? 1 : 0);
  for (std::size_t pc = 0; pc < n; ++pc) {
    level_[pc] = static_cast<std::int16_t>(level);
    level = LevelAfter(at(static_cast<std::int64_t>(pc)), level);
    if (level < 0 || level > kMaxLevel)
      throw TranslateError("stack level out of range after instruction " + std::to_string(pc + 1));
  }
  level_[n] = static_cast<std::int16_t>(level);

  // Jumps that close a loop: FORPREP threaded past its loop (even backwards
  // to an enclosing while) closes none of its own.
  auto closesBackwards = [](const Ins& in, std::size_t pc) {
    return in.target >= 0 && in.target <= static_cast<std::int64_t>(pc) && in.op != Op::FORLOOP &&
           in.op != Op::LFORLOOP && in.op != Op::FORPREP && in.op != Op::LFORPREP;
  };
  marks_.assign(n + 1, 0);
  std::vector<At> back;  // target, jump
  for (std::size_t pc = 0; pc < n; ++pc) {
    const Ins in = at(static_cast<std::int64_t>(pc));
    if (in.target < 0) continue;
    const auto t = static_cast<std::size_t>(in.target);
    marks_[t] |= kJumpedTo;
    // A value's jumps to its end (JMPONT, JMPONF, the JMP over its tail)
    // land there whatever comes next.
    const bool valueEnd = CodeAnalysis::IsValueJump(in.op) ||
                          (in.op == Op::JMP && t >= 2 && at(static_cast<std::int64_t>(t) - 1).op == Op::PUSHINT &&
                           at(static_cast<std::int64_t>(t) - 2).op == Op::PUSHNILJMP);
    if (in.target > static_cast<std::int64_t>(pc) && !valueEnd) marks_[t] |= kForwardTarget;
    if (in.target > static_cast<std::int64_t>(pc) + 1 && !valueEnd) marks_[t] |= kFarTarget;
    if (in.op == Op::FORLOOP || in.op == Op::LFORLOOP) {
      marks_[t] |= kLoopBody;
      loopEnd_.push_back({in.target, static_cast<std::int32_t>(pc)});
    }
    if (closesBackwards(in, pc)) {
      marks_[t] |= kBackTarget;
      back.push_back({in.target, static_cast<std::int32_t>(pc)});
    }
  }
  // Of several loops back to one start, the last counts.
  auto byPlace = [](const At& x, const At& y) { return x.pc < y.pc || (x.pc == y.pc && x.value < y.value); };
  std::sort(loopEnd_.begin(), loopEnd_.end(), byPlace);
  std::sort(back.begin(), back.end(), byPlace);
  backJumps_.reserve(back.size());
  for (const At& b : back) {
    if (backStart_.empty() || backStart_.back().pc != b.pc)
      backStart_.push_back({b.pc, static_cast<std::int32_t>(backJumps_.size())});
    backJumps_.push_back(b.value);
  }
  FindReaches();
}

void CodeAnalysis::FindReaches() {
  reach_.clear();
  for (const At& e : loopEnd_) {
    const std::int64_t prep = static_cast<std::int64_t>(e.pc) - 1;
    if (prep < 0) continue;
    const Op op = at(prep).op;
    if (op == Op::FORPREP || op == Op::LFORPREP) {
      reach_.push_back({static_cast<std::int32_t>(prep), e.value});
      // Its exit lands after the FORLOOP, unless a JMP there took it along.
      const std::int64_t after = static_cast<std::int64_t>(e.value) + 1;
      if (after < size() && at(prep).target != after && at(after).op == Op::JMP && at(after).target == at(prep).target)
        marks_[static_cast<std::size_t>(after)] |= kThreadsExit;
    }
  }
  for (std::size_t i = 0; i < backStart_.size(); ++i) {
    const std::size_t end = i + 1 < backStart_.size() ? static_cast<std::size_t>(backStart_[i + 1].value) : backJumps_.size();
    const std::int32_t last = backJumps_[end - 1];
    const bool jmp = at(last).op == Op::JMP;
    if (jmp) reach_.push_back({backStart_[i].pc, last});
    // A while or repeat loop's exit lands after its jump back, unless a
    // JMP there took it along: the first jump out of the loop in its test
    // (at the head of a while, before the end of a repeat) shows it.
    const std::int64_t after = static_cast<std::int64_t>(last) + 1;
    if (after >= size() || at(after).op != Op::JMP || at(after).target <= after) continue;
    const std::int64_t head = backStart_[i].pc;
    for (std::int64_t k = 0; k < last - head; ++k) {
      const std::int64_t x = jmp ? head + k : last - 1 - k;
      if (!IsConditional(at(x).op) || at(x).target <= last) continue;
      if (at(x).target == at(after).target) marks_[static_cast<std::size_t>(after)] |= kThreadsExit;
      break;
    }
  }
  std::sort(reach_.begin(), reach_.end(), [](const At& x, const At& y) { return x.pc < y.pc; });
  const std::size_t n = reach_.size();
  reachTree_.assign(2 * n, -1);
  for (std::size_t i = 0; i < n; ++i) reachTree_[n + i] = reach_[i].value;
  for (std::size_t i = n; i-- > 1;) reachTree_[i] = std::max(reachTree_[2 * i], reachTree_[2 * i + 1]);
}

std::int64_t CodeAnalysis::furthestReach(std::int64_t head, std::int64_t q) const {
  auto firstAfter = [&](std::int64_t pc) {
    return static_cast<std::size_t>(
        std::upper_bound(reach_.begin(), reach_.end(), pc, [](std::int64_t p, const At& e) { return p < e.pc; }) -
        reach_.begin());
  };
  const std::size_t n = reach_.size();
  std::int64_t best = -1;
  for (std::size_t l = firstAfter(head) + n, r = firstAfter(q) + n; l < r; l /= 2, r /= 2) {
    if (l & 1) best = std::max<std::int64_t>(best, reachTree_[l++]);
    if (r & 1) best = std::max<std::int64_t>(best, reachTree_[--r]);
  }
  return best;
}

namespace {

// The last entry of a table sorted by position at or before `pc`, or null.
template <typename Table>
auto LastAtOrBefore(const Table& table, std::int64_t pc) -> decltype(table.data()) {
  auto it = std::upper_bound(table.begin(), table.end(), pc, [](std::int64_t p, const auto& e) { return p < e.pc; });
  return it == table.begin() ? nullptr : &*(it - 1);
}

}  // namespace

std::span<const std::int32_t> CodeAnalysis::backJumpsTo(std::int64_t pc) const {
  if ((marks_[static_cast<std::size_t>(pc)] & kBackTarget) == 0) return {};
  const At* start = LastAtOrBefore(backStart_, pc);
  const auto first = static_cast<std::size_t>(start->value);
  const std::size_t last = start + 1 == backStart_.data() + backStart_.size()
                               ? backJumps_.size()
                               : static_cast<std::size_t>((start + 1)->value);
  return {backJumps_.data() + first, last - first};
}

std::int64_t CodeAnalysis::loopEndOf(std::int64_t bodyStart) const {
  if (bodyStart < 0 || bodyStart > size()) return -1;
  if ((marks_[static_cast<std::size_t>(bodyStart)] & kLoopBody) == 0) return -1;
  return LastAtOrBefore(loopEnd_, bodyStart)->value;
}

std::int64_t CodeAnalysis::Resolve(std::int64_t pc) const {
  // A chain of JMPs is at most as long as the code; a cycle stops it.
  for (std::int64_t steps = 0; pc >= 0 && pc < size() && at(pc).op == Op::JMP && steps < size(); ++steps) {
    if (at(pc).target == pc) break;
    pc = at(pc).target;
  }
  return pc;
}

std::int64_t CodeAnalysis::line(std::int64_t pc) const {
  if (pc < 0 || pc >= static_cast<std::int64_t>(code_->size())) return 0;
  return LastAtOrBefore(lines_, pc)->value;
}

bool CodeAnalysis::IsTailLabel(std::int64_t t, std::int64_t& end) const {
  if (t < 0 || t >= size()) return false;
  if (at(t).op == Op::PUSHNILJMP && t + 1 < size() && at(t + 1).op == Op::PUSHINT) {
    end = t + 2;
    return true;
  }
  if (t >= 1 && at(t - 1).op == Op::PUSHNILJMP && at(t).op == Op::PUSHINT) {
    end = t + 1;
    return true;
  }
  return false;
}

}  // namespace tavik
