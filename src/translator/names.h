// Names for locals the chunk does not name: parameters a1, a2, ...; other
// locals l1, l2, ...; numeric for variables i, j, i3, ...; generic for
// variables k, v, then k2, v2, ... A made-up name never equals a name the
// function or a function nested in it uses otherwise (a global, a field,
// an upvalue, a reserved word).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "chunk/prototype.h"

namespace tavik {

class NameScheme {
 public:
  /// `f` gives the names to avoid: its string constants (globals and
  /// fields), those of its nested functions that a made-up name could
  /// equal, and `upvalues`.
  NameScheme(const clsTF& f, const std::vector<std::string>& upvalues);

  std::string Parameter(std::int64_t position);  ///< 1-based
  std::string Local();
  std::string NumericLoop(std::int64_t depth);   ///< 1 for the outermost numeric for
  std::string GenericKey(std::int64_t depth);
  std::string GenericValue(std::int64_t depth);
  /// How many locals were named; Rewind goes back to such a count.
  std::int64_t Count() const { return locals_; }
  void Rewind(std::int64_t count) { locals_ = count; }
  /// `name` when it can stand as a local's name here, else a made-up one.
  std::string Usable(const std::string& name);

 private:
  std::string Free(const std::string& wanted);
  std::unordered_set<std::string> avoid_;
  std::int64_t locals_ = 0;
};

}  // namespace tavik
