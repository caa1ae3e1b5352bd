// How deep the recovery and the printer may recurse: nesting in the chunk
// (blocks, functions, parenthesised groups) becomes recursion here, and a
// chunk may nest deeper than any stack holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik {

class StackLimit {
 public:
  StackLimit() = default;
  /// Allows frames down to `budget` bytes below the caller's frame (the
  /// stack grows downwards on every supported machine).
  [[gnu::noinline]] explicit StackLimit(std::size_t budget) {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    limit_ = here > budget ? here - budget : 0;
  }
  /// True when the caller's frame lies beyond the budget.
  [[gnu::noinline]] bool Exhausted() const {
    const bool beyond = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < limit_;
    reached_ = reached_ || beyond;
    return beyond;
  }
  /// True once Exhausted has said so: the work went (or tried to go) deeper
  /// than the budget, and a larger one could change its result.
  bool reached() const { return reached_; }

 private:
  std::uintptr_t limit_ = 0;
  mutable bool reached_ = false;
};

}  // namespace tavik
