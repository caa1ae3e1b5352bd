// Translation of one function prototype into Lua source lines.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "chunk/prototype.h"
#include "driver/run_context.h"

namespace tavik {

/// Thrown by an opcode case when the chunk cannot be translated further.
class TranslateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// What reaches the driver when a translation stops early: which function,
/// which instruction (1-based; 0 before the first), and why.
class TranslationStopped : public std::runtime_error {
 public:
  TranslationStopped(std::string function, std::int64_t pc, std::string reason)
      : std::runtime_error(reason), function_(std::move(function)), pc_(pc), reason_(std::move(reason)) {}
  const std::string& function() const { return function_; }
  std::int64_t pc() const { return pc_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string function_;
  std::int64_t pc_;
  std::string reason_;
};

/// How a prototype is named in messages: "main chunk" for the root, else
/// "function N" (its post-order index) with its name when it has one.
std::string FunctionLabel(const clsTF& f);

/// Translates the prototype's instructions into lines of `ctx`.
/// Throws TranslationStopped when the translation cannot go on.
void Translate(clsTF& f, RunContext& ctx);

/// Header line of a nested prototype (nothing for the root or an inline header).
void WriteHeader(clsTF& f, RunContext& ctx);
/// Closing line of a nested prototype: "end", or "end)" after an inline header.
void WriteFooter(clsTF& f, RunContext& ctx);
/// Header text of a prototype written inside a call expression; marks it inline.
std::string GetHeader(clsTF& f);

}  // namespace tavik
