#include "driver/self_check.h"

#include "compiler/compiler.h"
#include "compiler/tree_compare.h"

namespace tavik {

std::string SelfCheck(const clsTF& chunk, const std::string& text) {
  const CompileResult compiled = Compile(text, "=decompiled");
  if (!compiled.ok()) return "the text does not compile: line " + std::to_string(compiled.line) + ": " + compiled.message;
  CompareOptions options;
  options.lines = false;
  options.sources = false;
  return FirstDifference(chunk, *compiled.root, options);
}

}  // namespace tavik
