// Numeric and generic for loops: the PREP instruction becomes the header, the
// LOOP instruction the "end". The three control values stay on the stack for
// the loop's body.
#include "translator/frame.h"

namespace tavik {

std::string PrototypeTranslator::ForHeader() {
  StackText step = Pop();
  StackText limit = Pop();
  const std::string name = NewLocalName();
  StackText init = Pop();
  std::string text = "for " + name + " = " + init.text + "," + limit.text + "," + step.text + " do";
  Push(std::move(init));
  Push(std::move(limit));
  Push(std::move(step));
  return text;
}

std::string PrototypeTranslator::ForInHeader() {
  StackText table = Pop();
  std::string names;
  std::vector<std::string> visible;
  for (std::int64_t r : scopes.StartingHere()) {
    const std::string& n = f.locals[static_cast<std::size_t>(r)].localname;
    if (n.starts_with("(")) continue;  // the hidden (table) slot
    if (!names.empty()) names += ",";
    names += n;
    visible.push_back(n);
  }
  std::string text = "for " + names + " in " + table.text + " do";
  Push(std::move(table));
  for (std::size_t i = 0; i < 2; ++i) Push(Atom(i < visible.size() ? visible[i] : std::string()));
  return text;
}

void PrototypeTranslator::ForPrep() { sLine = ForHeader(); }
void PrototypeTranslator::LForPrep() { sLine = ForInHeader(); }

// FORLOOP and LFORLOOP alike.
void PrototypeTranslator::ForLoop() {
  if (HasText(sLine)) AddLine(Indentation(ctx.iIndent) + sLine);
  sLine = "end ";
  Drop(3);
}

}  // namespace tavik
