// Facts about one prototype's code that every phase of the recovery reads:
// the decoded instructions, the compiler's stack level before each of them,
// and where jumps land.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chunk/opcodes.h"
#include "chunk/prototype.h"

namespace tavik {

/// One decoded instruction; 32-bit fields keep a long function's table small.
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

  std::int64_t size() const { return static_cast<std::int64_t>(ins_.size()); }
  const Ins& at(std::int64_t pc) const { return ins_[static_cast<std::size_t>(pc)]; }
  /// The compiler's stack level before instruction `pc` (0 <= pc <= size()).
  std::int64_t level(std::int64_t pc) const { return level_[static_cast<std::size_t>(pc)]; }
  /// Instruction positions that jump backwards to `pc`, in increasing order.
  std::span<const std::int32_t> backJumpsTo(std::int64_t pc) const;
  /// Number of jumps of any kind that land on `pc`.
  std::int64_t jumpsTo(std::int64_t pc) const { return jumpsTo_[static_cast<std::size_t>(pc)]; }
  /// The FORLOOP or LFORLOOP that goes back to `bodyStart`, or -1.
  std::int64_t loopEndOf(std::int64_t bodyStart) const;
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
  void Analyse(const clsTF& f);

  std::string error_;
  std::int64_t parameters_ = 0;
  std::int64_t errorPc_ = 0;
  std::vector<Ins> ins_;
  std::vector<std::int32_t> level_;
  std::vector<std::int32_t> jumpsTo_;
  std::vector<std::int32_t> backStart_;  ///< backJumps_[backStart_[pc] .. backStart_[pc + 1]) jump back to pc
  std::vector<std::int32_t> backJumps_;
  std::vector<std::int32_t> loopEnd_;
  std::vector<std::int32_t> lines_;
};

}  // namespace tavik
