// The C stack the parser recurses on. A compilation runs on a thread of its
// own whose stack is sized for the deepest nesting the parser accepts, and a
// guard refuses to go deeper where a build's frames are larger than that
// sizing assumed, so that no source can exhaust the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tavik::compiler {

/// Stack bytes one syntax level may take, with room to spare: a nested
/// block or parenthesis takes about 200 bytes, and two to three times that
/// with AddressSanitizer's red zones. The sanitized total stays below the
/// 64 MiB beyond which AddressSanitizer cannot clean up after an exception
/// thrown from the deepest level. Larger frames (an unoptimised build) meet
/// the guard below before the level limit.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kBytesPerLevel = 1200;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr std::size_t kBytesPerLevel = 1200;
#else
inline constexpr std::size_t kBytesPerLevel = 512;
#endif
#else
inline constexpr std::size_t kBytesPerLevel = 512;
#endif

/// What a guard keeps free below the deepest frame it allows, for the
/// non-recursive code under it and for throwing the error.
inline constexpr std::size_t kStackReserve = std::size_t{256} << 10;

/// The stack a guard allows when the compilation runs on the caller's own
/// thread, whose stack size is not known: little enough for any thread.
inline constexpr std::size_t kCallerStackBudget = std::size_t{512} << 10;

/// What a guard made with `retry` throws when its budget runs out: the work
/// is to be run again on a larger stack, not refused.
struct StackExhausted {};

/// Allows frames down to `budget` bytes below the frame that creates it
/// (the stack grows downwards on every supported machine).
class StackGuard {
 public:
  explicit StackGuard(std::size_t budget, bool retry = false);
  /// True when the caller's frame is deeper than the budget allows.
  [[gnu::noinline]] bool Exhausted() const;
  bool retry() const { return retry_; }

 private:
  std::uintptr_t limit_;
  bool retry_;
};

/// Bytes of stack free below the caller's frame on its own thread; 0 when
/// the system does not tell.
std::size_t FreeStack();

/// Runs `work` on a thread with a stack of `size` bytes and waits for it,
/// passing on whatever it throws. The thread is the calling thread's own
/// and waits for its next work until EndStackThreads, so that the stack is
/// made once. `work` gets the stack budget it may use: `size` less
/// kStackReserve, or kCallerStackBudget when no such thread can be started
/// and it runs on the caller's thread instead. Called on a thread
/// that RunWithStack started, with at least that budget still free below
/// the caller, it runs `work` right there, with the same budget.
void RunWithStack(std::size_t size, const std::function<void(std::size_t budget)>& work);

/// Ends the threads that RunWithStack started for the calling thread and
/// waits for their end. A thread that used RunWithStack calls it before it
/// ends, and the program before it exits: a thread still ending while the
/// process ends can crash it (under wine it does). Those not ended so are
/// told to end when the calling thread ends, and not waited for.
void EndStackThreads() noexcept;

}  // namespace tavik::compiler
