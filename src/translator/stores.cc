// Stores: assignments to locals, globals and table fields, and the naming of
// a nested function that is stored under a name.
#include "translator/frame.h"

namespace tavik {

void PrototypeTranslator::SetLocal() {
  const std::int64_t r = ActiveLocal(GetU());
  // The value leaves the stack even without a record, as it does in Lua.
  const StackText v = Pop();
  if (r >= 0) sLine = f.locals[static_cast<std::size_t>(r)].localname + " = " + v.text;
}

void PrototypeTranslator::SetGlobal() {
  const std::string& name = StringConstant(GetU());
  const StackText v = Pop();
  if (v.closure > 0) {
    Nested(v.closure).sName = name;
    return;
  }
  sLine = name + " = " + v.text;
}

// The value is on top, the table at depth `depth` (the top is depth 1) and
// its key right above the table; `count` entries leave the stack. A single
// `t[k] = v` is depth 3, count 3; the inner stores of a multiple assignment
// leave the rest for the last one.
std::string PrototypeTranslator::GetTableAssign(std::int64_t depth, std::int64_t count, std::int64_t& closure) {
  const auto at = [this](std::int64_t d) -> StackText {
    const std::int64_t pos = iTop - d + 1;
    if (d < 1 || pos < 0) return {};
    StackText& e = sStack[static_cast<std::size_t>(pos)];
    if (e.table >= 0 && tables[static_cast<std::size_t>(e.table)].open) CloseTable(e);
    return e;
  };
  const StackText v = at(1);
  const StackText t = at(depth);
  const StackText k = depth >= 2 ? at(depth - 1) : StackText{};
  closure = v.closure;
  std::string target = IndexText(t, k);
  Drop(std::max<std::int64_t>(count, 1));
  if (closure > 0) return target;
  return target + " = " + v.text;
}

void PrototypeTranslator::SetTable() {
  std::int64_t closure = 0;
  std::string text = GetTableAssign(GetA(), GetB(), closure);
  if (closure > 0) {
    Nested(closure).sName = std::move(text);
    sLine.clear();
    return;
  }
  sLine = std::move(text);
}

}  // namespace tavik
