#include "compiler/constant_packing.h"

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chunk/instruction.h"
#include "chunk/opcodes.h"

namespace tavik::compiler {
namespace {

// Maps each old position to the position of the first equal constant, and
// keeps only first occurrences in `list`. The keys may point into `list`:
// it is changed only once they are no longer looked at.
template <typename T, typename Key, typename KeyOf>
std::vector<std::int64_t> Merge(std::vector<T>& list, KeyOf keyOf) {
  std::unordered_map<Key, std::int64_t> first;
  first.reserve(list.size());
  std::vector<std::int64_t> map(list.size());
  std::int64_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto [it, inserted] = first.try_emplace(keyOf(list[i]), kept);
    if (inserted) ++kept;
    map[i] = it->second;
  }
  if (static_cast<std::size_t>(kept) == list.size()) return map;
  std::vector<T> firsts;
  firsts.reserve(static_cast<std::size_t>(kept));
  for (std::size_t i = 0; i < list.size(); ++i)
    if (map[i] == static_cast<std::int64_t>(firsts.size())) firsts.push_back(std::move(list[i]));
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
  auto strings =
      Merge<clsString, std::string_view>(f.strings, [](const clsString& s) { return std::string_view(s.sText); });
  // Numbers compare by value, and constants are never NaN or negative zero,
  // so the bit pattern is a faithful key.
  auto numbers = Merge<clsNumber, std::uint64_t>(
      f.numbers, [](const clsNumber& n) { return std::bit_cast<std::uint64_t>(n.dNumber); });
  if (f.strings.size() == nstrings && f.numbers.size() == nnumbers) return;
  for (clsOP& word : f.code) {
    const int op = OpcodeOf(word.lOP);
    const std::int64_t u = UOf(word.lOP);
    switch (static_cast<Op>(op)) {
      case Op::PUSHNUM:
      case Op::PUSHNEGNUM:
        if (static_cast<std::size_t>(u) < numbers.size()) word.lOP = MakeU(op, numbers[static_cast<std::size_t>(u)]);
        break;
      case Op::PUSHSTRING:
      case Op::GETGLOBAL:
      case Op::GETDOTTED:
      case Op::PUSHSELF:
      case Op::SETGLOBAL:
        if (static_cast<std::size_t>(u) < strings.size()) word.lOP = MakeU(op, strings[static_cast<std::size_t>(u)]);
        break;
      default:
        break;
    }
  }
}

}  // namespace tavik::compiler
