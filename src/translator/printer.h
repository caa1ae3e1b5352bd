// The one place that knows layout: indentation, blanks, parentheses by
// precedence, and where lines break.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "translator/ast.h"
#include "translator/stack_limit.h"

namespace tavik {

/// Blanks in front of a statement at nesting `level`; indentation stops
/// growing at a depth no real program reaches.
std::string Indentation(int level);

/// The text of `e` where it fits on one line, which is then the same
/// wherever the expression stands; empty where it takes more lines or is
/// nested too deeply to be written here.
std::string LineText(const Expr& e, const StackLimit& stack);

/// Writes the main body statement by statement, so that a long chunk's
/// tree need not be kept whole; the lines are those the whole body would give.
/// With a `sink`, each line goes there as soon as it is made, and `lines`
/// is left empty.
class BodyWriter {
 public:
  BodyWriter(const StackLimit& stack, std::vector<std::string>& lines,
             const std::function<void(std::string&)>& sink = {});
  ~BodyWriter();
  void Note(const std::string& text);
  void Statement(const Stmt& s);
  void End(const DebugComments& debugEnd);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavik
