// Translation time against the size of the code, for the shapes that could
// make it grow faster than the code: long functions, deep nesting, long
// and/or chains, long operator chains, huge constructors, loops with breaks
// one after another and inside each other, functions nested
// up to 1,000 deep; the self-check (compile the text again, compare) and
// the layout from the line table against the translation.
// Each should be linear: compare the times of n and 2n in the report (the
// BigO line gives the fitted curve).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "compiler/compile_stack.h"
#include "compiler/compiler.h"
#include "driver/line_layout.h"
#include "driver/self_check.h"
#include "translator/translator.h"

namespace {

using namespace tavik;

std::unique_ptr<clsTF> Compiled(const std::string& source) {
  CompileResult r = Compile(source, "=bench");
  if (!r.ok()) throw std::runtime_error("benchmark source does not compile: " + r.message);
  return std::move(r.root);
}

std::string LongFunction(std::int64_t n) {
  std::string s = "local a, b = 1, 2\n";
  for (std::int64_t i = 0; i < n; ++i) {
    switch (i % 5) {
      case 0: s += "x = a + b * " + std::to_string(i) + "\n"; break;
      case 1: s += "print(x, \"s\" .. a, t.k)\n"; break;
      case 2: s += "if x > a then y = x else y = a end\n"; break;
      case 3: s += "do local l = {x, y; k = a} f(l) end\n"; break;
      default: s += "t[a], t.b = b, a\n"; break;
    }
  }
  return s;
}

// Blocks directly inside each other, with a statement after each end.
std::string DeepNesting(std::int64_t n) {
  std::string s;
  for (std::int64_t i = 0; i < n; ++i) s += "if c" + std::to_string(i) + " then\n";
  s += "f()\n";
  for (std::int64_t i = n - 1; i >= 0; --i) s += "end\ng" + std::to_string(i) + "()\n";
  for (std::int64_t i = 0; i < n; ++i) s += (i % 2 ? "while c" : "if c") + std::to_string(i) + (i % 2 ? " do\n" : " then\n") + "f()\n";
  for (std::int64_t i = n - 1; i >= 0; --i) s += "g()\nend\n";
  return s;
}

std::string AndOrChain(std::int64_t n) {
  std::string value = "x = a0", test = "if a0";
  for (std::int64_t i = 1; i < n; ++i) {
    const char* op = i % 3 == 0 ? " or " : " and ";
    value += op + ("a" + std::to_string(i));
    test += op + ("a" + std::to_string(i));
  }
  return value + "\n" + test + " then f() end\n";
}

std::string OperatorChain(std::int64_t n) {
  std::string s = "x = a0";
  for (std::int64_t i = 1; i < n; ++i) s += (i % 2 ? " + a" : " - a") + std::to_string(i);
  // A concatenation keeps all its operands on the stack, which holds 250.
  for (std::int64_t i = 0; i < n; i += 100) {
    s += "\ny = b0";
    for (std::int64_t k = 1; k < 100; ++k) s += " .. b" + std::to_string(k);
  }
  return s + "\n";
}

std::string HugeConstructor(std::int64_t n) {
  std::string s = "t = {";
  for (std::int64_t i = 0; i < n; ++i) s += std::to_string(i) + ", ";
  s += "; ";
  for (std::int64_t i = 0; i < n; ++i) s += "k" + std::to_string(i) + " = {" + std::to_string(i) + "}, ";
  return s + "}\n";
}

// Loops inside each other, each left by a break: every loop asks what the
// loops inside it reach.
std::string NestedLoopsWithBreaks(std::int64_t n) {
  std::string s;
  for (std::int64_t i = 0; i < n; ++i) s += "while a do if b then break end\n";
  s += "f()\n";
  for (std::int64_t i = 0; i < n; ++i) s += "end\n";
  return s;
}

// Loops that are each read a second time: a repeat whose elseif chain
// also reads as the start of its test, and a repeat with a break at the
// start of a while 1.
std::string LoopsReadTwice(std::int64_t n) {
  std::string s;
  for (std::int64_t i = 0; i < n; ++i)
    s += i % 2 ? "repeat if a then x() elseif b < c then end until d\n" : "while 1 do repeat x() break until g y() end\n";
  return s;
}

// An elseif chain that is all of a while 1 body: each escape is a JMP back
// to the loop's head, so each may also close a loop there.
std::string WhileOneElseifChain(std::int64_t n) {
  std::string s = "while 1 do if a then x()\n";
  for (std::int64_t i = 0; i < n; ++i) s += "elseif b" + std::to_string(i) + " then y()\n";
  return s + "end end\n";
}

// Functions defined inside each other, n deep below the main chunk (999 is
// the deepest the translator takes: 1,000 with the main chunk), each with
// statements before and after the one it defines.
std::string NestedFunctions(std::int64_t n) {
  std::string s;
  for (std::int64_t i = 0; i < n; ++i) {
    s += "function f" + std::to_string(i) + "(a, b)\n";
    for (int k = 0; k < 20; ++k) s += "local x" + std::to_string(k) + " = a * " + std::to_string(k) + " + b\n";
  }
  for (std::int64_t i = 0; i < n; ++i) s += "print(a, b, \"s\" .. a)\nreturn a + b\nend\n";
  return s;
}

void Translate(benchmark::State& state, const std::string& source) {
  const std::unique_ptr<clsTF> root = Compiled(source);
  for (auto _ : state) {
    Translation text;
    // On a stack as large as the program gives the translator.
    compiler::RunWithStack(std::size_t{48} << 20, [&](std::size_t budget) {
      TranslateOptions options;
      options.stackBudget = budget;
      TranslateChunk(*root, options, text);
    });
    benchmark::DoNotOptimize(text.lines.data());
  }
  std::int64_t instructions = 0;
  auto count = [&instructions](const clsTF& f, auto& self) -> void {
    instructions += static_cast<std::int64_t>(f.code.size());
    for (const auto& child : f.functions) self(*child, self);
  };
  count(*root, count);
  state.counters["instructions"] = static_cast<double>(instructions);
  state.SetComplexityN(state.range(0));
}

// Loops one after another, each left by a break: every break is a place
// where a loop could start that no jump shows.
std::string LoopsWithBreaks(std::int64_t n) {
  std::string s;
  for (std::int64_t i = 0; i < n; ++i) {
    s += i % 2 ? "while z do if w then break end z = z - 1 end\n"
               : "for i = 1, 10 do if i > x then break end y = y + i end\n";
  }
  return s;
}

void BM_LongFunction(benchmark::State& state) { Translate(state, LongFunction(state.range(0))); }
void BM_DeepNesting(benchmark::State& state) { Translate(state, DeepNesting(state.range(0))); }
void BM_AndOrChain(benchmark::State& state) { Translate(state, AndOrChain(state.range(0))); }
void BM_OperatorChain(benchmark::State& state) { Translate(state, OperatorChain(state.range(0))); }
void BM_HugeConstructor(benchmark::State& state) { Translate(state, HugeConstructor(state.range(0))); }
void BM_LoopsWithBreaks(benchmark::State& state) { Translate(state, LoopsWithBreaks(state.range(0))); }
void BM_NestedLoopsWithBreaks(benchmark::State& state) { Translate(state, NestedLoopsWithBreaks(state.range(0))); }
void BM_LoopsReadTwice(benchmark::State& state) { Translate(state, LoopsReadTwice(state.range(0))); }
void BM_WhileOneElseifChain(benchmark::State& state) { Translate(state, WhileOneElseifChain(state.range(0))); }
void BM_NestedFunctions(benchmark::State& state) { Translate(state, NestedFunctions(state.range(0))); }

// The self-check of a long function's text, to compare with BM_LongFunction.
void BM_SelfCheckOfLongFunction(benchmark::State& state) {
  const std::unique_ptr<clsTF> root = Compiled(LongFunction(state.range(0)));
  Translation text;
  TranslateChunk(*root, TranslateOptions{}, text);
  std::string joined;
  for (const std::string& line : text.lines) (joined += line) += '\n';
  for (auto _ : state) {
    const std::string difference = SelfCheck(*root, joined);
    if (!difference.empty()) state.SkipWithError(difference.c_str());
    benchmark::DoNotOptimize(difference.data());
  }
  state.SetComplexityN(state.range(0));
}

// The layout from the line table of a text in the tidy layout: a long
// function whose statements stand one or several to a line, and a huge
// constructor whose items each had a line. The counters give the bytes of
// the tidy and the laid-out text; memory beside them is 16 bytes a token
// and 8 a token for lines.
std::string SpreadOut(const std::string& source) {
  std::string s;
  for (const char c : source) s += c == '\n' ? std::string("\n\n") : std::string(1, c);
  return s;
}

void Layout(benchmark::State& state, const std::string& source) {
  const std::unique_ptr<clsTF> root = Compiled(source);
  Translation text;
  TranslateChunk(*root, TranslateOptions{}, text);
  std::string tidy;
  for (const std::string& line : text.lines) (tidy += line) += "\r\n";
  std::size_t laid = 0;
  for (auto _ : state) {
    const std::string out = LayOutText(*root, tidy, 1);
    if (out.empty()) state.SkipWithError("the text was not laid out");
    laid = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["tidy_bytes"] = static_cast<double>(tidy.size());
  state.counters["laid_bytes"] = static_cast<double>(laid);
  state.SetComplexityN(state.range(0));
}

void BM_LayoutOfLongFunction(benchmark::State& state) { Layout(state, SpreadOut(LongFunction(state.range(0)))); }
void BM_LayoutOfHugeConstructor(benchmark::State& state) {
  std::string s = "t = {\n";
  for (std::int64_t i = 0; i < state.range(0); ++i) s += "  {name = \"n\", id = " + std::to_string(i) + "},\n";
  Layout(state, s + "}\n");
}

BENCHMARK(BM_LongFunction)->RangeMultiplier(2)->Range(1 << 10, 1 << 14)->UseRealTime()->Complexity(benchmark::oN);
BENCHMARK(BM_SelfCheckOfLongFunction)->RangeMultiplier(2)->Range(1 << 10, 1 << 14)->Complexity(benchmark::oN);
BENCHMARK(BM_LayoutOfLongFunction)->RangeMultiplier(2)->Range(1 << 10, 1 << 14)->Complexity(benchmark::oN);
BENCHMARK(BM_LayoutOfHugeConstructor)->RangeMultiplier(2)->Range(1 << 10, 1 << 14)->Complexity(benchmark::oN);
BENCHMARK(BM_DeepNesting)->RangeMultiplier(2)->Range(16, 256)->UseRealTime()->Complexity(benchmark::oN);
BENCHMARK(BM_AndOrChain)->RangeMultiplier(2)->Range(1 << 9, 1 << 13)->UseRealTime()->Complexity(benchmark::oN);
BENCHMARK(BM_OperatorChain)->RangeMultiplier(2)->Range(1 << 10, 1 << 15)->UseRealTime()->Complexity(benchmark::oN);
BENCHMARK(BM_HugeConstructor)->RangeMultiplier(2)->Range(1 << 9, 1 << 13)->UseRealTime()->Complexity(benchmark::oN);
BENCHMARK(BM_LoopsWithBreaks)->RangeMultiplier(2)->Range(1 << 10, 1 << 14)->UseRealTime()->Complexity(benchmark::oN);
BENCHMARK(BM_NestedLoopsWithBreaks)->RangeMultiplier(2)->Range(1 << 9, 1 << 12)->UseRealTime()->Complexity(benchmark::oN);
BENCHMARK(BM_LoopsReadTwice)->RangeMultiplier(2)->Range(1 << 10, 1 << 14)->UseRealTime()->Complexity(benchmark::oN);
BENCHMARK(BM_WhileOneElseifChain)->RangeMultiplier(2)->Range(1 << 9, 1 << 13)->UseRealTime()->Complexity(benchmark::oN);
BENCHMARK(BM_NestedFunctions)->Arg(124)->Arg(249)->Arg(499)->Arg(999)->UseRealTime()->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
