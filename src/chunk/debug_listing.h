// Texts of the debug listing: the per-instruction comment and the operand
// texts that show an instruction with the constants and locals it names.
//
// Every operand function reads instruction `lPC` (1-based) of `f`. A position
// the instruction names but the prototype lacks (a missing instruction,
// constant, local record or nested prototype) shows as "?" after the operand
// numbers, so the debug option never stops a translation. Line breaks inside
// shown texts come out as \n and \r: a comment must stay on one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chunk/prototype.h"

namespace tavik {

/// Translator state shown in a debug comment, as it is before the instruction
/// acts. Its fields keep the project's fixed names, with the type prefixes
/// of the records in prototype.h.
struct DebugState {
  std::int64_t iTables = 0;  ///< open table constructors
  std::int64_t iTop = -1;    ///< top position of the expression stack
  std::int64_t lPC = 0;      ///< 1-based instruction number
  std::int64_t lLine = 0;    ///< position reached in the line list
  std::int64_t iIndent = 0;  ///< indentation of the next statement line
};

/// The whole comment line for instruction `s.lPC` of `f`; empty for END, for
/// opcodes without a name and for a position outside the code.
std::string DebugComment(const clsTF& f, const DebugState& s);

/// Whether DebugComment gives instruction `lPC` of `f` a line.
bool HasDebugComment(const clsTF& f, std::int64_t lPC);

/// The comment's middle: indentation, "0012 [0003] ", the name padded to 15, " ".
std::string GetOpText(std::string_view name, const DebugState& s);

/// The operand text that the opcode table assigns to instruction `lPC`.
std::string OperandText(const clsTF& f, std::int64_t lPC);

std::string NoOperand();
/// "U", "S" and "A B" of the instruction, in decimal.
std::string GetU(const clsTF& f, std::int64_t lPC);
std::string GetS(const clsTF& f, std::int64_t lPC);
std::string GetAB(const clsTF& f, std::int64_t lPC);
/// "U -- \"text\"" with the string constant as stored (quotes unescaped).
std::string GetStringRef(const clsTF& f, std::int64_t lPC);
/// "U -- 2.5": the stored number, also for PUSHNEGNUM (no minus added).
std::string GetNumberRef(const clsTF& f, std::int64_t lPC);
/// "U -- name" of local record U+1, whether or not it is active there.
std::string GetLocalRef(const clsTF& f, std::int64_t lPC);
/// "U -- text" of the string constant, without quotes.
std::string GetNameRef(const clsTF& f, std::int64_t lPC);
/// The jump's offset and its 1-based landing instruction: "-5 -- to 6".
std::string GetJumpTarget(const clsTF& f, std::int64_t lPC);
/// "A B -- index" of nested prototype A+1.
std::string GetClosureRef(const clsTF& f, std::int64_t lPC);

}  // namespace tavik
