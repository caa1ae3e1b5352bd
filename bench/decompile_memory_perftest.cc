// Peak memory of decompiling a file, for chunks of 1, 16 and 64 MiB compiled
// from generated source in three shapes (shape 0: a long statement list,
// 1: many functions, 2: one large table of records): the whole run of the
// program on one input, from reading the chunk to the written output file,
// with the self-check the program makes. The counters give the peak of live heap bytes, in MiB and
// as a multiple of the chunk's size, and the size of the text written. Time
// is reported too, but memory is the point.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>

#include "chunk/chunk_writer.h"
#include "compiler/compiler.h"
#include "driver/batch.h"
#include "driver/decompile.h"
#include "driver/reporter.h"
#include "driver/run_context.h"

namespace {

// Live heap bytes and their peak since the last reset, over every thread
// (the translation runs on a thread of its own).
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void Allocated(std::size_t size) {
  const std::size_t now = gLive.fetch_add(size) + size;
  std::size_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}

void* Allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  Allocated(malloc_usable_size(p));
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  gLive.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

// Out of line, so that the compiler does not pair an inlined new with free().
[[gnu::noinline]] void* operator new(std::size_t size) { return Allocate(size); }
[[gnu::noinline]] void* operator new[](std::size_t size) { return Allocate(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { Free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { Free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { Free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { Free(p); }

namespace {

// The shapes of chunk whose memory is measured.
enum Shape : int {
  kStatements = 0,  ///< one long list of statements in the main chunk
  kFunctions = 1,   ///< many functions of everyday shapes
  kTable = 2,       ///< one large table of records, as game data has
};

// Source around the modules of a shape.
const char* Prefix(Shape shape) { return shape == kTable ? "data = {\n" : ""; }
const char* Suffix(Shape shape) { return shape == kTable ? "}\n" : ""; }

// One module of generated source in the given shape, 200 statements,
// functions or records long.
std::string Module(Shape shape, int m) {
  std::string out;
  char buffer[1024];
  if (shape == kFunctions) out = "function module" + std::to_string(m) + "()\n";
  for (int f = 0; f < 200; ++f) {
    switch (shape) {
      case kStatements:
        std::snprintf(buffer, sizeof buffer,
                      "x = a + b * %d\n"
                      "print(x, \"s%d\" .. a, t.k)\n"
                      "if x > a then y = x else y = %d end\n"
                      "t[a], t.b = b, a\n",
                      f, f % 50, m % 100);
        break;
      case kFunctions:
        std::snprintf(buffer, sizeof buffer,
                      "  function f%d_%d(a, b, c)\n"
                      "    local t = {a, b, c; n = %d, s = \"text %d\"}\n"
                      "    if a > b and c ~= nil then\n"
                      "      t.x = a * b + c / 2 - %d\n"
                      "    elseif b then\n"
                      "      for i = 1, %d do t[i] = t[i - 1] .. \"v\" end\n"
                      "    else\n"
                      "      while c < 10 do c = c + 1 end\n"
                      "    end\n"
                      "    print(t, a, \"s%d\")\n"
                      "    return t, a + b\n"
                      "  end\n",
                      m, f, f, m, f, f % 17 + 1, f);
        break;
      case kTable:
        std::snprintf(buffer, sizeof buffer,
                      "  {name = \"unit_%d\", id = %d, health = %d.5, pos = {%d, 0, -%d}, tags = {\"a%d\", \"b\"}},\n",
                      f % 300, m * 200 + f, f * 7, f, m % 1000, f % 20);
        break;
    }
    out += buffer;
  }
  return shape == kFunctions ? out + "end\n" : out;
}

// A chunk of the shape of at least `mebibytes` MiB, compiled from as many
// modules as that takes.
const std::string& ChunkOf(Shape shape, int mebibytes) {
  static std::map<std::pair<int, int>, std::string> chunks;
  std::string& chunk = chunks[{shape, mebibytes}];
  if (!chunk.empty()) return chunk;
  const std::size_t want = static_cast<std::size_t>(mebibytes) << 20;
  auto compile = [](const std::string& source) {
    const tavik::CompileResult result = tavik::Compile(source, "@generated.lua");
    if (!result.ok()) {
      std::fprintf(stderr, "generated source does not compile: %d: %s\n", result.line, result.message.c_str());
      std::abort();
    }
    return tavik::WriteChunk(*result.root);
  };
  // Later modules share constants with earlier ones and take less room:
  // the count grows until the chunk is large enough.
  std::size_t modules = 1;
  for (;;) {
    std::string source = Prefix(shape);
    for (std::size_t m = 0; m < modules; ++m) source += Module(shape, static_cast<int>(m));
    chunk = compile(source + Suffix(shape));
    if (chunk.size() >= want) return chunk;
    modules = modules * want / chunk.size() + 1;
  }
}

void DecompileFilePeakMemory(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const bool debug = state.range(2) != 0;
  const std::string& chunk = ChunkOf(shape, static_cast<int>(state.range(1)));
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tavik-memory-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string input = (dir / "generated.luac").string();
  std::ofstream(input, std::ios::binary) << chunk;
  std::size_t peak = 0;
  for (auto _ : state) {
    // As the program's first form runs: a batch of one, with the self-check.
    tavik::BatchInput in;
    in.path = input;
    in.relative = "generated.luac";
    tavik::BatchOptions options;
    options.debug = debug;
    options.jobs = 1;
    options.summary = false;
    std::ostringstream out, err;
    tavik::Reporter report(err, tavik::MessageStyle::kBare);
    gPeak.store(gLive.load());
    const std::size_t before = gLive.load();
    const int result = tavik::RunBatch({in}, options, out, report);
    peak = std::max(peak, gPeak.load() - before);
    if (result != tavik::kResultOk) state.SkipWithError(("status " + std::to_string(result)).c_str());
  }
  const auto output = std::filesystem::file_size(input + ".Tavik");
  std::filesystem::remove_all(dir);
  state.counters["chunk_MiB"] = static_cast<double>(chunk.size()) / (1 << 20);
  state.counters["text_MiB"] = static_cast<double>(output) / (1 << 20);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  const double ratio = static_cast<double>(peak) / static_cast<double>(chunk.size());
  state.counters["peak_per_chunk_byte"] = ratio;
  // At most 4 times the chunk plain, 6 times with the debug listing.
  state.counters["within_goal"] = ratio <= (debug ? 6.0 : 4.0) ? 1 : 0;
}

}  // namespace

BENCHMARK(DecompileFilePeakMemory)
    ->ArgNames({"shape", "MiB", "debug"})
    ->ArgsProduct({{kStatements, kFunctions, kTable}, {1, 16, 64}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
