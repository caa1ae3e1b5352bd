// Expression texts as the symbolic stack holds them: the source text with how
// tightly it binds, and what the few consumers that look inside need to know.
#pragma once

#include <cstdint>
#include <string>

namespace tavik {

/// Binding strength of an expression text, loosest first. An operand is put
/// in parentheses exactly where its own strength is below what its place needs.
enum Prec : int {
  kPrecOr = 1,
  kPrecAnd = 2,
  kPrecCompare = 3,
  kPrecConcat = 4,  ///< right associative
  kPrecAdd = 5,
  kPrecMul = 6,
  kPrecUnary = 7,   ///< not, unary minus
  kPrecPow = 8,     ///< right associative
  kPrecAtom = 9,    ///< names, calls, index expressions, constants, parenthesised texts
};

struct StackText {
  std::string text;
  int prec = kPrecAtom;
  bool isString = false;     ///< a string constant; `raw` holds its bytes
  bool isNumber = false;     ///< a number constant
  std::string raw;
  std::int64_t closure = 0;  ///< closure marker: 1-based position in `functions`, else 0
  bool method = false;       ///< "obj:name" left by PUSHSELF for the call that follows
  bool selfArg = false;      ///< the object PUSHSELF passes as that call's first argument
  bool comparison = false;   ///< the value left by PUSHNILJMP
  std::int64_t table = -1;   ///< constructor record of the translator, or -1
};

StackText Atom(std::string text);
StackText Expr(std::string text, int prec);
StackText StringConstant(const std::string& raw);
StackText NumberConstant(std::string text);

/// The text of `e`, parenthesised when it binds more loosely than `need`.
std::string Operand(const StackText& e, int need);

/// The right operand of a binary operator at strength `need`: a unary
/// expression needs no parentheses there, since it is read before the
/// operators that follow it.
std::string RightOperand(const StackText& e, int need);

/// The text of `e` as the object of an index or a call.
std::string PrefixText(const StackText& e);

/// `table.name` for a string key that is a plain name, else `table[key]`.
std::string IndexText(const StackText& table, const StackText& key);

/// The key of a constructor field or of an assignment target: `name` or `[key]`.
std::string FieldKey(const StackText& key);

/// True when the text holds a character other than a blank.
bool HasText(const std::string& s);

/// The text without leading and trailing blanks.
std::string Trim(const std::string& s);

}  // namespace tavik
