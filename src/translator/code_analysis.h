// Facts about one prototype's code that every phase of the recovery reads:
// the decoded instructions, the compiler's stack level before each of them,
// and where jumps land.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chunk/instruction.h"
#include "chunk/opcodes.h"
#include "chunk/prototype.h"

namespace tavik {

/// One decoded instruction, made from its word when asked for.
struct Ins {
  Op op = Op::END;
  std::int32_t a = 0, b = 0, u = 0, s = 0;
  std::int32_t target = -1;  ///< 0-based landing position of a jump, else -1
};

class CodeAnalysis {
 public:
  /// Decodes `f`. When the code cannot be a compiler's output (an unknown
  /// opcode, a jump outside the code), `error()` says why and the code is empty.
  explicit CodeAnalysis(const clsTF& f);

  const std::string& error() const { return error_; }
  /// The instruction the error is about (0-based).
  std::int64_t errorPc() const { return errorPc_; }
  /// The function's fixed parameters: the chunk's count, or none when no
  /// stack could hold that many (the error then says so).
  std::int64_t parameters() const { return parameters_; }

  std::int64_t size() const { return size_; }
  /// Instruction `pc` (0 <= pc < size()), decoded.
  Ins at(std::int64_t pc) const { return Decode(pc, (*code_)[static_cast<std::size_t>(pc)].lOP); }
  /// The compiler's stack level before instruction `pc` (0 <= pc <= size()).
  std::int64_t level(std::int64_t pc) const { return level_[static_cast<std::size_t>(pc)]; }
  /// Instruction positions that jump backwards to `pc`, in increasing order.
  std::span<const std::int32_t> backJumpsTo(std::int64_t pc) const;
  /// Whether any jump lands on `pc`.
  bool jumpsTo(std::int64_t pc) const { return (marks_[static_cast<std::size_t>(pc)] & kJumpedTo) != 0; }
  /// Whether a jump from before `pc` lands on it, other than one of a
  /// value to its end.
  bool forwardJumpsTo(std::int64_t pc) const { return (marks_[static_cast<std::size_t>(pc)] & kForwardTarget) != 0; }
  /// The same, for a jump that skips code on its way (not one to the
  /// instruction after it).
  bool farJumpsTo(std::int64_t pc) const { return (marks_[static_cast<std::size_t>(pc)] & kFarTarget) != 0; }
  /// Whether the JMP at `pc` took along the exit of a for, while or
  /// repeat loop that ends right before it: a break or an escape, never
  /// nil's test.
  bool threadsLoopExit(std::int64_t pc) const { return (marks_[static_cast<std::size_t>(pc)] & kThreadsExit) != 0; }
  /// The FORLOOP or LFORLOOP that goes back to `bodyStart`, or -1.
  std::int64_t loopEndOf(std::int64_t bodyStart) const;
  /// How far the loops that start in (head, q] reach: the FORLOOP of a for
  /// loop whose FORPREP is there, or the last jump back to a place there
  /// when that jump is a JMP; -1 when there is none.
  std::int64_t furthestReach(std::int64_t head, std::int64_t q) const;
  /// Where a jump to `pc` ends up after unconditional JMPs that follow it.
  std::int64_t Resolve(std::int64_t pc) const;
  /// Source line of instruction `pc`, 0 without line information.
  std::int64_t line(std::int64_t pc) const;

  static bool IsConditional(Op op) {
    return op >= Op::JMPNE && op <= Op::JMPONF;
  }
  static bool IsCompare(Op op) { return op >= Op::JMPNE && op <= Op::JMPGE; }
  static bool IsValueJump(Op op) { return op == Op::JMPONT || op == Op::JMPONF; }
  /// A jump to `t` that lands in the tail that turns jumps into a value
  /// (PUSHNILJMP, PUSHINT 1); `end` receives the position after the tail.
  bool IsTailLabel(std::int64_t t, std::int64_t& end) const;

 private:
  // What marks_ says of a position.
  static constexpr std::uint8_t kJumpedTo = 1;   ///< a jump lands on it
  static constexpr std::uint8_t kLoopBody = 2;   ///< a FORLOOP or LFORLOOP goes back to it
  static constexpr std::uint8_t kBackTarget = 4;  ///< a jump that closes a loop goes back to it
  static constexpr std::uint8_t kForwardTarget = 8;  ///< a jump from before, not a value's, lands on it
  static constexpr std::uint8_t kThreadsExit = 16;   ///< a for loop's exit was threaded through it
  static constexpr std::uint8_t kFarTarget = 32;  ///< as kForwardTarget, from a jump that skips code

  /// A position and what belongs to it, in tables sorted by position.
  struct At {
    std::int32_t pc;
    std::int32_t value;
  };

  static Ins Decode(std::int64_t pc, std::int64_t word) {
    Ins in;
    const int opcode = OpcodeOf(word);
    in.op = static_cast<Op>(opcode);
    // Every field of a 32-bit word fits 32 bits.
    in.u = static_cast<std::int32_t>(UOf(word));
    in.s = static_cast<std::int32_t>(SOf(word));
    in.a = static_cast<std::int32_t>(AOf(word));
    in.b = static_cast<std::int32_t>(BOf(word));
    if (IsJumpOpcode(opcode) && in.op != Op::PUSHNILJMP) in.target = static_cast<std::int32_t>(pc + 1 + in.s);
    return in;
  }
  void Analyse(const clsTF& f);
  void FindReaches();

  std::string error_;
  std::int64_t parameters_ = 0;
  std::int64_t errorPc_ = 0;
  // A function can hold millions of instructions, so only a few bytes are
  // kept for each; the rest is decoded from the code or kept for the
  // positions that have it.
  const std::vector<clsOP>* code_ = nullptr;
  std::int64_t size_ = 0;
  std::vector<std::int16_t> level_;  ///< at most kMaxLevel
  std::vector<std::uint8_t> marks_;
  std::vector<At> loopEnd_;    ///< a loop's body start and its FORLOOP
  std::vector<At> backStart_;  ///< a target and where its jumps begin in backJumps_
  std::vector<std::int32_t> backJumps_;  ///< by target, then position
  std::vector<At> lines_;      ///< from each position on, the line, until the next entry
  // Loop starts and how far they reach, with the largest reach of each
  // range of them in a segment tree, so that asking about the loops inside
  // a loop costs no scan of its body (nested loops would make it quadratic).
  std::vector<At> reach_;
  std::vector<std::int32_t> reachTree_;
};

}  // namespace tavik
