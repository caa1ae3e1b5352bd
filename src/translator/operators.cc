// Arithmetic, concatenation and unary operators. Each operand is put in
// parentheses exactly where Lua 4.0's precedence would otherwise regroup it;
// the additive forms keep their own parentheses.
#include "translator/frame.h"

namespace tavik {

void PrototypeTranslator::Binary(std::string_view op, int prec, bool rightAssoc, bool parenthesised) {
  const StackText b = Pop();
  StackText a = Pop();
  // The left text grows in place where it needs no parentheses, so a long
  // chain such as a * b * c * ... is not copied over and over.
  const int need = rightAssoc ? prec + 1 : prec;
  std::string text = parenthesised ? "(" : "";
  std::size_t kept = 0;
  if (a.prec < need) {
    text += "(" + a.text + ")";
  } else if (parenthesised) {
    text += a.text;
  } else {
    text = std::move(a.text);
    kept = text.size();
  }
  text += " ";
  text += op;
  text += " ";
  text += RightOperand(b, rightAssoc ? prec : prec + 1);
  if (parenthesised) {
    text += ")";
    Push(Atom(std::move(text)));
  } else {
    const std::size_t added = text.size() - kept;
    PushGrown(Expr(std::move(text), prec), added);
  }
}

void PrototypeTranslator::Add() { Binary("+", kPrecAdd, false, true); }
void PrototypeTranslator::Sub() { Binary("-", kPrecAdd, false, true); }
void PrototypeTranslator::Mult() { Binary("*", kPrecMul, false, false); }
void PrototypeTranslator::Div() { Binary("/", kPrecMul, false, false); }
void PrototypeTranslator::PowOp() { Binary("^", kPrecPow, true, false); }

// x - 1 is compiled as ADDI -1 and reads (x + -1).
void PrototypeTranslator::AddI() {
  const StackText a = Pop();
  Push(Atom("(" + Operand(a, kPrecAdd) + " + " + std::to_string(GetS()) + ")"));
}

void PrototypeTranslator::Minus() {
  const StackText a = Pop();
  Push(Expr("-(" + a.text + ")", kPrecUnary));
}

void PrototypeTranslator::Not() {
  const StackText a = Pop();
  Push(Expr("not " + Operand(a, kPrecUnary), kPrecUnary));
}

// One CONCAT joins U values; a number right before ".." gets blanks, since
// "1..x" would be read as a malformed number.
void PrototypeTranslator::Concat() {
  const std::int64_t n = std::max<std::int64_t>(GetU(), 1);
  std::vector<StackText> pieces(static_cast<std::size_t>(std::min<std::int64_t>(n, std::max<std::int64_t>(iTop + 1, 1))));
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) *it = Pop();
  if (pieces.size() == 1) {
    Push(std::move(pieces[0]));
  } else {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const bool last = i + 1 == pieces.size();
      text += last ? RightOperand(pieces[i], kPrecConcat) : Operand(pieces[i], kPrecConcat + 1);
      if (!last) text += pieces[i].isNumber ? " .. " : "..";
    }
    Push(Expr(std::move(text), kPrecConcat));
  }
  DeclareNewLocals(false, true);
}

}  // namespace tavik
