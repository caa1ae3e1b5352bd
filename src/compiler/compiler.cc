#include "compiler/compiler.h"

#include <exception>
#include <new>

#include "compiler/compile_stack.h"
#include "compiler/lexer.h"
#include "compiler/parser.h"

namespace tavik {
namespace {

void FillCounts(clsTF& f) {
  f.numlocals = static_cast<std::int64_t>(f.locals.size());
  f.numlines = static_cast<std::int64_t>(f.lines.size());
  f.numstrings = static_cast<std::int64_t>(f.strings.size());
  f.numnumbers = static_cast<std::int64_t>(f.numbers.size());
  f.numfunctions = static_cast<std::int64_t>(f.functions.size());
  f.numcode = static_cast<std::int64_t>(f.code.size());
  for (auto& child : f.functions) FillCounts(*child);
}

// Room for the deepest nesting the parser accepts.
constexpr std::size_t kCompileStackSize =
    static_cast<std::size_t>(compiler::kMaxSyntaxLevels) * compiler::kBytesPerLevel + compiler::kStackReserve;

// Room for what RunOnCompileStack's work calls before it reaches Compile.
constexpr std::size_t kCallerFrames = std::size_t{1} << 20;

CompileResult CompileWith(std::string_view source, std::string_view chunkname, compiler::Positions positions) {
  CompileResult result;
  auto compile = [&](const compiler::StackGuard& guard) {
    // Each function's constants are packed as the code generator finishes it.
    result.root = compiler::ParseChunk(source, chunkname, guard, positions);
    FillCounts(*result.root);
  };
  try {
    // Most sources are shallow: they are compiled on the caller's own stack,
    // as far as it reaches. One nested deeper is compiled again on a stack
    // sized for the deepest nesting accepted, which costs a thread.
    bool done = false;
    if (const std::size_t free = compiler::FreeStack(); free > 2 * compiler::kStackReserve) {
      try {
        compile(compiler::StackGuard(free - 2 * compiler::kStackReserve, true));
        done = true;
      } catch (const compiler::StackExhausted&) {
        result.root = nullptr;
      }
    }
    if (!done) {
      compiler::RunWithStack(kCompileStackSize, [&](std::size_t budget) { compile(compiler::StackGuard(budget)); });
    }
  } catch (const compiler::CompileError& e) {
    result.root = nullptr;
    result.line = e.line();
    result.message = e.what();
  } catch (const std::bad_alloc&) {
    throw;  // not a fault of the source
  } catch (const std::exception& e) {
    result.root = nullptr;
    result.message = e.what();
  }
  return result;
}

}  // namespace

CompileResult Compile(std::string_view source, std::string_view chunkname) {
  return CompileWith(source, chunkname, compiler::Positions::kLines);
}

CompileResult CompileCountingTokens(std::string_view source, std::string_view chunkname) {
  return CompileWith(source, chunkname, compiler::Positions::kTokens);
}

void RunOnCompileStack(const std::function<void()>& work) {
  compiler::RunWithStack(kCompileStackSize + kCallerFrames, [&](std::size_t) { work(); });
}

}  // namespace tavik
