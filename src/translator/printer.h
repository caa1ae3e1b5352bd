// The one place that knows layout: indentation, blanks, parentheses by
// precedence, and where lines break.
#pragma once

#include <string>
#include <vector>

#include "translator/ast.h"
#include "translator/stack_limit.h"

namespace tavik {

/// Blanks in front of a statement at nesting `level`; indentation stops
/// growing at a depth no real program reaches.
std::string Indentation(int level);

/// Appends the lines of a function's body at nesting level 0.
void PrintFunctionBody(const FunctionAst& fn, const StackLimit& stack, std::vector<std::string>& lines);

/// The text of one expression (tests use it to look at a single value).
std::string ExpressionText(const Expr& e);

}  // namespace tavik
