/*
 * Builds source text for expressions from the inside out. Each constructor pairs a text with its
 * binding strength, and Operand, RightOperand and PrefixText compare that strength with what the
 * place needs, so a wrong strength gives wrong or missing parentheses.
 */
#include "translator/expression.h"

#include "translator/literals.h"

namespace tavik {

StackText Atom(std::string text) {
  StackText e;
  e.text = std::move(text);
  return e;
}

StackText Expr(std::string text, int prec) {
  StackText e;
  e.text = std::move(text);
  e.prec = prec;
  return e;
}

StackText StringConstant(const std::string& raw) {
  StackText e;
  e.text = QuoteString(raw);
  e.isString = true;
  e.raw = raw;
  return e;
}

StackText NumberConstant(std::string text) {
  StackText e;
  // A leading minus makes the constant a unary expression where it stands.
  e.prec = !text.empty() && text[0] == '-' ? kPrecUnary : kPrecAtom;
  // The move comes last because the strength is read from the first character.
  e.text = std::move(text);
  e.isNumber = true;
  return e;
}

std::string Operand(const StackText& e, int need) {
  // Equal strength stays bare: "a + b" (5) becomes "(a + b)" where 6 is needed, but not where 5
  // is.
  if (e.prec < need) return "(" + e.text + ")";
  return e.text;
}

std::string RightOperand(const StackText& e, int need) {
  if (e.prec == kPrecUnary) return e.text;
  return Operand(e, need);
}

std::string PrefixText(const StackText& e) {
  // Constants can be atoms, yet Lua's grammar accepts no bare literal before an index or call.
  if (e.prec < kPrecAtom || e.isString || e.isNumber) return "(" + e.text + ")";
  return e.text;
}

std::string IndexText(const StackText& table, const StackText& key) {
  if (key.isString && IsLuaName(key.raw)) return PrefixText(table) + "." + key.raw;
  return PrefixText(table) + "[" + key.text + "]";
}

std::string FieldKey(const StackText& key) {
  if (key.isString && IsLuaName(key.raw)) return key.raw;
  return "[" + key.text + "]";
}

bool HasText(const std::string& s) { return s.find_first_not_of(' ') != std::string::npos; }

std::string Trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  // Without this exit, substr would throw on an empty or all-blank text.
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

}  // namespace tavik
