// Loads and constants: the cases that put value texts on the stack, and the
// declaration of a local whose initial value they complete.
#include "chunk/instruction.h"
#include "chunk/opcodes.h"
#include "translator/frame.h"
#include "translator/literals.h"

namespace tavik {

const std::string& PrototypeTranslator::StringConstant(std::int64_t u) const {
  if (u < 0 || u >= static_cast<std::int64_t>(f.strings.size())) {
    Fail("string constant " + std::to_string(u + 1) + " does not exist (the function has " +
         std::to_string(f.strings.size()) + ")");
  }
  return f.strings[static_cast<std::size_t>(u)].sText;
}

double PrototypeTranslator::NumberAt(std::int64_t u) const {
  if (u < 0 || u >= static_cast<std::int64_t>(f.numbers.size())) {
    Fail("number constant " + std::to_string(u + 1) + " does not exist (the function has " +
         std::to_string(f.numbers.size()) + ")");
  }
  return f.numbers[static_cast<std::size_t>(u)].dNumber;
}

StackText PrototypeTranslator::LocalText(std::int64_t u) {
  const std::int64_t r = ActiveLocal(u);
  if (r >= 0) return Atom(f.locals[static_cast<std::size_t>(r)].localname);
  if (scopes.ActiveCount() == static_cast<std::int64_t>(f.locals.size())) AddLine("Error accessing locals");
  // Without a record the slot's own text is the best guess, and pushing it
  // keeps later stack positions right. Only a short one is copied: copies
  // that are joined again and again would grow without bound.
  if (u >= 0 && u <= iTop && sStack[static_cast<std::size_t>(u)].text.size() <= 256) {
    const StackText& slot = sStack[static_cast<std::size_t>(u)];
    return Expr(slot.text, slot.prec);
  }
  return {};
}

void PrototypeTranslator::PushNil() {
  const std::int64_t n = GetU();
  if (n > kStackLast + 1) Fail("PUSHNIL of " + std::to_string(n) + " values overflows the stack");
  for (std::int64_t i = 0; i < n; ++i) Push(Atom("nil"));
  DeclareNewLocals(true, true);
}

// `local a, b = 1, 2, 3` drops the extra value; the locals begin after it.
void PrototypeTranslator::PopValues() {
  Drop(GetU());
  DeclareNewLocals(true, true);
}

void PrototypeTranslator::PushInt() {
  // The 1 of `x == y` as a value lands behind PUSHNILJMP and stands for the
  // comparison that PUSHNILJMP left on the stack.
  if (OpcodeAt(lPC - 1) == static_cast<int>(Op::PUSHNILJMP) && iTop >= 0 &&
      sStack[static_cast<std::size_t>(iTop)].comparison) {
    Pop();
  }
  Push(NumberConstant(std::to_string(GetS())));
  DeclareNewLocals(true, true);
}

void PrototypeTranslator::PushString() {
  Push(tavik::StringConstant(StringConstant(GetU())));
  DeclareNewLocals(true, true);
}

void PrototypeTranslator::PushNum() {
  Push(NumberConstant(NumberText(NumberAt(GetU()))));
  DeclareNewLocals(true, true);
}

void PrototypeTranslator::PushNegNum() {
  // NumberText(-d) rather than "-" + NumberText(d): a stored negative number
  // must not turn into "--", which starts a comment.
  Push(NumberConstant(NumberText(-NumberAt(GetU()))));
  DeclareNewLocals(true, true);
}

void PrototypeTranslator::PushUpvalue() {
  const std::int64_t u = GetU();
  if (u < 0 || u >= static_cast<std::int64_t>(f.sUpvalues.size())) {
    Fail("upvalue " + std::to_string(u) + " was not captured by the CLOSURE that made this function");
  }
  Push(Atom("%" + f.sUpvalues[static_cast<std::size_t>(u)]));
  const std::string n = NewLocalName();
  if (!HasText(n)) return;
  if (LineHasPendingJump() && EndsLine()) {
    // The value ends a chain of tests on its line (`local x = a or %b`).
    bool pnj = false;
    const Folded t = RecordJump(" %", 1, pnj);
    sLine = "local " + n + " = " + t.conds;
    FlushLine(sLine);
    Push(Atom(n));
    return;
  }
  DeclareNewLocals(true, true);
}

void PrototypeTranslator::GetLocal() {
  Push(LocalText(GetU()));
  if (!LineHasPendingJump()) DeclareNewLocals(true, true);
}

void PrototypeTranslator::GetGlobal() {
  const std::string& g = StringConstant(GetU());
  const std::string n = NewLocalName();
  Push(Atom(g));
  if (!HasText(n)) return;
  if (LineHasPendingJump() && EndsLine()) {
    // The global ends a chain of tests on its line: the declaration takes
    // the folded tests as its value.
    bool pnj = false;
    const Folded t = RecordJump("=F", 1, pnj);
    sLine = "local " + n + " = " + t.conds;
    Push(Expr(Trim(t.conds), t.prec));
    return;
  }
  DeclareNewLocals(false, false);
}

void PrototypeTranslator::GetTable() {
  StackText key = Pop();
  StackText t = Pop();
  Push(Atom(IndexText(t, key)));
  if (!LineHasPendingJump()) DeclareNewLocals(true, true);
}

void PrototypeTranslator::GetDotted() {
  const StackText key = tavik::StringConstant(StringConstant(GetU()));
  StackText t = Pop();
  Push(Atom(IndexText(t, key)));
  if (!LineHasPendingJump()) DeclareNewLocals(true, true);
}

void PrototypeTranslator::GetIndexed() {
  StackText key = LocalText(GetU());
  StackText t = Pop();
  Push(Atom(PrefixText(t) + "[" + key.text + "]"));
  if (!LineHasPendingJump()) DeclareNewLocals(true, true);
}

// `obj:name(...)`: the method entry holds the object's text, and the entry
// standing for the object argument stays empty, so no text is duplicated;
// the call that follows writes the colon form. A method name that is no
// plain name cannot take that form: then the call passes the object itself.
void PrototypeTranslator::PushSelf() {
  const std::string& name = StringConstant(GetU());
  StackText obj = Pop();
  StackText method = Atom(IsLuaName(name) ? PrefixText(obj) + ":" + name : IndexText(obj, tavik::StringConstant(name)));
  method.method = true;
  method.isString = IsLuaName(name);  // the colon form
  method.raw = std::move(obj.text);
  Push(std::move(method));
  StackText self;
  self.selfArg = true;
  Push(std::move(self));
}

}  // namespace tavik
