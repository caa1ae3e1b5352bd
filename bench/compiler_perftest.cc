// Compile time of generated programs of growing size. Every block adds its
// own globals, fields, strings and numbers to the main function's constant
// lists, so a look-up that is not constant-time shows as growth per line.
#include <benchmark/benchmark.h>

#include <string>

#include "compiler/compiler.h"

namespace {

// A program of about `lines` lines in blocks of ten, each a small function
// and a call of it.
std::string Program(std::int64_t lines) {
  std::string s;
  for (std::int64_t i = 0; i * 10 < lines; ++i) {
    const std::string n = std::to_string(i);
    s += "function f" + n + "(a, b)\n";
    s += "  local x = a * " + n + ".5 + b\n";
    s += "  if x > " + n + " then x = x - 1 elseif x < 0 then x = -x else x = %g" + n + " end\n";
    s += "  local t = {\"s" + n + "\", " + n + ", {1, 2, 3}; n" + n + " = x, k = 1}\n";
    s += "  while x > 0 and not t.done do x = x - 2 end\n";
    s += "  for k, v in t do print(k, v, \"k" + n + "\") end\n";
    s += "  return t, x .. \"v" + n + "\"\n";
    s += "end\n";
    s += "g" + n + " = f" + n + "(" + n + ", " + n + ".25)\n";
    s += "h" + n + " = {x = g" + n + ", y = " + n + ".75}\n";
  }
  return s;
}

void BM_CompileProgram(benchmark::State& state) {
  const std::string source = Program(state.range(0));
  for (auto _ : state) {
    tavik::CompileResult result = tavik::Compile(source, "@generated.lua");
    if (!result.ok()) {
      state.SkipWithError(result.message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result.root);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
}
BENCHMARK(BM_CompileProgram)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// One function with a long chain of `elseif': the jump lists the chain
// builds are the reference compiler's own, walked to their end on each
// branch, so this shows their cost separately.
void BM_CompileElseifChain(benchmark::State& state) {
  std::string source = "local x = 1\nif x == 0 then x = 1\n";
  for (std::int64_t i = 1; i < state.range(0); ++i) source += "elseif x == " + std::to_string(i) + " then x = 1\n";
  source += "end\n";
  for (auto _ : state) {
    tavik::CompileResult result = tavik::Compile(source, "@generated.lua");
    benchmark::DoNotOptimize(result.root);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CompileElseifChain)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
