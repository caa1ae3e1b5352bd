// Texts of the debug listing: the per-instruction comment and the operand
// texts that show an instruction with the constants and locals it names.
#pragma once

#include <cstdint>
#include <string>

#include "chunk/prototype.h"

namespace tavik {

/// Translator state shown in a debug comment, as it is before the instruction acts.
struct DebugState {
  std::int64_t iTables = 0;  ///< open table constructors
  std::int64_t iTop = -1;    ///< top position of the expression stack
  std::int64_t lPC = 0;      ///< 1-based instruction number
  std::int64_t lLine = 0;    ///< position reached in the line list
  std::int64_t iIndent = 0;  ///< indentation of the next statement line
};

/// The whole comment line for instruction `s.lPC` of `f`; empty for END and
/// for opcodes without a name.
std::string DebugComment(const clsTF& f, const DebugState& s);

/// The jump's offset and its 1-based landing instruction: "-5 -- to 6".
std::string GetJumpTarget(const clsTF& f, std::int64_t lPC);

}  // namespace tavik
