#include "compiler/compile_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#if defined(__GLIBC__)
#include <pthread.h>
#endif

namespace tavik::compiler {
namespace {

#if defined(__GLIBC__)
// The free stack below the caller as the C library tells it, by its own
// (slower) reading of the stack's bounds.
std::size_t LibraryFreeStack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* stack = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &stack, &size) == 0;
  pthread_attr_destroy(&attr);
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const auto low = reinterpret_cast<std::uintptr_t>(stack);
  return known && here > low ? here - low : 0;
}

// A free stack counted too large would let the translator run past the
// end of it; on the main thread (which runs the tests) and on another.
TEST(FreeStack, NeverReachesBelowTheStackTheLibraryKnows) {
  auto check = [] {
    const std::size_t library = LibraryFreeStack();
    const std::size_t ours = FreeStack();
    ASSERT_GT(library, 0u);
    EXPECT_GT(ours, 0u);
    EXPECT_LE(ours, library + 4096);
    EXPECT_GE(ours + (std::size_t{64} << 10), library);
  };
  check();
  std::thread(check).join();
}
#endif

}  // namespace
}  // namespace tavik::compiler
