/*
 * Compares two trees of compiled functions and describes, for each function of the expected tree,
 * the first point where its counterpart departs from it. Walk pairs nested functions by position,
 * parent before children, and CompareFunction gives one text per pair, where an empty text means
 * no difference. FirstDifference reduces that list to its first non-empty entry. The comparison is
 * not symmetric: the expected tree decides which functions are visited and whether local records
 * count.
 */
#include "compiler/tree_compare.h"

#include <cstdio>

#include "chunk/instruction.h"
#include "chunk/opcodes.h"
#include "chunk/printable_text.h"

namespace tavik {
namespace {

// A string constant in a report: quoted, escaped and, past kMessageExcerpt
// bytes, cut with "..." behind the closing quote.
std::string Quote(std::string_view whole) {
  // The limit counts bytes before escaping, so the quoted text can grow to about four times
  // kMessageExcerpt.
  const std::string_view s = whole.substr(0, kMessageExcerpt);
  std::string out = "\"";
  for (const char c : s) {
    // Plain char may be signed; without the cast, byte 200 would be negative and print as a huge
    // number instead of \200.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 32 || u >= 127) {
      // Always three decimal digits, so a digit that follows cannot be read as part of the escape:
      // byte 10 and then "1" gives \0101.
      char buff[8];
      std::snprintf(buff, sizeof buff, "\\%03u", static_cast<unsigned>(u));
      out += buff;
    } else {
      out += c;
    }
  }
  return out + (s.size() < whole.size() ? "\"..." : "\"");
}

// A name in a report.
std::string Name(const std::string& name) { return Excerpt(name, kMessageExcerpt); }

// Seventeen significant digits tell any two unequal doubles apart, so a reported pair never looks
// identical; 0.1 prints as 0.10000000000000001.
std::string Number(double d) {
  char buff[40];
  std::snprintf(buff, sizeof buff, "%.17g", d);
  return buff;
}

// Gives null for an index outside the list, negative ones included. Callers turn null into
// "(none)" or drop the annotation. The pointer refers into the list itself.
template <typename T>
const T* At(const std::vector<T>& list, std::int64_t i) {
  return i >= 0 && static_cast<std::size_t>(i) < list.size() ? &list[static_cast<std::size_t>(i)] : nullptr;
}

// The local that slot `slot` holds at `pc`: the slot-th record active there.
const clsLocal* ActiveLocal(const clsTF& f, std::int64_t slot, std::size_t pc) {
  const auto at = static_cast<std::int64_t>(pc);
  for (const clsLocal& l : f.locals) {
    // The && order matters: slot counts down only on records active at pc. With slot 1, the first
    // active record is passed over and the second returned.
    if (l.startpc <= at && at < l.endpc && slot-- == 0) return &l;
  }
  return nullptr;
}

std::string LocalText(const clsLocal& l) {
  return Name(l.localname) + " [" + std::to_string(l.startpc) + ", " + std::to_string(l.endpc) + ")";
}

// Stops at the first difference, so later checks may rely on earlier ones having passed. Of nested
// functions only the number is compared here; Walk compares their bodies.
std::string CompareFunction(const clsTF& a, const clsTF& b, const CompareOptions& options) {
  auto differs = [](const char* what, std::int64_t x, std::int64_t y) {
    return std::string(what) + ": " + std::to_string(x) + " vs " + std::to_string(y);
  };
  if (a.numparams != b.numparams) return differs("numparams", a.numparams, b.numparams);
  if (a.is_vararg != b.is_vararg) return differs("is_vararg", a.is_vararg, b.is_vararg);
  // The common prefix is compared first, so a changed instruction is reported ahead of a
  // difference in length.
  const std::size_t ncode = std::min(a.code.size(), b.code.size());
  for (std::size_t pc = 0; pc < ncode; ++pc) {
    if (a.code[pc].lOP != b.code[pc].lOP)
      return "instruction " + std::to_string(pc + 1) + ": " + InstructionText(a, pc) + " vs " + InstructionText(b, pc);
  }
  // The prefixes are equal here, so the first surplus instruction is the difference. With 5
  // against 7 instructions, the report shows instruction 6 as "(none)" against the text from b.
  if (a.code.size() != b.code.size()) {
    const clsTF& longer = a.code.size() > b.code.size() ? a : b;
    return "instruction " + std::to_string(ncode + 1) + ": " + (&longer == &a ? "" : "(none) vs ") +
           InstructionText(longer, ncode) + (&longer == &a ? " vs (none)" : "") + " (" +
           std::to_string(a.code.size()) + " vs " + std::to_string(b.code.size()) + " instructions)";
  }
  for (std::size_t i = 0; i < std::max(a.strings.size(), b.strings.size()); ++i) {
    const clsString* x = At(a.strings, static_cast<std::int64_t>(i));
    const clsString* y = At(b.strings, static_cast<std::int64_t>(i));
    if (!x || !y || x->sText != y->sText)
      return "string constant " + std::to_string(i) + ": " + (x ? Quote(x->sText) : "(none)") + " vs " +
             (y ? Quote(y->sText) : "(none)");
  }
  for (std::size_t i = 0; i < std::max(a.numbers.size(), b.numbers.size()); ++i) {
    const clsNumber* x = At(a.numbers, static_cast<std::int64_t>(i));
    const clsNumber* y = At(b.numbers, static_cast<std::int64_t>(i));
    // A NaN is unequal even to itself, hence the second test, which lets two NaNs match. Zero and
    // negative zero also match.
    if (!x || !y || !(x->dNumber == y->dNumber || (x->dNumber != x->dNumber && y->dNumber != y->dNumber)))
      return "number constant " + std::to_string(i) + ": " + (x ? Number(x->dNumber) : "(none)") + " vs " +
             (y ? Number(y->dNumber) : "(none)");
  }
  // Local records are debug information: a function stripped of them has
  // none to compare, whatever names the text gave its locals.
  const std::size_t nlocals = a.locals.empty() ? 0 : std::max(a.locals.size(), b.locals.size());
  // Only an empty list in a skips this loop; if b alone lacks records, the first one is reported
  // against "(none)".
  for (std::size_t i = 0; i < nlocals; ++i) {
    const clsLocal* x = At(a.locals, static_cast<std::int64_t>(i));
    const clsLocal* y = At(b.locals, static_cast<std::int64_t>(i));
    if (!x || !y || x->localname != y->localname || x->startpc != y->startpc || x->endpc != y->endpc)
      return "local " + std::to_string(i) + ": " + (x ? LocalText(*x) : "(none)") + " vs " +
             (y ? LocalText(*y) : "(none)");
  }
  if (a.maxstacksize != b.maxstacksize) return differs("maxstacksize", a.maxstacksize, b.maxstacksize);
  // Walk follows the children of a, so a surplus function in b shows up only through this count.
  if (a.functions.size() != b.functions.size())
    return differs("nested functions", static_cast<std::int64_t>(a.functions.size()),
                   static_cast<std::int64_t>(b.functions.size()));
  if (options.lines) {
    if (a.lineDefined != b.lineDefined) return differs("lineDefined", a.lineDefined, b.lineDefined);
    for (std::size_t i = 0; i < std::max(a.lines.size(), b.lines.size()); ++i) {
      const clsOP* x = At(a.lines, static_cast<std::int64_t>(i));
      const clsOP* y = At(b.lines, static_cast<std::int64_t>(i));
      if (!x || !y || x->lOP != y->lOP)
        return "line entry " + std::to_string(i) + ": " + (x ? std::to_string(x->lOP) : "(none)") + " vs " +
               (y ? std::to_string(y->lOP) : "(none)");
    }
  }
  if (options.sources && a.sSource != b.sSource) return "source: " + Quote(a.sSource) + " vs " + Quote(b.sSource);
  return {};
}

// A null b means the function has no counterpart; null is passed down, so its whole subtree is
// listed as "missing". A difference in a parent does not stop the descent. Path numbers start at
// 1: "main/2/1" is the first function inside the second one of main.
void Walk(const clsTF& a, const clsTF* b, const std::string& path, const CompareOptions& options,
          std::vector<FunctionComparison>& out) {
  out.push_back({path, b ? CompareFunction(a, *b, options) : "missing"});
  for (std::size_t i = 0; i < a.functions.size(); ++i) {
    const clsTF* other = b && i < b->functions.size() ? b->functions[i].get() : nullptr;
    Walk(*a.functions[i], other, path + "/" + std::to_string(i + 1), options, out);
  }
}

}  // namespace

std::string InstructionText(const clsTF& f, std::size_t pc) {
  if (pc >= f.code.size()) return "(none)";
  const std::int64_t word = f.code[pc].lOP;
  // An opcode without an entry is shown by its number, as its operand layout is unknown.
  const auto info = OpcodeInfo(OpcodeOf(word));
  if (!info) return "(opcode " + std::to_string(OpcodeOf(word)) + ")";
  std::string text(info->name);
  switch (info->mode) {
    case OperandMode::None: break;
    case OperandMode::U: text += " " + std::to_string(UOf(word)); break;
    case OperandMode::S: text += " " + std::to_string(SOf(word)); break;
    case OperandMode::AB: text += " " + std::to_string(AOf(word)) + " " + std::to_string(BOf(word)); break;
  }
  // The operand is already printed, so an index that resolves to nothing merely leaves off the
  // annotation.
  switch (info->debug) {
    case DebugOperand::StringRef:
      if (const clsString* s = At(f.strings, UOf(word))) text += " ; " + Quote(s->sText);
      break;
    case DebugOperand::NameRef:
      if (const clsString* s = At(f.strings, UOf(word))) text += " ; " + Name(s->sText);
      break;
    case DebugOperand::NumberRef:
      if (const clsNumber* n = At(f.numbers, UOf(word))) text += " ; " + Number(n->dNumber);
      break;
    case DebugOperand::LocalRef:
      if (const clsLocal* l = ActiveLocal(f, UOf(word), pc)) text += " ; " + Name(l->localname);
      break;
    case DebugOperand::JumpTarget:
      // Offsets count from the following instruction, and reports number from 1, hence the 2. At
      // pc 4, shown as instruction 5, an offset of 3 leads to instruction 9.
      text += " ; to " + std::to_string(static_cast<std::int64_t>(pc) + 2 + SOf(word));
      break;
    default:
      break;
  }
  return text;
}

std::vector<FunctionComparison> CompareTrees(const clsTF& expected, const clsTF& actual,
                                             const CompareOptions& options) {
  std::vector<FunctionComparison> out;
  Walk(expected, &actual, "main", options, out);
  return out;
}

// Compares the whole tree before picking, and a parent's difference comes ahead of those in its
// children. An empty result means the trees match under the given options.
std::string FirstDifference(const clsTF& expected, const clsTF& actual, const CompareOptions& options) {
  for (const FunctionComparison& c : CompareTrees(expected, actual, options))
    if (!c.difference.empty()) return c.path + ": " + c.difference;
  return {};
}

}  // namespace tavik
