// Commands besides decompiling: compiling Lua source and verifying a
// decompilation by compiling it back.
#pragma once

#include <ostream>
#include <string>

namespace tavik {

/// `tavik --compile IN.lua -o OUT.luac`: returns the process exit status.
int RunCompile(const std::string& input, const std::string& output, std::ostream& out, std::ostream& err);

/// `tavik --verify FILE`: returns the process exit status (0 only when every
/// function compiles back identically).
int RunVerify(const std::string& input, std::ostream& out, std::ostream& err);

}  // namespace tavik
