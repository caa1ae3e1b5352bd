#include "driver/self_check.h"

#include <string_view>

#include "compiler/compiler.h"
#include "compiler/tree_compare.h"
#include "driver/line_layout.h"

namespace tavik {

namespace {

// SelfCheck starts its message with this and DoesNotCompile looks for it, so both must share it.
constexpr std::string_view kDoesNotCompile = "the text does not compile: line ";

}  // namespace

std::string SelfCheck(const clsTF& chunk, const std::string& text, std::int64_t firstLine, std::string* lines) {
  const CompileResult compiled = Compile(text, "=decompiled");
  if (!compiled.ok()) return std::string(kDoesNotCompile) + std::to_string(compiled.line) + ": " + compiled.message;
  CompareOptions options;
  options.lines = false;
  options.sources = false;
  std::string difference = FirstDifference(chunk, *compiled.root, options);
  // When the text fails to compile or the code differs, *lines keeps its old value.
  if (lines != nullptr && difference.empty()) *lines = FirstLineDifference(chunk, *compiled.root, firstLine);
  return difference;
}

bool DoesNotCompile(const std::string& difference) { return difference.starts_with(kDoesNotCompile); }

}  // namespace tavik
