#include "driver/list_all.h"

#include <new>

#include "translator/translator.h"

namespace tavik {

void ListAll(clsTF& f, RunContext& ctx) {
  if (f.bListed) return;
  try {
    WriteHeader(f, ctx);
    Translate(f, ctx);
    // The list is fixed once loaded; nothing the translator does adds to it.
    const std::size_t count = f.functions.size();
    for (std::size_t i = 0; i < count; ++i) {
      ctx.iIndent += 4;
      ListAll(*f.functions[i], ctx);
      ctx.iIndent -= 4;
    }
    WriteFooter(f, ctx);
  } catch (const TranslationStopped&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;  // not a fault of the chunk: reported at the top
  } catch (const std::exception& e) {
    throw TranslationStopped(FunctionLabel(f), 0, e.what());
  }
  f.bListed = true;
}

}  // namespace tavik
