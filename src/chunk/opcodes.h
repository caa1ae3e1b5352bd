// The Lua 4.0 opcode table: one row per opcode, read by the translator's
// dispatch and code analysis, the debug listing and the compiler.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik {

enum class Op : int {
  END = 0, RETURN, CALL, TAILCALL, PUSHNIL, POP, PUSHINT, PUSHSTRING, PUSHNUM, PUSHNEGNUM,
  PUSHUPVALUE, GETLOCAL, GETGLOBAL, GETTABLE, GETDOTTED, GETINDEXED, PUSHSELF, CREATETABLE,
  SETLOCAL, SETGLOBAL, SETTABLE, SETLIST, SETMAP, ADD, ADDI, SUB, MULT, DIV, POW, CONCAT,
  MINUS, NOT, JMPNE, JMPEQ, JMPLT, JMPLE, JMPGT, JMPGE, JMPT, JMPF, JMPONT, JMPONF, JMP,
  PUSHNILJMP, FORPREP, FORLOOP, LFORPREP, LFORLOOP, CLOSURE
};

inline constexpr int kNumOpcodes = 49;

/// How an opcode's operands are encoded in the word.
enum class OperandMode { None, U, S, AB };

/// Which text the debug listing shows as the operand.
enum class DebugOperand {
  None, U, S, AB, StringRef, NumberRef, LocalRef, NameRef, JumpTarget, ClosureRef
};

/// How an opcode changes the stack level, as the compiler counts it.
enum class StackEffect {
  Fixed,     ///< by the row's `delta`
  PushU,     ///< pushes U values (PUSHNIL)
  PopU,      ///< pops U values (POP)
  PopB,      ///< pops B values (SETTABLE, SETLIST)
  PopPairsU, ///< pops U key-value pairs (SETMAP)
  JoinU,     ///< replaces U values by one (CONCAT)
  JoinB,     ///< replaces B values by one (CLOSURE)
  SetLevel,  ///< counted as 0: the compiler sets the level itself around calls and returns
};

struct OpInfo {
  std::string_view name;
  OperandMode mode;
  DebugOperand debug;
  StackEffect effect;
  int delta;  ///< values pushed minus values popped, for StackEffect::Fixed
};

/// The row of an opcode, or nothing for a number outside 0..48.
std::optional<OpInfo> OpcodeInfo(int opcode);

/// The change of the stack level by `op` with operands U and B, as the
/// compiler counts it (0 for StackEffect::SetLevel).
std::int64_t StackDelta(Op op, std::int64_t u, std::int64_t b);

inline bool IsJumpOpcode(int opcode) {
  return (opcode >= static_cast<int>(Op::JMPNE) && opcode <= static_cast<int>(Op::PUSHNILJMP)) ||
         (opcode >= static_cast<int>(Op::FORPREP) && opcode <= static_cast<int>(Op::LFORLOOP));
}

}  // namespace tavik
