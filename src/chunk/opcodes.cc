/*
 * Maps an opcode number to its row of name, operand encoding and listing operand by plain array
 * indexing, with numbers outside the table answered by an empty optional.
 */
#include "chunk/opcodes.h"

#include <array>

namespace tavik {
namespace {

using M = OperandMode;
using D = DebugOperand;

// The position of a row is its opcode number, so rows must keep the order of Op: JMPNE is 32 in
// the enum and must be row 32 here. A swapped pair would still compile but give both opcodes the
// wrong name and operand form.
constexpr std::array<OpInfo, kNumOpcodes> kOpcodes = {{
    {"END", M::None, D::None},
    {"RETURN", M::U, D::U},
    {"CALL", M::AB, D::AB},
    {"TAILCALL", M::AB, D::AB},
    {"PUSHNIL", M::U, D::U},
    {"POP", M::U, D::U},
    {"PUSHINT", M::S, D::S},
    {"PUSHSTRING", M::U, D::StringRef},
    {"PUSHNUM", M::U, D::NumberRef},
    {"PUSHNEGNUM", M::U, D::NumberRef},
    {"PUSHUPVALUE", M::U, D::U},
    {"GETLOCAL", M::U, D::LocalRef},
    {"GETGLOBAL", M::U, D::NameRef},
    {"GETTABLE", M::None, D::None},
    {"GETDOTTED", M::U, D::NameRef},
    {"GETINDEXED", M::U, D::LocalRef},
    {"PUSHSELF", M::U, D::NameRef},
    {"CREATETABLE", M::U, D::U},
    {"SETLOCAL", M::U, D::LocalRef},
    {"SETGLOBAL", M::U, D::NameRef},
    {"SETTABLE", M::AB, D::AB},
    {"SETLIST", M::AB, D::AB},
    {"SETMAP", M::U, D::U},
    {"ADD", M::None, D::None},
    {"ADDI", M::S, D::S},
    {"SUB", M::None, D::None},
    {"MULT", M::None, D::None},
    {"DIV", M::None, D::None},
    {"POW", M::None, D::None},
    {"CONCAT", M::U, D::U},
    {"MINUS", M::None, D::None},
    {"NOT", M::None, D::None},
    {"JMPNE", M::S, D::JumpTarget},
    {"JMPEQ", M::S, D::JumpTarget},
    {"JMPLT", M::S, D::JumpTarget},
    {"JMPLE", M::S, D::JumpTarget},
    {"JMPGT", M::S, D::JumpTarget},
    {"JMPGE", M::S, D::JumpTarget},
    {"JMPT", M::S, D::JumpTarget},
    {"JMPF", M::S, D::JumpTarget},
    {"JMPONT", M::S, D::JumpTarget},
    {"JMPONF", M::S, D::JumpTarget},
    {"JMP", M::S, D::JumpTarget},
    {"PUSHNILJMP", M::None, D::None},
    {"FORPREP", M::S, D::JumpTarget},
    {"FORLOOP", M::S, D::JumpTarget},
    {"LFORPREP", M::S, D::JumpTarget},
    {"LFORLOOP", M::S, D::JumpTarget},
    {"CLOSURE", M::AB, D::ClosureRef},
}};

}  // namespace

std::optional<OpInfo> OpcodeInfo(int opcode) {
  // The loader takes an opcode from the low six bits of a word, which gives 0 to 63, while rows
  // end at 48. A word ending in 50 therefore gets nullopt here instead of an index past the array.
  if (opcode < 0 || opcode >= kNumOpcodes) return std::nullopt;
  return kOpcodes[static_cast<std::size_t>(opcode)];
}

}  // namespace tavik
