#include "translator/names.h"

#include <string_view>

#include "chunk/literals.h"

namespace tavik {

namespace {

// Whether `name` has the form of a made-up name (a1, l2, i, k3, v_2, ...).
bool LooksMadeUp(const std::string& name) {
  if (name.empty() || std::string_view("alijkv").find(name[0]) == std::string_view::npos) return false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if ((name[i] < '0' || name[i] > '9') && name[i] != '_') return false;
  }
  return true;
}

}  // namespace

NameScheme::NameScheme(const clsTF& f, const std::vector<std::string>& upvalues) {
  // Every name Free is asked for has a made-up form, so only constants of
  // that form can be one: the others are not gathered (a function's
  // strings are mostly fields and globals, most of its work here).
  for (const clsString& s : f.strings) {
    if (LooksMadeUp(s.sText)) avoid_.insert(s.sText);
  }
  // A global that a nested function reads by a local's name would find the
  // local there instead, which Lua 4.0 refuses; only names of the made-up
  // forms can meet, so only they are gathered from below.
  std::vector<const clsTF*> below;
  for (const auto& g : f.functions) below.push_back(g.get());
  while (!below.empty()) {
    const clsTF* g = below.back();
    below.pop_back();
    for (const clsString& s : g->strings) {
      if (LooksMadeUp(s.sText)) avoid_.insert(s.sText);
    }
    for (const auto& h : g->functions) below.push_back(h.get());
  }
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
