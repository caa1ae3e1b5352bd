// The Lua 4.0 opcode table: one row per opcode, read by the translator's
// dispatch and code analysis, the debug listing and the compiler.
#pragma once

#include <array>
#include <cstddef>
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

namespace opcode_table {

using M = OperandMode;
using D = DebugOperand;
using E = StackEffect;

// One row per opcode, in the order of Op; in the header, so that the
// compiler and the translator read a row without a call.
inline constexpr std::array<OpInfo, kNumOpcodes> kOpcodes = {{
    {"END", M::None, D::None, E::Fixed, 0},             // end of the code: return nothing
    {"RETURN", M::U, D::U, E::SetLevel, 0},             // return the values from level U up
    {"CALL", M::AB, D::AB, E::SetLevel, 0},             // call the function at level A, keep B results
    {"TAILCALL", M::AB, D::AB, E::SetLevel, 0},         // return what the call at A returns; B locals are active
    {"PUSHNIL", M::U, D::U, E::PushU, 0},               // push U nils
    {"POP", M::U, D::U, E::PopU, 0},                    // pop U values
    {"PUSHINT", M::S, D::S, E::Fixed, 1},               // push the integer S
    {"PUSHSTRING", M::U, D::StringRef, E::Fixed, 1},    // push string constant U
    {"PUSHNUM", M::U, D::NumberRef, E::Fixed, 1},       // push number constant U
    {"PUSHNEGNUM", M::U, D::NumberRef, E::Fixed, 1},    // push number constant U negated
    {"PUSHUPVALUE", M::U, D::U, E::Fixed, 1},           // push upvalue U
    {"GETLOCAL", M::U, D::LocalRef, E::Fixed, 1},       // push local U
    {"GETGLOBAL", M::U, D::NameRef, E::Fixed, 1},       // push the global named by string U
    {"GETTABLE", M::None, D::None, E::Fixed, -1},       // pop key and table, push table[key]
    {"GETDOTTED", M::U, D::NameRef, E::Fixed, 0},       // replace the table by table.name, name string U
    {"GETINDEXED", M::U, D::LocalRef, E::Fixed, 0},     // replace the table by table[local U]
    {"PUSHSELF", M::U, D::NameRef, E::Fixed, 1},        // replace the object by object.name and object
    {"CREATETABLE", M::U, D::U, E::Fixed, 1},           // push a new table sized for U entries
    {"SETLOCAL", M::U, D::LocalRef, E::Fixed, -1},      // pop into local U
    {"SETGLOBAL", M::U, D::NameRef, E::Fixed, -1},      // pop into the global named by string U
    {"SETTABLE", M::AB, D::AB, E::PopB, 0},             // store the top into the table at depth A, pop B
    {"SETLIST", M::AB, D::AB, E::PopB, 0},              // store the B values above the table as list block A
    {"SETMAP", M::U, D::U, E::PopPairsU, 0},            // store U key-value pairs into the table below them
    {"ADD", M::None, D::None, E::Fixed, -1},            // pop two, push their sum
    {"ADDI", M::S, D::S, E::Fixed, 0},                  // add the integer S to the top
    {"SUB", M::None, D::None, E::Fixed, -1},            // pop two, push their difference
    {"MULT", M::None, D::None, E::Fixed, -1},           // pop two, push their product
    {"DIV", M::None, D::None, E::Fixed, -1},            // pop two, push their quotient
    {"POW", M::None, D::None, E::Fixed, -1},            // pop two, push the power
    {"CONCAT", M::U, D::U, E::JoinU, 0},                // join the top U values into one string
    {"MINUS", M::None, D::None, E::Fixed, 0},           // negate the top
    {"NOT", M::None, D::None, E::Fixed, 0},             // replace the top by its negation
    {"JMPNE", M::S, D::JumpTarget, E::Fixed, -2},       // pop two, jump by S if they differ
    {"JMPEQ", M::S, D::JumpTarget, E::Fixed, -2},       // pop two, jump by S if they are equal
    {"JMPLT", M::S, D::JumpTarget, E::Fixed, -2},       // pop two, jump by S if below < top
    {"JMPLE", M::S, D::JumpTarget, E::Fixed, -2},       // pop two, jump by S if below <= top
    {"JMPGT", M::S, D::JumpTarget, E::Fixed, -2},       // pop two, jump by S if below > top
    {"JMPGE", M::S, D::JumpTarget, E::Fixed, -2},       // pop two, jump by S if below >= top
    {"JMPT", M::S, D::JumpTarget, E::Fixed, -1},        // pop, jump by S if not nil
    {"JMPF", M::S, D::JumpTarget, E::Fixed, -1},        // pop, jump by S if nil
    {"JMPONT", M::S, D::JumpTarget, E::Fixed, -1},      // jump by S keeping the top if not nil, else pop
    {"JMPONF", M::S, D::JumpTarget, E::Fixed, -1},      // jump by S keeping the top if nil, else pop
    {"JMP", M::S, D::JumpTarget, E::Fixed, 0},          // jump by S
    {"PUSHNILJMP", M::None, D::None, E::Fixed, 0},      // push nil, skip the PUSHINT 1 that counts it
    {"FORPREP", M::S, D::JumpTarget, E::Fixed, 0},      // check the numeric loop, jump by S past it if done
    {"FORLOOP", M::S, D::JumpTarget, E::Fixed, -3},     // step the numeric loop, jump back by S or pop it
    {"LFORPREP", M::S, D::JumpTarget, E::Fixed, 2},     // start a table walk, jump by S past it if empty
    {"LFORLOOP", M::S, D::JumpTarget, E::Fixed, -3},    // next key and value, jump back by S or pop the walk
    {"CLOSURE", M::AB, D::ClosureRef, E::JoinB, 0},     // pop B captured values, push a closure of function A
}};

}  // namespace opcode_table

/// The row of an opcode, or nothing for a number outside 0..48.
inline std::optional<OpInfo> OpcodeInfo(int opcode) {
  if (opcode < 0 || opcode >= kNumOpcodes) return std::nullopt;
  return opcode_table::kOpcodes[static_cast<std::size_t>(opcode)];
}

/// The change of the stack level by `op` with operands U and B, as the
/// compiler counts it (0 for StackEffect::SetLevel).
inline std::int64_t StackDelta(Op op, std::int64_t u, std::int64_t b) {
  const OpInfo& row = opcode_table::kOpcodes[static_cast<std::size_t>(op)];
  switch (row.effect) {
    case StackEffect::Fixed: return row.delta;
    case StackEffect::PushU: return u;
    case StackEffect::PopU: return -u;
    case StackEffect::PopB: return -b;
    case StackEffect::PopPairsU: return -2 * u;
    case StackEffect::JoinU: return 1 - u;
    case StackEffect::JoinB: return 1 - b;
    case StackEffect::SetLevel: return 0;
  }
  return 0;
}

inline bool IsJumpOpcode(int opcode) {
  return (opcode >= static_cast<int>(Op::JMPNE) && opcode <= static_cast<int>(Op::PUSHNILJMP)) ||
         (opcode >= static_cast<int>(Op::FORPREP) && opcode <= static_cast<int>(Op::LFORLOOP));
}

}  // namespace tavik
