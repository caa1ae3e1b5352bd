#include "compiler/constant_packing.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chunk/instruction.h"
#include "chunk/opcodes.h"

namespace tavik::compiler {
namespace {

// Maps each old position to the position of the first equal constant, and
// keeps only first occurrences in `list`. The keys may point into `list`:
// it is changed only once they are no longer looked at. The positions are
// sorted by key, those of one key in their order, rather than hashed: two
// allocations instead of one per constant.
template <typename T, typename KeyOf>
std::vector<std::int64_t> Merge(std::vector<T>& list, KeyOf keyOf) {
  std::vector<std::int64_t> map(list.size());
  if (list.size() < 2) return map;
  std::vector<std::uint32_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto ka = keyOf(list[a]);
    const auto kb = keyOf(list[b]);
    return ka < kb || (ka == kb && a < b);
  });
  // First the first position of each one's key, then that position's place
  // among the positions kept.
  bool repeats = false;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const bool same = k > 0 && keyOf(list[order[k - 1]]) == keyOf(list[order[k]]);
    map[order[k]] = same ? map[order[k - 1]] : order[k];
    repeats = repeats || same;
  }
  if (!repeats) return map;
  std::vector<T> firsts;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (map[i] == static_cast<std::int64_t>(i)) {
      map[i] = static_cast<std::int64_t>(firsts.size());
      firsts.push_back(std::move(list[i]));
    } else {
      map[i] = map[static_cast<std::size_t>(map[i])];
    }
  }
  list = std::move(firsts);
  return map;
}

}  // namespace

void PackConstants(clsTF& f) {
  for (auto& child : f.functions) PackConstants(*child);
  PackFunctionConstants(f);
}

void PackFunctionConstants(clsTF& f) {
  const std::size_t nstrings = f.strings.size();
  const std::size_t nnumbers = f.numbers.size();
  auto strings = Merge(f.strings, [](const clsString& s) { return std::string_view(s.sText); });
  // Numbers compare by value, and constants are never NaN or negative zero,
  // so the bit pattern is a faithful key.
  auto numbers = Merge(f.numbers, [](const clsNumber& n) { return std::bit_cast<std::uint64_t>(n.dNumber); });
  if (f.strings.size() == nstrings && f.numbers.size() == nnumbers) return;
  for (clsOP& word : f.code) {
    const int op = OpcodeOf(word.lOP);
    const std::int64_t u = UOf(word.lOP);
    switch (static_cast<Op>(op)) {
      case Op::PUSHNUM:
      case Op::PUSHNEGNUM:
        if (static_cast<std::size_t>(u) < numbers.size()) word.lOP = static_cast<std::int32_t>(MakeU(op, numbers[static_cast<std::size_t>(u)]));
        break;
      case Op::PUSHSTRING:
      case Op::GETGLOBAL:
      case Op::GETDOTTED:
      case Op::PUSHSELF:
      case Op::SETGLOBAL:
        if (static_cast<std::size_t>(u) < strings.size()) word.lOP = static_cast<std::int32_t>(MakeU(op, strings[static_cast<std::size_t>(u)]));
        break;
      default:
        break;
    }
  }
}

}  // namespace tavik::compiler
