#include "compiler/compiler.h"

#include <exception>
#include <new>

#include "compiler/constant_packing.h"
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

}  // namespace

CompileResult Compile(std::string_view source, std::string_view chunkname) {
  CompileResult result;
  try {
    result.root = compiler::ParseChunk(source, chunkname);
  } catch (const compiler::CompileError& e) {
    result.line = e.line();
    result.message = e.what();
    return result;
  } catch (const std::bad_alloc&) {
    result.message = "not enough memory";
    return result;
  } catch (const std::exception& e) {
    result.message = e.what();
    return result;
  }
  compiler::PackConstants(*result.root);
  FillCounts(*result.root);
  return result;
}

}  // namespace tavik
