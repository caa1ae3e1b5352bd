#include "translator/literals.h"

#include <cstdio>

namespace tavik {

// Placeholder forms; the exact rules land with the literal tests.
std::string NumberText(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

std::string QuoteString(std::string_view s) { return "\"" + std::string(s) + "\""; }

bool IsLuaName(std::string_view s) { return !s.empty(); }

}  // namespace tavik
