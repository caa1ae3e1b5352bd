// Translation of a loaded chunk into Lua source lines.
//
// The recovery works from the code alone: statements end where the stack is
// back at the active locals, blocks and loops come from where jumps land,
// and expressions from a symbolic execution of the stack. Line information
// only decides nothing; local names are taken from the chunk when it has
// them and made up otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chunk/prototype.h"

namespace tavik {

/// Thrown inside the translator when the code cannot be translated further.
class TranslateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A translation that went deeper than a limit or the stack allows. Other
/// readings of the same code nest as deeply, so none is tried: retrying
/// each level's alternatives would take time and memory without end.
class NestedTooDeeply : public TranslateError {
 public:
  using TranslateError::TranslateError;
};

/// What reaches the caller when a translation stops early: which function,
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

/// How a run wants its text.
struct TranslateOptions {
  bool debug = false;  ///< a comment line per instruction before the statement it belongs to
  /// Stack bytes the translation may use below its entry; deeper nesting
  /// stops it with a clear reason instead of exhausting the stack. The
  /// default suits any thread; a caller with a larger stack passes more.
  std::size_t stackBudget = std::size_t{512} << 10;
};

/// The text of a chunk: one entry per output line, indentation included,
/// without line ends.
struct Translation {
  /// Where each line of the main body goes as soon as it is made, so that
  /// a long chunk's text is never held here; the sink may move the line
  /// away. Without one, the lines are kept in `lines`.
  std::function<void(std::string&)> sink;
  std::vector<std::string> lines;
  /// Set when the translation reached its stack budget somewhere, whether
  /// it went through or not: on a larger stack it could read more.
  bool stackReached = false;
};

/// How a prototype is named in messages: "main chunk" for the root, else
/// "function N" with its post-order index.
std::string FunctionLabel(const clsTF& f);

/// Translates the whole tree below `root`. On a failure the lines of the
/// statements completed so far are in `out` and TranslationStopped is thrown.
void TranslateChunk(const clsTF& root, const TranslateOptions& options, Translation& out);

}  // namespace tavik
