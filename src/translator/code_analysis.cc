#include "translator/code_analysis.h"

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

CodeAnalysis::CodeAnalysis(const clsTF& f) {
  if (f.numparams >= 0 && f.numparams <= kMaxLevel) parameters_ = f.numparams;
  try {
    Analyse(f);
  } catch (const TranslateError& e) {
    // Nothing of the code is read: the function is shown as a listing.
    error_ = e.what();
    ins_.clear();
    level_.assign(1, 0);
    jumpsTo_.assign(1, 0);
    loopEnd_.assign(1, -1);
    backStart_.assign(2, 0);
    backJumps_.clear();
  }
}

void CodeAnalysis::Analyse(const clsTF& f) {
  const std::size_t n = f.code.size();
  lines_.assign(n, 0);
  // Each entry is the pc where the next source line begins, after a
  // negative entry that counts the lines skipped before it, however many.
  std::int64_t line = 0;
  std::int64_t skipped = 0;
  std::size_t next = 0;
  for (const clsOP& entry : f.lines) {
    if (entry.lOP < 0) {
      skipped = std::min<std::int64_t>(skipped - std::max<std::int64_t>(entry.lOP, -INT32_MAX), INT32_MAX);
      continue;
    }
    const auto start = static_cast<std::size_t>(std::min<std::int64_t>(entry.lOP, static_cast<std::int64_t>(n)));
    for (; next < start; ++next) lines_[next] = static_cast<std::int32_t>(line);
    line = std::min<std::int64_t>(line + 1 + skipped, INT32_MAX);
    skipped = 0;
  }
  if (!f.lines.empty())
    for (; next < n; ++next) lines_[next] = static_cast<std::int32_t>(line);
  ins_.resize(n);
  for (std::size_t pc = 0; pc < n; ++pc) {
    const std::int64_t word = f.code[pc].lOP;
    const int opcode = OpcodeOf(word);
    if (opcode >= kNumOpcodes) {
      errorPc_ = static_cast<std::int64_t>(pc);
      throw TranslateError("unknown opcode " + std::to_string(opcode));
    }
    Ins& in = ins_[pc];
    in.op = static_cast<Op>(opcode);
    // Every field of a 32-bit word fits 32 bits.
    in.u = static_cast<std::int32_t>(UOf(word));
    in.s = static_cast<std::int32_t>(SOf(word));
    in.a = static_cast<std::int32_t>(AOf(word));
    in.b = static_cast<std::int32_t>(BOf(word));
    if (IsJumpOpcode(opcode) && in.op != Op::PUSHNILJMP) {
      const std::int64_t target = static_cast<std::int64_t>(pc) + 1 + in.s;
      if (target < 0 || target > static_cast<std::int64_t>(n)) {
        errorPc_ = static_cast<std::int64_t>(pc);
        throw TranslateError("jump outside the code");
      }
      in.target = static_cast<std::int32_t>(target);
    }
  }
  if (n > static_cast<std::size_t>(INT32_MAX / 2)) throw TranslateError("too many instructions");
  if (f.numparams < 0 || f.numparams > kMaxLevel) throw TranslateError("too many parameters");
  level_.assign(n + 1, 0);
  std::int64_t level = f.numparams + (f.is_vararg ? 1 : 0);
  for (std::size_t pc = 0; pc < n; ++pc) {
    level_[pc] = static_cast<std::int32_t>(level);
    level = LevelAfter(ins_[pc], level);
    if (level < 0 || level > kMaxLevel)
      throw TranslateError("stack level out of range after instruction " + std::to_string(pc + 1));
  }
  level_[n] = static_cast<std::int32_t>(level);

  // Jumps that close a loop: FORPREP threaded past its loop (even backwards
  // to an enclosing while) closes none of its own.
  auto closesBackwards = [&](std::size_t pc) {
    const Ins& in = ins_[pc];
    return in.target >= 0 && in.target <= static_cast<std::int64_t>(pc) && in.op != Op::FORLOOP &&
           in.op != Op::LFORLOOP && in.op != Op::FORPREP && in.op != Op::LFORPREP;
  };
  jumpsTo_.assign(n + 1, 0);
  loopEnd_.assign(n + 1, -1);
  backStart_.assign(n + 2, 0);
  for (std::size_t pc = 0; pc < n; ++pc) {
    const Ins& in = ins_[pc];
    if (in.target < 0) continue;
    const auto t = static_cast<std::size_t>(in.target);
    ++jumpsTo_[t];
    if (in.op == Op::FORLOOP || in.op == Op::LFORLOOP) loopEnd_[t] = static_cast<std::int32_t>(pc);
    if (closesBackwards(pc)) ++backStart_[t + 1];
  }
  for (std::size_t i = 1; i < backStart_.size(); ++i) backStart_[i] += backStart_[i - 1];
  backJumps_.assign(static_cast<std::size_t>(backStart_.back()), 0);
  std::vector<std::int32_t> fill(backStart_.begin(), backStart_.end() - 1);
  for (std::size_t pc = 0; pc < n; ++pc)
    if (closesBackwards(pc))
      backJumps_[static_cast<std::size_t>(fill[static_cast<std::size_t>(ins_[pc].target)]++)] =
          static_cast<std::int32_t>(pc);
}

std::span<const std::int32_t> CodeAnalysis::backJumpsTo(std::int64_t pc) const {
  const auto first = static_cast<std::size_t>(backStart_[static_cast<std::size_t>(pc)]);
  const auto last = static_cast<std::size_t>(backStart_[static_cast<std::size_t>(pc) + 1]);
  return {backJumps_.data() + first, last - first};
}

std::int64_t CodeAnalysis::loopEndOf(std::int64_t bodyStart) const {
  if (bodyStart < 0 || bodyStart > size()) return -1;
  return loopEnd_[static_cast<std::size_t>(bodyStart)];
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
  if (pc < 0 || pc >= static_cast<std::int64_t>(lines_.size())) return 0;
  return lines_[static_cast<std::size_t>(pc)];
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
