// Re-indentation of buffers shaped like translator output: a long if/else
// chain (each "else" opens a deeper "if"), and flat code.
#include <benchmark/benchmark.h>

#include "driver/reindent.h"

namespace {

// Branch i is padded by 4 * i spaces, so the line count is linear (4 * branches + 1) but the
// padding is quadratic: 8 * n * (n - 1) spaces, about 128 million at 4000 branches.
std::vector<tavik::OutputLine> Chain(std::int64_t branches) {
  tavik::RunContext ctx;
  for (std::int64_t i = 0; i < branches; ++i) {
    const std::string pad(static_cast<std::size_t>(4 * i), ' ');
    ctx.AddLine(pad + "if c" + std::to_string(i) + " then");
    ctx.AddLine(pad + "    f(" + std::to_string(i) + ")");
    ctx.AddLine(pad + "else");
  }
  // Counts down from branches - 1 to 0, so the innermost `if' is closed first; zero branches give
  // no "end".
  for (std::int64_t i = branches; i-- > 0;) ctx.AddLine(std::string(static_cast<std::size_t>(4 * i), ' ') + "end");
  ctx.AddLine("x = 1");
  return ctx.OutputLines;
}

std::vector<tavik::OutputLine> Flat(std::int64_t lines) {
  tavik::RunContext ctx;
  for (std::int64_t i = 0; i < lines; ++i) ctx.AddLine("    x" + std::to_string(i) + " = " + std::to_string(i));
  return ctx.OutputLines;
}

void BM_ReindentElseIfChain(benchmark::State& state) {
  const auto input = Chain(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // Reindent changes its argument, so each iteration needs a fresh copy, made while the clock is
    // stopped.
    auto lines = input;
    state.ResumeTiming();
    tavik::Reindent(lines);
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetComplexityN(state.range(0));
}
// No curve is named, so the library picks the best fit against the number of branches, not bytes.
BENCHMARK(BM_ReindentElseIfChain)->RangeMultiplier(2)->Range(250, 4000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ReindentFlat(benchmark::State& state) {
  const auto input = Flat(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto lines = input;
    state.ResumeTiming();
    tavik::Reindent(lines);
    // OutputPass runs inside the timed part here, unlike in the chain benchmark.
    benchmark::DoNotOptimize(tavik::OutputPass(lines).size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReindentFlat)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
