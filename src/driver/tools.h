// Commands besides decompiling: compiling Lua source and verifying a
// decompilation by compiling it back.
#pragma once

#include <ostream>
#include <string>

namespace tavik {

/// Exit statuses of --compile.
inline constexpr int kCompileOk = 0;
inline constexpr int kCompileSyntaxError = 1;  ///< reported as "IN.lua:LINE: message"
inline constexpr int kCompileCannotRead = 2;
inline constexpr int kCompileCannotWrite = 3;

/// Exit statuses of --verify.
inline constexpr int kVerifyIdentical = 0;
inline constexpr int kVerifyDiffers = 1;
inline constexpr int kVerifyUnreadable = 2;   ///< cannot be read, or not a loadable chunk
inline constexpr int kVerifySyntaxError = 3;  ///< the decompiled text does not compile
inline constexpr int kVerifyStopped = 4;      ///< the decompilation stopped early

/// `tavik --compile IN.lua -o OUT.luac`: returns the process exit status.
int RunCompile(const std::string& input, const std::string& output, std::ostream& out, std::ostream& err);

/// `tavik --verify FILE`: returns the process exit status (0 only when every
/// function compiles back identically).
int RunVerify(const std::string& input, std::ostream& out, std::ostream& err);

}  // namespace tavik
