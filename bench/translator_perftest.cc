// Translation time against the size of a function: instructions, local
// records (all in scope at once, read in a scattered order) and constants.
// Each should be linear.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "chunk/instruction.h"
#include "chunk/opcodes.h"
#include "chunk/prototype.h"
#include "translator/translator.h"

namespace {

using namespace tavik;

constexpr std::int64_t kLineEnd = 2147483645;

struct Builder {
  clsTF f;
  void On(std::initializer_list<std::uint32_t> words) {
    f.lines.push_back({static_cast<std::int64_t>(f.code.size())});
    for (std::uint32_t w : words) f.code.push_back({w});
  }
  clsTF& Done() {
    f.code.push_back({0});
    f.lines.push_back({kLineEnd});
    f.numcode = static_cast<std::int64_t>(f.code.size());
    f.numlines = static_cast<std::int64_t>(f.lines.size());
    f.numlocals = static_cast<std::int64_t>(f.locals.size());
    f.numstrings = static_cast<std::int64_t>(f.strings.size());
    f.numnumbers = static_cast<std::int64_t>(f.numbers.size());
    return f;
  }
};

int I(Op op) { return static_cast<int>(op); }

void Run(benchmark::State& state, clsTF& f) {
  for (auto _ : state) {
    Translation text;
    TranslateChunk(f, TranslateOptions{}, text);
    benchmark::DoNotOptimize(text.lines.data());
  }
  state.SetComplexityN(state.range(0));
}

// n statements: assignments, calls and if blocks in turn.
void BM_Instructions(benchmark::State& state) {
  Builder b;
  b.f.strings = {{"x"}, {"a"}, {"b"}, {"print"}};
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    switch (i % 3) {
      case 0:
        b.On({MakeU(I(Op::GETGLOBAL), 1), MakeU(I(Op::GETGLOBAL), 2), MakeU(I(Op::ADD), 0), MakeU(I(Op::SETGLOBAL), 0)});
        break;
      case 1:
        b.On({MakeU(I(Op::GETGLOBAL), 3), MakeU(I(Op::GETGLOBAL), 0), MakeAB(I(Op::CALL), 0, 0)});
        break;
      default:
        b.On({MakeU(I(Op::GETGLOBAL), 0), MakeS(I(Op::JMPF), 3)});
        b.On({MakeU(I(Op::GETGLOBAL), 3), MakeU(I(Op::GETGLOBAL), 1), MakeAB(I(Op::CALL), 0, 0)});
        break;
    }
  }
  Run(state, b.Done());
}

// n local records in blocks of their own (do local v = i; f(v, w) end),
// read while 150 outer locals stay in scope.
void BM_Locals(benchmark::State& state) {
  constexpr std::int64_t kOuter = 150;
  Builder b;
  b.f.strings = {{"f"}};
  const std::int64_t n = state.range(0);
  const std::int64_t end = kOuter + 6 * n + 1;
  for (std::int64_t i = 0; i < kOuter; ++i) {
    b.On({MakeS(I(Op::PUSHINT), i)});
    b.f.locals.push_back({"outer" + std::to_string(i), i + 1, end});
  }
  for (std::int64_t i = 0; i < n; ++i) {
    const auto p = static_cast<std::int64_t>(b.f.code.size());
    b.On({MakeS(I(Op::PUSHINT), i)});
    b.On({MakeU(I(Op::GETGLOBAL), 0), MakeU(I(Op::GETLOCAL), kOuter), MakeU(I(Op::GETLOCAL), (i * 7919) % kOuter),
          MakeAB(I(Op::CALL), kOuter + 1, 0), MakeU(I(Op::POP), 1)});
    b.f.locals.push_back({"v" + std::to_string(i), p + 1, p + 5});
  }
  Run(state, b.Done());
}

// n string and n number constants, each used once.
void BM_Constants(benchmark::State& state) {
  Builder b;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    b.f.strings.push_back({"name" + std::to_string(i)});
    b.f.numbers.push_back({static_cast<double>(i) + 0.5});
    b.On({MakeU(I(Op::PUSHNUM), i), MakeU(I(Op::SETGLOBAL), i)});
  }
  Run(state, b.Done());
}

BENCHMARK(BM_Instructions)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity(benchmark::oN);
BENCHMARK(BM_Locals)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity(benchmark::oN);
BENCHMARK(BM_Constants)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
