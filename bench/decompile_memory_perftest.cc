// Peak memory of decompiling a file, for chunks of 1, 16 and 64 MiB compiled
// from generated source: the whole run of the program on one input, from
// reading the chunk to the written output file, with the self-check the
// program makes. The counters give the peak of live heap bytes, in MiB and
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

// One module of generated source: a function that defines 200 functions of
// everyday shapes (tables, conditions, loops, calls, strings).
std::string Module(int m) {
  std::string out = "function module" + std::to_string(m) + "()\n";
  char buffer[1024];
  for (int f = 0; f < 200; ++f) {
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
    out += buffer;
  }
  return out + "end\n";
}

// A chunk of at least `mebibytes` MiB, compiled from as many modules as that takes.
const std::string& ChunkOf(int mebibytes) {
  static std::map<int, std::string> chunks;
  std::string& chunk = chunks[mebibytes];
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
  const std::size_t perModule = compile(Module(0)).size();
  const int modules = static_cast<int>(want / perModule) + 1;
  std::string source;
  for (int m = 0; m < modules; ++m) source += Module(m);
  chunk = compile(source);
  return chunk;
}

void DecompileFilePeakMemory(benchmark::State& state) {
  const bool debug = state.range(1) != 0;
  const std::string& chunk = ChunkOf(static_cast<int>(state.range(0)));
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
  state.counters["peak_per_chunk_byte"] = static_cast<double>(peak) / static_cast<double>(chunk.size());
}

}  // namespace

BENCHMARK(DecompileFilePeakMemory)
    ->ArgNames({"MiB", "debug"})
    ->ArgsProduct({{1, 16, 64}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
