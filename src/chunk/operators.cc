/*
 * Looks up binary operators both ways over one constant table: by enum value through direct
 * indexing, and by opcode through a linear scan.
 */
#include "chunk/operators.h"

#include <array>

namespace tavik {
namespace {

using B = BinOpr;

// Rows follow BinOpr. In a^b^c the second ^ has left 9, above the right limit 8, so it joins the
// right operand; in a-b-c, 5 does not exceed 5.
constexpr std::array<BinOprInfo, static_cast<std::size_t>(BinOpr::NOBINOPR)> kOperators = {{
    {"+", 5, 5, Op::ADD, B::NOBINOPR},
    {"-", 5, 5, Op::SUB, B::NOBINOPR},
    {"*", 6, 6, Op::MULT, B::NOBINOPR},
    {"/", 6, 6, Op::DIV, B::NOBINOPR},
    {"^", 9, 8, Op::POW, B::NOBINOPR},        // right associative
    {"..", 4, 3, Op::CONCAT, B::NOBINOPR},    // right associative
    {"~=", 2, 2, Op::JMPNE, B::EQ},
    {"==", 2, 2, Op::JMPEQ, B::NE},
    {"<", 2, 2, Op::JMPLT, B::GE},
    {"<=", 2, 2, Op::JMPLE, B::GT},
    {">", 2, 2, Op::JMPGT, B::LE},
    {">=", 2, 2, Op::JMPGE, B::LT},
    {"and", 1, 1, Op::END, B::NOBINOPR},
    {"or", 1, 1, Op::END, B::NOBINOPR},
}};

}  // namespace

const BinOprInfo& OperatorInfo(BinOpr op) { return kOperators[static_cast<std::size_t>(op)]; }

std::optional<BinOpr> OperatorOf(Op opcode) {
  // The "and" and "or" rows hold END as a filler, so without the second test END would come back
  // as AND.
  for (std::size_t i = 0; i < kOperators.size(); ++i)
    if (kOperators[i].opcode == opcode && opcode != Op::END) return static_cast<BinOpr>(i);
  return std::nullopt;
}

}  // namespace tavik
