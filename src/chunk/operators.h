// Lua 4.0's operators: one row each with its text, how tightly it binds, the
// opcode that computes or tests it and the comparison that is its negation.
// The compiler's parser and code generator read it, and so do the
// translator's tree and printer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "chunk/opcodes.h"

namespace tavik {

/// Binary operators, in the order of the rows of the table.
enum class BinOpr : std::uint8_t { ADD, SUB, MULT, DIV, POW, CONCAT, NE, EQ, LT, LE, GT, GE, AND, OR, NOBINOPR };
enum class UnOpr : std::uint8_t { MINUS, NOT, NOUNOPR };

struct BinOprInfo {
  std::string_view text;
  int left;         ///< binding strength against an operator on its left
  int right;        ///< the limit its right operand is read with: lower binds rightwards
  Op opcode;        ///< the arithmetic or the jump of a comparison; END for and, or
  BinOpr negation;  ///< the comparison that holds when this one fails, else NOBINOPR
};

/// The row of a binary operator other than NOBINOPR.
const BinOprInfo& OperatorInfo(BinOpr op);

/// The operator an arithmetic opcode computes or a comparison jump tests.
std::optional<BinOpr> OperatorOf(Op opcode);

/// The binding strength of the operand of a unary operator.
inline constexpr int kUnaryPriority = 7;

inline bool IsComparison(BinOpr op) { return op >= BinOpr::NE && op <= BinOpr::GE; }

}  // namespace tavik
