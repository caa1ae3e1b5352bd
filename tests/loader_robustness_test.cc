// Broken chunks (every prefix and every single-byte corruption of real ones)
// must end in a clean header refusal, a LoadError, or a consistent tree, and no
// corrupted count may make the loader ask for memory out of proportion to the
// file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "chunk/loader.h"
#include "chunk_writer.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAVIK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_ASAN 1
#endif
#endif

namespace {

// Allocation accounting, switched on only around one load.
bool gCounting = false;
std::size_t gLargest = 0;
std::size_t gTotal = 0;

void Count(std::size_t size) {
  if (!gCounting) return;
  gTotal += size;
  if (size > gLargest) gLargest = size;
}

}  // namespace

#ifdef TAVIK_ASAN
// The sanitizer's own allocation hook, so that its operator new (and its check
// that new pairs with delete) stays in place for the whole test binary.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                          void (*)(const volatile void*));

namespace {

void OnMalloc(const volatile void*, std::size_t size) { Count(size); }
void OnFree(const volatile void*) {}
// Without the hook every count would read zero and the budgets would pass unchecked.
[[maybe_unused]] const bool gHooked = [] {
  if (__sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) == 0) std::abort();
  return true;
}();

}  // namespace
#else
// Out of line, so that the compiler does not pair an inlined new with free().
[[gnu::noinline]] void* operator new(std::size_t size) {
  Count(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace tavik {
namespace {

enum class Outcome { kRefused, kFailed, kLoaded };

struct Verdict {
  Outcome outcome;
  std::size_t largest;  ///< largest single allocation of the load
  std::size_t total;    ///< all bytes allocated by the load
};

// Counts agree with the lists, and the post-order numbers are 1..N in order.
void ExpectConsistent(const clsTF& f, std::int64_t& next, const std::string& where) {
  auto expectList = [&](std::int64_t count, std::size_t size, const char* what) {
    EXPECT_EQ(size, count > 0 ? static_cast<std::size_t>(count) : 0u) << where << " " << what;
  };
  expectList(f.numlocals, f.locals.size(), "locals");
  expectList(f.numlines, f.lines.size(), "lines");
  expectList(f.numstrings, f.strings.size(), "strings");
  expectList(f.numnumbers, f.numbers.size(), "numbers");
  expectList(f.numfunctions, f.functions.size(), "functions");
  expectList(f.numcode, f.code.size(), "code");
  if (!f.code.empty()) {
    EXPECT_EQ(f.code.back().lOP, 0) << where;
  }
  for (const auto& child : f.functions) {
    ExpectConsistent(*child, next, where);
    EXPECT_EQ(child->index, ++next) << where;
  }
}

Verdict Load(const std::string& bytes, const std::string& where) {
  ChunkReader reader({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  gLargest = gTotal = 0;
  gCounting = true;
  Verdict v{Outcome::kLoaded, 0, 0};
  std::unique_ptr<clsTF> root;
  try {
    if (CheckHeader(reader).status != HeaderStatus::kOk) {
      v.outcome = Outcome::kRefused;
    } else {
      LoadContext context;
      root = LoadFunction(reader, context);
    }
  } catch (const LoadError& e) {
    v.outcome = Outcome::kFailed;
    EXPECT_NE(std::string(e.what()), "") << where;
  }
  // Anything else (bad_alloc, length_error ...) escapes and fails the test.
  gCounting = false;
  v.largest = gLargest;
  v.total = gTotal;
  if (root) {
    std::int64_t next = 0;
    ExpectConsistent(*root, next, where);
    EXPECT_EQ(root->index, 0) << where;
  }
  return v;
}

// What a sound loader may allocate for a file of `size` bytes: every record
// it keeps costs a bounded multiple of the bytes it was read from.
std::size_t Budget(std::size_t size) { return 32 * size + 4096; }

const char* const kChunks[] = {
    "corpus/functions.luac", "corpus/control.luac",     "corpus/bigtables.luac",
    "corpus/scene.luac",     "variants/basics.int8.luac", "variants/basics.size8.luac",
    "variants/basics.bigendian.luac",
};

TEST(LoaderRobustness, EveryPrefixFailsCleanly) {
  for (const char* name : kChunks) {
    const std::string whole = test::ReadFixture(name);
    for (std::size_t size = 0; size < whole.size(); ++size) {
      const std::string where = std::string(name) + " cut at " + std::to_string(size);
      const Verdict v = Load(whole.substr(0, size), where);
      EXPECT_NE(v.outcome, Outcome::kLoaded) << where;
      EXPECT_LE(v.total, Budget(size)) << where;
    }
    EXPECT_EQ(Load(whole, name).outcome, Outcome::kLoaded) << name;
  }
}

TEST(LoaderRobustness, EverySingleByteCorruptionFailsCleanlyOrLoads) {
  for (const char* name : kChunks) {
    const std::string whole = test::ReadFixture(name);
    int loaded = 0;
    int failed = 0;
    for (std::size_t at = 0; at < whole.size(); ++at) {
      const auto original = static_cast<unsigned char>(whole[at]);
      for (unsigned value : {original ^ 0xffu, 0x00u, 0x7fu, 0x80u, 0xffu}) {
        if (value == original) continue;
        std::string bytes = whole;
        bytes[at] = static_cast<char>(value);
        const std::string where = std::string(name) + " byte " + std::to_string(at) + " = " + std::to_string(value);
        const Verdict v = Load(bytes, where);
        EXPECT_LE(v.largest, Budget(bytes.size())) << where;
        EXPECT_LE(v.total, Budget(bytes.size())) << where;
        (v.outcome == Outcome::kLoaded ? loaded : failed) += 1;
      }
    }
    EXPECT_GT(failed, 0) << name;
    EXPECT_GT(loaded, 0) << name;  // corrupted operands and names still load
  }
}

}  // namespace
}  // namespace tavik
