// Calls and returns: call statements and call values, return statements, and
// the inline header of a function passed as the last argument.
#include "chunk/instruction.h"
#include "translator/frame.h"

namespace tavik {

// The function sits at slot `a`, its arguments above it. B = 1 and B = 255
// (all results) leave the call as one value for the instruction that uses it;
// a larger B leaves that many entries, so later stack positions stay right.
std::string PrototypeTranslator::CallText(std::int64_t a, std::int64_t b) {
  std::vector<StackText> args;
  if (a < iTop) {
    args.resize(static_cast<std::size_t>(iTop - a));
    for (auto it = args.rbegin(); it != args.rend(); ++it) *it = Pop();
  }
  StackText fn = Pop();
  std::vector<std::string> texts;
  std::size_t first = 0;
  std::string s;
  if (fn.method) {
    s = fn.text;
    if (!args.empty() && args[0].selfArg) {
      first = 1;
      if (!fn.isString) texts.push_back(std::move(fn.raw));  // obj["a b"](obj, ...)
    }
  } else {
    s = PrefixText(fn);
  }
  for (std::size_t i = first; i < args.size(); ++i) texts.push_back(std::move(args[i].text));
  s += "(";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) s += ", ";
    s += texts[i];
  }
  s += ")";
  if (b >= 1) Push(Atom(s));
  // With several results the call stands in the first; the others keep their slots.
  if (b != kMultRet) {
    for (std::int64_t i = 1; i < b; ++i) Push(StackText{});
  }
  return s;
}

// A closure as the last argument is written inline: the call line ends with
// the function's header, and its body and "end)" follow where the nested
// prototype is listed.
static bool InlineClosure(PrototypeTranslator& t, std::int64_t a) {
  if (t.iTop <= a) return false;
  StackText& top = t.sStack[static_cast<std::size_t>(t.iTop)];
  if (top.closure <= 0) return false;
  clsTF& child = t.Nested(top.closure);
  top = Atom(GetHeader(child));
  return true;
}

void PrototypeTranslator::Call() {
  const std::int64_t a = GetA();
  const std::int64_t b = GetB();
  std::string c;
  if (InlineClosure(*this, a)) {
    c = Trim(CallText(a, b));
    c.pop_back();
    // A statement that uses the value must end where the header ends too.
    if ((b == 1 || b == kMultRet) && iTop >= 0) sStack[static_cast<std::size_t>(iTop)].text = c;
  } else {
    c = CallText(a, b);
  }
  if (b != 1 || !DeclareNewLocals(false, false, &c)) sLine = c;
  if (iTables > 0) sLine.clear();
}

// `return v1, ..., f(args)`: B is the slot of the first returned value (the
// number of active locals), the call's function sits at slot A.
void PrototypeTranslator::TailCall() {
  const std::int64_t a = GetA();
  const std::int64_t b = GetB();
  std::string c;
  if (InlineClosure(*this, a)) {
    c = Trim(CallText(a, 0));
    c.pop_back();
  } else {
    c = CallText(a, 0);
  }
  std::string before = ReturnText(b);
  sLine = before == "return" ? "return " + c : before + ", " + c;
  if (iTables > 0) sLine.clear();
}

std::string PrototypeTranslator::ReturnText(std::int64_t u) {
  if (u < 0 || u > iTop) return "return";
  std::vector<StackText> values(static_cast<std::size_t>(iTop - u + 1));
  for (auto it = values.rbegin(); it != values.rend(); ++it) *it = Pop();
  std::string s = "return ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) s += ", ";
    s += values[i].text;
  }
  return s;
}

void PrototypeTranslator::Return() { sLine = ReturnText(GetU()); }

void PrototypeTranslator::End() {
  if (HasText(sLine)) {
    FlushLine(sLine);
    iLastLine = lLine;
  }
  sLine.clear();
}

}  // namespace tavik
