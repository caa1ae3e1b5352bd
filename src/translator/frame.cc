#include "translator/frame.h"

#include <algorithm>

#include "chunk/debug_listing.h"
#include "chunk/instruction.h"
#include "chunk/opcodes.h"

namespace tavik {

using T = PrototypeTranslator;

const std::array<T::Case, kNumOpcodes> T::kCases = {
    &T::End,      &T::Return,    &T::Call,      &T::TailCall,   &T::PushNil,     &T::PopValues, &T::PushInt,
    &T::PushString, &T::PushNum, &T::PushNegNum, &T::PushUpvalue, &T::GetLocal,  &T::GetGlobal, &T::GetTable,
    &T::GetDotted, &T::GetIndexed, &T::PushSelf, &T::CreateTable, &T::SetLocal,  &T::SetGlobal, &T::SetTable,
    &T::SetList,  &T::SetMap,    &T::Add,       &T::AddI,       &T::Sub,         &T::Mult,      &T::Div,
    &T::PowOp,    &T::Concat,    &T::Minus,     &T::Not,        &T::JmpNe,       &T::JmpEq,     &T::JmpLt,
    &T::JmpLe,    &T::JmpGt,     &T::JmpGe,     &T::JmpT,       &T::JmpF,        &T::JmpOnT,    &T::JmpOnF,
    &T::Jmp,      &T::PushNilJmp, &T::ForPrep,  &T::ForLoop,    &T::LForPrep,    &T::ForLoop,   &T::Closure,
};

PrototypeTranslator::PrototypeTranslator(clsTF& fn, RunContext& context)
    : f(fn),
      ctx(context),
      Jmps(static_cast<std::int64_t>(fn.code.size()) + 1),
      scopes(fn.locals, static_cast<std::int64_t>(fn.code.size())) {}

std::string Indentation(std::int64_t n) {
  return std::string(static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, kMaxIndent)), ' ');
}

void PrototypeTranslator::Fail(const std::string& reason) const { throw TranslateError(reason); }

void PrototypeTranslator::Spend(std::size_t bytes) {
  spent += static_cast<std::int64_t>(bytes);
  if (spent > kTextBudget) {
    Fail("the texts of this function grow beyond " + std::to_string(kTextBudget) + " bytes");
  }
}

void PrototypeTranslator::AddLine(std::string text) {
  Spend(text.size());
  ctx.AddLine(std::move(text));
}

void PrototypeTranslator::Translate() {
  const auto numcode = static_cast<std::int64_t>(f.code.size());
  if (numcode < 1) Fail("the function has no instructions");
  if (f.numparams > static_cast<std::int64_t>(f.locals.size())) {
    Fail("the function has " + std::to_string(f.numparams) + " parameters but only " +
         std::to_string(f.locals.size()) + " local-variable records (no debug information?)");
  }
  // Parameters occupy the first stack slots, as in the Lua 4.0 frame; a
  // vararg function's `arg` table follows them.
  for (std::int64_t i = 0; i < f.numparams; ++i) Push(Atom(f.locals[static_cast<std::size_t>(i)].localname));
  if (f.is_vararg != 0) {
    const auto at = static_cast<std::size_t>(std::max<std::int64_t>(f.numparams, 0));
    Push(Atom(at < f.locals.size() ? f.locals[at].localname : "arg"));
  }

  const std::int64_t startIndent = ctx.iIndent;
  for (lPC = 1; lPC <= numcode; ++lPC) {
    const std::int64_t before = lLine;
    AdvanceLine();
    if (lLine != before || lPC == 1) lLineStart = lPC;
    scopes.AdvanceTo(lPC);
    if (lPC == resyncAt) Resync();
    const int op = OpcodeAt(lPC);
    if (lLine != iLastLine) {
      FlushLine(sLine);
      iLastLine = lLine;
    } else if (lPC < numcode && (op == static_cast<int>(Op::JMP) || op == static_cast<int>(Op::PUSHNILJMP))) {
      FlushLine(sLine);
    }
    CloseBlocks();
    if (op >= static_cast<int>(std::size(kCases))) continue;
    if (ctx.DebugMode && op != static_cast<int>(Op::END)) {
      std::string comment = DebugComment(f, DebugState{iTables, iTop, lPC, lLine, std::min(ctx.iIndent, kMaxIndent)});
      if (!comment.empty()) AddLine(std::move(comment));
    }
    (this->*kCases[static_cast<std::size_t>(op)])();
  }
  lPC = numcode;
  if (HasText(sLine)) FlushLine(sLine);
  // A block that never closed (a loop form the block rules do not know)
  // leaves its indentation to this function alone, not to the ones after it.
  ctx.iIndent = startIndent;
}

// A line entry is the 0-based position of the first instruction of a source
// line; after the advance lLine is the first entry not below lPC. A table
// that ends early (it should end with a huge value) puts the rest on one line.
void PrototypeTranslator::AdvanceLine() {
  const auto n = static_cast<std::int64_t>(f.lines.size());
  while (lLine <= n && f.lines[static_cast<std::size_t>(lLine - 1)].lOP < lPC) ++lLine;
}

bool PrototypeTranslator::EndsLine() const {
  const auto n = static_cast<std::int64_t>(f.lines.size());
  return lLine <= n && f.lines[static_cast<std::size_t>(lLine - 1)].lOP < lPC + 1;
}

// After a JMP that ends its line a new statement begins, and there the Lua
// stack holds exactly the live locals; a `break` lowers the stack before its
// jump, and the compiler restores the level without an instruction.
void PrototypeTranslator::Resync() {
  const std::int64_t live = scopes.LiveBefore();
  if (live > kStackLast + 1) return;
  while (iTop + 1 > live) Pop();
  while (iTop + 1 < live) Push(StackText{});
}

int PrototypeTranslator::OpcodeAt(std::int64_t pos) const {
  if (pos < 1 || pos > static_cast<std::int64_t>(f.code.size())) return -1;
  return OpcodeOf(f.code[static_cast<std::size_t>(pos - 1)].lOP);
}

std::int64_t PrototypeTranslator::GetU() const { return UOf(f.code[static_cast<std::size_t>(lPC - 1)].lOP); }
std::int64_t PrototypeTranslator::GetS() const { return SOf(f.code[static_cast<std::size_t>(lPC - 1)].lOP); }
std::int64_t PrototypeTranslator::GetA() const { return AOf(f.code[static_cast<std::size_t>(lPC - 1)].lOP); }
std::int64_t PrototypeTranslator::GetB() const { return BOf(f.code[static_cast<std::size_t>(lPC - 1)].lOP); }

void PrototypeTranslator::Push(StackText e) {
  const std::size_t size = e.text.size();
  PushGrown(std::move(e), size);
}

// `added` is the part of the text that was written anew; the rest was moved
// in from a popped operand and costs nothing again.
void PrototypeTranslator::PushGrown(StackText e, std::size_t added) {
  if (iTop + 1 > kStackLast) {
    Fail("expression stack overflow: more than " + std::to_string(kStackLast + 1) + " entries");
  }
  Spend(added);
  ++iTop;
  if (static_cast<std::int64_t>(sStack.size()) <= iTop) {
    sStack.push_back(std::move(e));
  } else {
    sStack[static_cast<std::size_t>(iTop)] = std::move(e);
  }
}

// The text moves out of its slot; a slot brought back without a push is empty.
StackText PrototypeTranslator::Pop() {
  if (iTop < 0) return {};
  StackText& slot = sStack[static_cast<std::size_t>(iTop)];
  --iTop;
  if (slot.table >= 0 && tables[static_cast<std::size_t>(slot.table)].open) CloseTable(slot);
  StackText e = std::move(slot);
  slot = StackText{};
  return e;
}

void PrototypeTranslator::Drop(std::int64_t n) {
  for (std::int64_t i = 0; i < n && iTop >= 0; ++i) Pop();
}

void PrototypeTranslator::FlushLine(std::string& line) {
  if (!HasText(line)) {
    line.clear();
    return;
  }
  const std::string indent = Indentation(ctx.iIndent);
  // Only the translator writes these keywords, always in small letters; a
  // name such as `For` must not open a block.
  if (line.starts_with("for ") || line.starts_with("if ") || line.starts_with("while ")) {
    AddLine(indent + line);
    ctx.iIndent += 4;
  } else if (line.starts_with("end ")) {
    ctx.iIndent = std::max<std::int64_t>(ctx.iIndent - 4, 0);
    AddLine(Indentation(ctx.iIndent) + line);
  } else if (line == "else") {
    CloseBlocks();
    ctx.iIndent = std::max<std::int64_t>(ctx.iIndent - 4, 0);
    AddLine(Indentation(ctx.iIndent) + line);
    ctx.iIndent += 4;
  } else {
    AddLine(indent + line);
  }
  line.clear();
}

std::string PrototypeTranslator::NewLocalName() const {
  const auto here = scopes.StartingHere();
  if (here.empty()) return {};
  return f.locals[static_cast<std::size_t>(here[0])].localname;
}

std::int64_t PrototypeTranslator::ActiveLocal(std::int64_t k) const { return scopes.Active(k); }

bool PrototypeTranslator::LineHasPendingJump() {
  const std::int64_t h = Jmps.Newest();
  return h >= 0 && Jmps.At(h).lSrcLine == lLine;
}

// The new locals are the topmost stack entries, the first one deepest; nil
// values at the end are not written (`local a, b = 1` is one PUSHINT and one
// PUSHNIL).
bool PrototypeTranslator::DeclareNewLocals(bool flushNow, bool pushNames, const std::string* last) {
  const auto here = scopes.StartingHere();
  if (here.empty() || !HasText(f.locals[static_cast<std::size_t>(here[0])].localname)) return false;
  const std::int64_t k = std::min<std::int64_t>(static_cast<std::int64_t>(here.size()), iTop + 1);
  std::string names;
  for (std::size_t i = 0; i < here.size(); ++i) {
    if (i > 0) names += ", ";
    names += f.locals[static_cast<std::size_t>(here[i])].localname;
  }
  std::vector<std::string> values;
  for (std::int64_t i = iTop - k + 1; i <= iTop; ++i) {
    StackText& e = sStack[static_cast<std::size_t>(i)];
    if (e.table >= 0 && tables[static_cast<std::size_t>(e.table)].open) CloseTable(e);
    values.push_back(i == iTop && last != nullptr ? *last : e.text);
  }
  while (!values.empty() && values.back() == "nil") values.pop_back();
  std::string decl = "local " + names;
  if (!values.empty()) {
    decl += " = ";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) decl += ", ";
      decl += values[i];
    }
  }
  if (pushNames) {
    Drop(k);
    for (std::int64_t i = 0; i < k; ++i) Push(Atom(f.locals[static_cast<std::size_t>(here[static_cast<std::size_t>(i)])].localname));
  }
  Spend(decl.size());
  sLine = std::move(decl);
  if (flushNow) FlushLine(sLine);
  return true;
}

}  // namespace tavik
