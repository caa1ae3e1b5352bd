// The program's operator new and delete: small blocks freed by a thread are
// kept on lists of that thread, by size, and handed out again.
//
// A decompilation makes and drops hundreds of thousands of small strings,
// nodes and vectors, and most are dropped together, when a tree or a text
// is done with: far more of one size at a time than the C library keeps
// for reuse per thread, so that most of them went through its slower
// general lists. Every block is still one the C library gave out: a kept
// block goes back to it when its list is full, and a large one at once.
// Only the program has this (not the library, whose caller has its own
// allocator); builds with sanitizers leave it out, so that they see every
// allocation.
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kGrain = 16;  // the C library's alignment and size step
constexpr std::size_t kClasses = 16;  // blocks of 16, 32, ... 256 bytes are kept
constexpr std::size_t kLargest = kGrain * kClasses;
constexpr unsigned kKeep = 1024;  // blocks kept per size at most, then freed

struct Block {
  Block* next;
};

// Per thread; trivial, so that it needs no set-up and is never torn down
// (what a thread still keeps when it ends is not given back: a few blocks).
struct Lists {
  Block* head[kClasses + 1];
  unsigned count[kClasses + 1];
};
thread_local constinit Lists tLists{};

// The list of a block of `bytes` bytes (a multiple of kGrain, at most kLargest).
std::size_t ClassOf(std::size_t bytes) { return bytes / kGrain; }

void* Allocate(std::size_t size) {
  std::size_t bytes = size;
  if (size <= kLargest) {
    bytes = size == 0 ? kGrain : (size + kGrain - 1) & ~(kGrain - 1);
    Lists& lists = tLists;
    const std::size_t c = ClassOf(bytes);
    if (Block* b = lists.head[c]) {
      lists.head[c] = b->next;
      --lists.count[c];
      return b;
    }
  }
  for (;;) {
    if (void* p = std::malloc(bytes)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// `bytes`: at most what the block can hold, rounded down to kGrain.
void Release(void* p, std::size_t bytes) {
  if (bytes >= kGrain && bytes <= kLargest) {
    Lists& lists = tLists;
    const std::size_t c = ClassOf(bytes);
    if (lists.count[c] < kKeep) {
      auto* b = static_cast<Block*>(p);
      b->next = lists.head[c];
      lists.head[c] = b;
      ++lists.count[c];
      return;
    }
  }
  std::free(p);
}

// A block whose size the caller does not pass: what it holds, as the C
// library's chunk tells it (8 bytes more than a multiple of kGrain).
void ReleaseUnsized(void* p) {
  if (p == nullptr) return;
  const std::size_t usable = malloc_usable_size(p);
  Release(p, usable < 8 ? 0 : (usable - 8) & ~(kGrain - 1));
}

// A block of `size` bytes as operator new made it: rounded up to kGrain
// where it is small enough to be kept.
void ReleaseSized(void* p, std::size_t size) {
  if (p == nullptr) return;
  if (size > kLargest) {
    std::free(p);
    return;
  }
  Release(p, size == 0 ? kGrain : (size + kGrain - 1) & ~(kGrain - 1));
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { ReleaseUnsized(p); }
void operator delete[](void* p) noexcept { ReleaseUnsized(p); }
void operator delete(void* p, std::size_t size) noexcept { ReleaseSized(p, size); }
void operator delete[](void* p, std::size_t size) noexcept { ReleaseSized(p, size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ReleaseUnsized(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ReleaseUnsized(p); }
