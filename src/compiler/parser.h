// The Lua 4.0 parser: a single pass of recursive descent that drives the
// code generator directly, as the reference compiler does.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "chunk/prototype.h"
#include "compiler/code_generator.h"
#include "compiler/compile_stack.h"
#include "compiler/lexer.h"

namespace tavik::compiler {

/// Deepest nesting of blocks and subexpressions the parser follows. The
/// reference compiler has no limit of its own: it follows nesting for as far
/// as its C stack allows, far beyond any real program, and crashes at about
/// 100000 levels. This limit lies below that; the compilation's own stack is
/// sized for it (see compile_stack.h). A chain of right-associative operators
/// (`a .. b .. c ...') meets the 250 stack slots of a function first, as with
/// the reference.
inline constexpr int kMaxSyntaxLevels = 50000;

/// What the line information of a compiled chunk counts.
enum class Positions {
  kLines,   ///< source lines, as the reference compiler writes them
  /// Tokens: where an instruction would get line L, it gets the number of
  /// tokens read by then, so L is the line of the last of those tokens. The
  /// same holds for a function's line defined.
  kTokens,
};

/// Parses a whole chunk and returns its main function, before the constant
/// lists are packed. Throws CompileError on a syntax error, and on nesting
/// deeper than kMaxSyntaxLevels or than `guard` lets the stack grow.
std::unique_ptr<clsTF> ParseChunk(std::string_view source, std::string_view chunkname, const StackGuard& guard,
                                  Positions positions = Positions::kLines);

}  // namespace tavik::compiler
