// Closures: CLOSURE leaves a marker for a nested prototype, and the
// instruction that consumes it names the prototype or writes its header
// inline. The nested bodies are listed after their parent's.
#include "translator/frame.h"

namespace tavik {

clsTF& PrototypeTranslator::Nested(std::int64_t position) {
  if (position < 1 || position > static_cast<std::int64_t>(f.functions.size())) {
    Fail("closure of nested function " + std::to_string(position) + ", but the function has " +
         std::to_string(f.functions.size()));
  }
  return *f.functions[static_cast<std::size_t>(position - 1)];
}

// Pops the B captured values; the nested function reads them back as %name.
void PrototypeTranslator::Closure() {
  const std::int64_t position = GetA() + 1;
  clsTF& child = Nested(position);
  const std::int64_t b = std::min(GetB(), iTop + 1);
  std::vector<std::string> captured(static_cast<std::size_t>(std::max<std::int64_t>(b, 0)));
  for (auto it = captured.rbegin(); it != captured.rend(); ++it) *it = Pop().text;
  child.sUpvalues = std::move(captured);
  StackText marker = Atom("closure" + std::to_string(position));
  marker.closure = position;
  Push(std::move(marker));
}

std::string HeaderParams(const clsTF& f) {
  std::string params;
  const std::int64_t n = std::min<std::int64_t>(f.numparams, static_cast<std::int64_t>(f.locals.size()));
  for (std::int64_t i = 0; i < n; ++i) {
    if (i > 0) params += ", ";
    params += f.locals[static_cast<std::size_t>(i)].localname;
  }
  if (f.is_vararg != 0) params += params.empty() ? "..." : ", ...";
  return params;
}

void WriteHeader(clsTF& f, RunContext& ctx) {
  if (f.bInlineHeader) return;
  ctx.AddLine("");
  if (ctx.iIndent == 0) return;
  ctx.AddLine(Indentation(ctx.iIndent - 4) + "function " +
              f.sName + "(" + HeaderParams(f) + ")");
}

void WriteFooter(clsTF& f, RunContext& ctx) {
  if (ctx.iIndent == 0) return;
  ctx.AddLine(Indentation(ctx.iIndent - 4) + "end" +
              (f.bInlineHeader ? ")" : ""));
}

std::string GetHeader(clsTF& f) {
  f.bInlineHeader = true;
  return "function(" + HeaderParams(f) + ")";
}

}  // namespace tavik
