// The Lua 4.0 compiler: source text in, the prototype tree the reference
// compiler (with its driver's constant packing) would write, out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "chunk/prototype.h"

namespace tavik {

/// Either the main function of the chunk, or a syntax error.
struct CompileResult {
  std::unique_ptr<clsTF> root;  ///< null on an error
  int line = 0;                 ///< line of the error
  std::string message;          ///< the error, without file name and line

  bool ok() const { return root != nullptr; }
};

/// Compiles a whole chunk. `chunkname` becomes every prototype's source name
/// ("@NAME.lua" for a file, as the reference driver names it). Never throws
/// for any input; only a failed allocation (std::bad_alloc) is passed on.
/// Runs on a thread of its own, whose stack holds the deepest nesting the
/// parser accepts, unless it is called inside RunOnCompileStack.
CompileResult Compile(std::string_view source, std::string_view chunkname);

/// The same, with line information that counts tokens instead of lines: an
/// instruction's "line" is 1 + the index of the token (counted from 0, as
/// the lexer reads them) whose line the instruction gets, and so is a
/// function's line defined. Nothing else of the result differs.
CompileResult CompileCountingTokens(std::string_view source, std::string_view chunkname);

/// Runs `work` on a thread whose stack every Compile inside it uses as it
/// is, instead of starting a thread for each compilation: for a caller that
/// compiles many texts, such as a worker of a batch. Passes on what `work`
/// throws.
void RunOnCompileStack(const std::function<void()>& work);

}  // namespace tavik
