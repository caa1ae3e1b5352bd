#include "driver/list_all.h"

#include <new>

#include "translator/translator.h"

namespace tavik {

void ListAll(clsTF& f, RunContext& ctx) {
  if (f.bListed) return;
  TranslateOptions options;
  options.debug = ctx.DebugMode;
  Translation text;
  try {
    TranslateChunk(f, options, text);
  } catch (const TranslationStopped&) {
    for (std::string& line : text.lines) ctx.AddLine(std::move(line));
    throw;
  } catch (const std::bad_alloc&) {
    throw;  // not a fault of the chunk: reported at the top
  } catch (const std::exception& e) {
    for (std::string& line : text.lines) ctx.AddLine(std::move(line));
    throw TranslationStopped(FunctionLabel(f), 0, e.what());
  }
  for (std::string& line : text.lines) ctx.AddLine(std::move(line));
  f.bListed = true;
}

}  // namespace tavik
