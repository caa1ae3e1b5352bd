#include "translator/translator.h"

namespace tavik {

std::string FunctionLabel(const clsTF& f) {
  if (f.index == 0) return "main chunk";
  std::string label = "function " + std::to_string(f.index);
  if (!f.sName.empty()) label += " (" + f.sName + ")";
  return label;
}

// Placeholder until the translator lands: no statements yet.
void Translate(clsTF&, RunContext&) {}
void WriteHeader(clsTF&, RunContext& ctx) { ctx.AddLine(""); }
void WriteFooter(clsTF&, RunContext&) {}
std::string GetHeader(clsTF& f) {
  f.bInlineHeader = true;
  return "function()";
}

}  // namespace tavik
