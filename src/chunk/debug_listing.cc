/*
 * Builds the text of debug comments from a prototype and the translator's state. DebugComment
 * first asks HasDebugComment whether the instruction gets a line, then joins the state counters,
 * the GetOpText column and the operand text. OperandText picks the operand function named by the
 * opcode table. Lookups go through Instruction and Entry, which check ranges, so a damaged
 * reference turns into "?" instead of an out-of-bounds read.
 */
#include "chunk/debug_listing.h"

#include <optional>
#include <vector>

#include "chunk/instruction.h"
#include "chunk/opcodes.h"
#include "chunk/literals.h"

namespace tavik {
namespace {

constexpr std::string_view kMissing = "?";
constexpr std::size_t kLeadWidth = 15;
constexpr std::size_t kNameWidth = 15;

// Instruction numbers start at 1 while the vector starts at 0, hence the - 1 below. Zero, negative
// and too large positions give nullopt.
std::optional<std::int64_t> Instruction(const clsTF& f, std::int64_t lPC) {
  if (lPC < 1 || lPC > static_cast<std::int64_t>(f.code.size())) return std::nullopt;
  return f.code[static_cast<std::size_t>(lPC - 1)].lOP;
}

// Entry `pos` (0-based, as the operand names it) of a list, if present.
template <typename T>
const T* Entry(const std::vector<T>& list, std::int64_t pos) {
  if (pos < 0 || pos >= static_cast<std::int64_t>(list.size())) return nullptr;
  return &list[static_cast<std::size_t>(pos)];
}

// "0007", "12345", "-0003".
std::string Padded4(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  // The sign is added after padding and does not count towards the four digits; numbers with more
  // digits are not cut.
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return n < 0 ? "-" + digits : digits;
}

// A raw line break would end the comment and turn the rest into code.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// "U -- " followed by what `show` makes of the operand, or "?" when the
// instruction or the position it names is missing.
template <typename Show>
std::string URef(const clsTF& f, std::int64_t lPC, Show show) {
  const auto op = Instruction(f, lPC);
  // A missing instruction gives a bare "?", since there is no operand to print. A missing entry
  // still shows its number, as in "7 -- ?".
  if (!op) return std::string(kMissing);
  const std::int64_t u = UOf(*op);
  const std::optional<std::string> shown = show(u);
  return std::to_string(u) + " -- " + (shown ? *shown : std::string(kMissing));
}

}  // namespace

std::string GetOpText(std::string_view name, const DebugState& s) {
  // A negative indent is treated as none; cast to size_t it would ask for an enormous string.
  std::string out(static_cast<std::size_t>(s.iIndent > 0 ? s.iIndent : 0), ' ');
  out += Padded4(s.lPC);
  out += " [";
  out += Padded4(s.lLine);
  out += "] ";
  out += name;
  // Pads short names so that operands line up. A name of 15 or more characters is left whole, and
  // the space added afterwards still separates it from the operand.
  if (name.size() < kNameWidth) out.append(kNameWidth - name.size(), ' ');
  out += ' ';
  return out;
}

std::string NoOperand() { return {}; }

std::string GetU(const clsTF& f, std::int64_t lPC) {
  const auto op = Instruction(f, lPC);
  return op ? std::to_string(UOf(*op)) : std::string(kMissing);
}

std::string GetS(const clsTF& f, std::int64_t lPC) {
  const auto op = Instruction(f, lPC);
  // SOf removes the bias of 33554431, so a stored field of 33554426 shows as -5.
  return op ? std::to_string(SOf(*op)) : std::string(kMissing);
}

std::string GetAB(const clsTF& f, std::int64_t lPC) {
  const auto op = Instruction(f, lPC);
  return op ? std::to_string(AOf(*op)) + " " + std::to_string(BOf(*op)) : std::string(kMissing);
}

std::string GetStringRef(const clsTF& f, std::int64_t lPC) {
  return URef(f, lPC, [&](std::int64_t u) -> std::optional<std::string> {
    const clsString* s = Entry(f.strings, u);
    if (!s) return std::nullopt;
    return "\"" + OneLine(s->sText) + "\"";
  });
}

std::string GetNumberRef(const clsTF& f, std::int64_t lPC) {
  return URef(f, lPC, [&](std::int64_t u) -> std::optional<std::string> {
    const clsNumber* n = Entry(f.numbers, u);
    if (!n) return std::nullopt;
    return NumberText(n->dNumber);
  });
}

std::string GetLocalRef(const clsTF& f, std::int64_t lPC) {
  return URef(f, lPC, [&](std::int64_t u) -> std::optional<std::string> {
    const clsLocal* l = Entry(f.locals, u);
    if (!l) return std::nullopt;
    return OneLine(l->localname);
  });
}

std::string GetNameRef(const clsTF& f, std::int64_t lPC) {
  return URef(f, lPC, [&](std::int64_t u) -> std::optional<std::string> {
    const clsString* s = Entry(f.strings, u);
    if (!s) return std::nullopt;
    return OneLine(s->sText);
  });
}

std::string GetJumpTarget(const clsTF& f, std::int64_t lPC) {
  const auto op = Instruction(f, lPC);
  if (!op) return std::string(kMissing);
  const std::int64_t s = SOf(*op);
  // The offset counts from the instruction after the jump, hence the + 1: at instruction 10 an
  // offset of -5 leads to 10 - 5 + 1 = 6. The target is printed even if it lies outside the code.
  return std::to_string(s) + " -- to " + std::to_string(lPC + s + 1);
}

std::string GetClosureRef(const clsTF& f, std::int64_t lPC) {
  const auto op = Instruction(f, lPC);
  if (!op) return std::string(kMissing);
  const std::int64_t a = AOf(*op);
  const auto* nested = Entry(f.functions, a);
  // Two things can be missing: the entry in the list, or the prototype behind a null pointer. The
  // index shown is the one stored in the nested prototype, not its position A in the list.
  const std::string index = nested && *nested ? std::to_string((*nested)->index) : std::string(kMissing);
  return std::to_string(a) + " " + std::to_string(BOf(*op)) + " -- " + index;
}

std::string OperandText(const clsTF& f, std::int64_t lPC) {
  const auto op = Instruction(f, lPC);
  if (!op) return std::string(kMissing);
  const auto info = OpcodeInfo(OpcodeOf(*op));
  // An opcode the table does not know gives an empty text, whereas "?" stands for something
  // missing from the prototype.
  if (!info) return {};
  switch (info->debug) {
    case DebugOperand::None: return NoOperand();
    case DebugOperand::U: return GetU(f, lPC);
    case DebugOperand::S: return GetS(f, lPC);
    case DebugOperand::AB: return GetAB(f, lPC);
    case DebugOperand::StringRef: return GetStringRef(f, lPC);
    case DebugOperand::NumberRef: return GetNumberRef(f, lPC);
    case DebugOperand::LocalRef: return GetLocalRef(f, lPC);
    case DebugOperand::NameRef: return GetNameRef(f, lPC);
    case DebugOperand::JumpTarget: return GetJumpTarget(f, lPC);
    case DebugOperand::ClosureRef: return GetClosureRef(f, lPC);
  }
  return {};
}

bool HasDebugComment(const clsTF& f, std::int64_t lPC) {
  const auto op = Instruction(f, lPC);
  if (!op) return false;
  const int opcode = OpcodeOf(*op);
  // END is left out although the table may know it, so callers can rely on this answer matching
  // whether DebugComment returns text.
  return OpcodeInfo(opcode) && opcode != static_cast<int>(Op::END);
}

std::string DebugComment(const clsTF& f, const DebugState& s) {
  if (!HasDebugComment(f, s.lPC)) return {};
  // Both the instruction and its table entry are dereferenced without a test here; the
  // HasDebugComment check above guarantees that they exist.
  const auto info = OpcodeInfo(OpcodeOf(*Instruction(f, s.lPC)));
  // For instruction 1 with no open tables, an empty stack (-1), line position 0 and no indent, the
  // result is 15 spaces, then "--0 -1 0001 [0000] ", the padded name and the operand.
  std::string out(kLeadWidth, ' ');
  out += "--";
  out += std::to_string(s.iTables);
  out += ' ';
  out += std::to_string(s.iTop);
  out += ' ';
  out += GetOpText(info->name, s);
  out += OperandText(f, s.lPC);
  return out;
}

}  // namespace tavik
