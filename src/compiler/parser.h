// The Lua 4.0 parser: a single pass of recursive descent that drives the
// code generator directly, as the reference compiler does.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "chunk/prototype.h"
#include "compiler/code_generator.h"
#include "compiler/lexer.h"

namespace tavik::compiler {

/// Deepest nesting of blocks and subexpressions the parser follows; deeper
/// source is refused instead of exhausting the C stack. It lies above the
/// 250 stack slots of a function, so a chain of right-associative operators
/// (`a .. b .. c ...') meets the stack limit first, as with the reference.
inline constexpr int kMaxSyntaxLevels = 300;

/// Parses a whole chunk and returns its main function, before the constant
/// lists are packed. Throws CompileError on a syntax error.
std::unique_ptr<clsTF> ParseChunk(std::string_view source, std::string_view chunkname);

}  // namespace tavik::compiler
