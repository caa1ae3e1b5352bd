// Header check and load of generated chunks of growing size: many
// instructions, many constants, many nested functions. Time and allocated
// bytes per item should stay flat as the chunk grows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "chunk/chunk_reader.h"
#include "chunk/chunk_writer.h"
#include "chunk/instruction.h"
#include "chunk/loader.h"
#include "chunk/opcodes.h"

namespace {

std::size_t gAllocated = 0;  // bytes requested from operator new since the last reset

}  // namespace

// Out of line, so that the compiler does not pair an inlined new with free().
[[gnu::noinline]] void* operator new(std::size_t size) {
  gAllocated += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tavik::clsTF;

// Code shaped like compiler output: three instructions per source line.
void FillCode(clsTF& f, std::int64_t instructions) {
  for (std::int64_t pc = 0; pc + 1 < instructions; ++pc) {
    f.code.push_back({static_cast<std::int32_t>(tavik::MakeS(static_cast<int>(tavik::Op::PUSHINT), pc % 1000))});
    if (pc % 3 == 0) f.lines.push_back({static_cast<std::int32_t>(pc)});
  }
  f.code.push_back({0});
  f.lines.push_back({2147483645});
}

std::string InstructionsChunk(std::int64_t n) {
  clsTF f;
  f.sSource = "@generated.lua";
  FillCode(f, n);
  return tavik::WriteChunk(f);
}

std::string ConstantsChunk(std::int64_t n) {
  clsTF f;
  f.sSource = "@generated.lua";
  for (std::int64_t i = 0; i < n; ++i) {
    f.strings.push_back({"name_" + std::to_string(i)});
    f.numbers.push_back({static_cast<double>(i) + 0.5});
    f.locals.push_back({"local_" + std::to_string(i), i, i + 10});
  }
  FillCode(f, 4);
  return tavik::WriteChunk(f);
}

std::string FunctionsChunk(std::int64_t n) {
  clsTF root;
  root.sSource = "@generated.lua";
  for (std::int64_t i = 0; i < n; ++i) {
    auto child = std::make_unique<clsTF>();
    child->sSource = "@generated.lua";
    child->locals.push_back({"a", 0, 3});
    FillCode(*child, 4);
    root.functions.push_back(std::move(child));
  }
  FillCode(root, 4);
  return tavik::WriteChunk(root);
}

void Load(benchmark::State& state, const std::string& bytes) {
  const std::int64_t n = state.range(0);
  std::size_t allocated = 0;
  for (auto _ : state) {
    tavik::ChunkReader reader({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    gAllocated = 0;
    if (tavik::CheckHeader(reader).status != tavik::HeaderStatus::kOk) {
      state.SkipWithError("header refused");
      break;
    }
    tavik::LoadContext context;
    auto root = tavik::LoadFunction(reader, context);
    allocated = gAllocated;
    benchmark::DoNotOptimize(root.get());
  }
  state.SetComplexityN(n);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
  using C = benchmark::Counter;
  state.counters["time_per_item"] = C(static_cast<double>(n), C::kIsIterationInvariantRate | C::kInvert);
  state.counters["chunk_bytes"] = static_cast<double>(bytes.size());
  state.counters["alloc_bytes"] = C(static_cast<double>(allocated), C::kDefaults, C::kIs1024);
  state.counters["alloc_per_item"] = static_cast<double>(allocated) / static_cast<double>(n);
}

void BM_LoadInstructions(benchmark::State& state) { Load(state, InstructionsChunk(state.range(0))); }
BENCHMARK(BM_LoadInstructions)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

void BM_LoadConstants(benchmark::State& state) { Load(state, ConstantsChunk(state.range(0))); }
BENCHMARK(BM_LoadConstants)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

void BM_LoadNestedFunctions(benchmark::State& state) { Load(state, FunctionsChunk(state.range(0))); }
BENCHMARK(BM_LoadNestedFunctions)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
