#include "translator/translator.h"

#include "translator/frame.h"

namespace tavik {

std::string FunctionLabel(const clsTF& f) {
  if (f.index == 0) return "main chunk";
  std::string label = "function " + std::to_string(f.index);
  if (!f.sName.empty()) label += " (" + f.sName + ")";
  return label;
}

void Translate(clsTF& f, RunContext& ctx) {
  std::int64_t pc = 0;
  try {
    PrototypeTranslator t(f, ctx);
    try {
      t.Translate();
    } catch (...) {
      pc = t.pc();
      throw;
    }
  } catch (const TranslationStopped&) {
    throw;
  } catch (const std::exception& e) {
    throw TranslationStopped(FunctionLabel(f), pc, e.what());
  }
}

}  // namespace tavik
