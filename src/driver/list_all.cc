#include "driver/list_all.h"

#include <algorithm>
#include <new>

#include "compiler/compile_stack.h"
#include "translator/translator.h"

namespace tavik {
namespace {

// Below the 64 MiB beyond which AddressSanitizer cannot unwind an exception
// thrown from the deepest frame.
constexpr std::size_t kTranslateStackSize = std::size_t{48} << 20;

}  // namespace

void ListAll(clsTF& f, RunContext& ctx) {
  if (f.bListed) return;
  TranslateOptions options;
  options.debug = ctx.DebugMode;
  Translation text;
  // Each line goes to the context as soon as it is written.
  text.sink = [&ctx](std::string& line) { ctx.AddLine(std::move(line)); };
  try {
    // Nesting in the chunk is recursion in the translator. Most chunks nest
    // shallowly and are translated on the caller's own stack, as far as it
    // reaches; one that reaches further is translated again, from the
    // start, on a stack of its own that is large enough for any nesting a
    // compiler writes, so the text is the same as if it had gone there first.
    bool done = false;
    if (const std::size_t free = compiler::FreeStack(); free > 2 * compiler::kStackReserve) {
      options.stackBudget = std::min(free - 2 * compiler::kStackReserve, kTranslateStackSize - compiler::kStackReserve);
      try {
        TranslateChunk(f, options, text);
        done = !text.stackReached;
      } catch (const std::bad_alloc&) {
        throw;
      } catch (...) {
        if (!text.stackReached) throw;
      }
      if (!done) {
        text.lines.clear();
        text.stackReached = false;
        ctx.ClearLines();
      }
    }
    if (!done) {
      compiler::RunWithStack(kTranslateStackSize, [&](std::size_t budget) {
        options.stackBudget = budget;
        TranslateChunk(f, options, text);
      });
    }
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
