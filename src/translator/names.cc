#include "translator/names.h"

#include "chunk/literals.h"

namespace tavik {

NameScheme::NameScheme(const clsTF& f, const std::vector<std::string>& upvalues) {
  for (const clsString& s : f.strings) avoid_.insert(s.sText);
  for (const std::string& u : upvalues) avoid_.insert(u);
  avoid_.insert("arg");
  avoid_.insert("self");
}

std::string NameScheme::Free(const std::string& wanted) {
  if (!avoid_.count(wanted)) return wanted;
  for (std::int64_t n = 2;; ++n) {
    std::string candidate = wanted + "_" + std::to_string(n);
    if (!avoid_.count(candidate)) return candidate;
  }
}

std::string NameScheme::Parameter(std::int64_t position) { return Free("a" + std::to_string(position)); }

std::string NameScheme::Local() { return Free("l" + std::to_string(++locals_)); }

std::string NameScheme::NumericLoop(std::int64_t depth) {
  if (depth == 1) return Free("i");
  if (depth == 2) return Free("j");
  return Free("i" + std::to_string(depth));
}

std::string NameScheme::GenericKey(std::int64_t depth) {
  return Free(depth == 1 ? std::string("k") : "k" + std::to_string(depth));
}

std::string NameScheme::GenericValue(std::int64_t depth) {
  return Free(depth == 1 ? std::string("v") : "v" + std::to_string(depth));
}

std::string NameScheme::Usable(const std::string& name) {
  if (IsLuaName(name)) return name;
  return Local();
}

}  // namespace tavik
