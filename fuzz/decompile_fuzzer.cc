// Translates whatever it is given in debug mode, then decompiles it as the
// program does, with the self-check that compiles the text back and compares
// it with the chunk. An input that starts with the chunk signature goes
// through the loader; any other input describes a prototype tree directly
// (constants, locals, a line table and raw instruction words), which reaches
// the translator's cases far more often than mutated chunk files do, and is
// written as a chunk for the decompilation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "chunk/chunk_reader.h"
#include "chunk/chunk_writer.h"
#include "chunk/load_error.h"
#include "chunk/loader.h"
#include "driver/decompile.h"
#include "driver/list_all.h"
#include "driver/run_context.h"
#include "translator/translator.h"

namespace {

using namespace tavik;

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t Byte() { return empty() ? 0 : data_[pos_++]; }
  std::uint32_t Word() {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return w;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

std::unique_ptr<clsTF> Describe(Bytes& in, int depth, std::int64_t& index) {
  static const char* const kNames[] = {"x", "print", "t", "end", "first name", "closure1", "a\"b", "For", "", "self"};
  auto f = std::make_unique<clsTF>();
  const int strings = in.Byte() % 6;
  for (int i = 0; i < strings; ++i) f->strings.push_back({kNames[in.Byte() % 10]});
  const int numbers = in.Byte() % 4;
  for (int i = 0; i < numbers; ++i) f->numbers.push_back({static_cast<double>(static_cast<std::int8_t>(in.Byte())) / 4});
  const int code = 1 + in.Byte() % 48;
  const int locals = in.Byte() % 6;
  for (int i = 0; i < locals; ++i) {
    const std::int64_t start = in.Byte() % (code + 2);
    f->locals.push_back({kNames[in.Byte() % 10], start, start + in.Byte() % (code + 2)});
  }
  f->numparams = in.Byte() % 3;
  f->is_vararg = in.Byte() & 1;
  const int children = depth < 3 ? in.Byte() % 3 : 0;
  for (int i = 0; i < children; ++i) {
    f->functions.push_back(Describe(in, depth + 1, index));
    f->functions.back()->index = ++index;
  }
  // Every instruction gets a line: a byte says whether a new line starts.
  std::int64_t line = 0;
  for (int pc = 0; pc < code; ++pc) {
    const std::uint8_t b = in.Byte();
    std::uint32_t word = in.Word();
    // Keep most operands small, as real code has them, yet allow any word.
    if ((b & 0x80) == 0) word = (word & 63u) | ((word >> 6) % 600u << 6);
    if ((b & 0x40) != 0 && (word & 63u) >= 32u && (word & 63u) <= 47u) {
      word = (word & 63u) | (static_cast<std::uint32_t>(33554431 + static_cast<std::int8_t>(b << 2) / 8) << 6);
    }
    f->code.push_back({static_cast<std::int32_t>(word)});
    if (pc == 0 || (b & 1) != 0) {
      if ((b & 2) != 0) f->lines.push_back({-1});
      f->lines.push_back({pc});
      ++line;
    }
  }
  f->code.back().lOP = 0;
  f->lines.push_back({2147483645});
  f->numcode = static_cast<std::int64_t>(f->code.size());
  f->numlines = static_cast<std::int64_t>(f->lines.size());
  f->numlocals = static_cast<std::int64_t>(f->locals.size());
  f->numstrings = static_cast<std::int64_t>(f->strings.size());
  f->numnumbers = static_cast<std::int64_t>(f->numbers.size());
  f->numfunctions = static_cast<std::int64_t>(f->functions.size());
  return f;
}

void Translate(clsTF& root, bool debug) {
  RunContext ctx;
  ctx.DebugMode = debug;
  try {
    ListAll(root, ctx);
  } catch (const TranslationStopped&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<clsTF> root;
  std::string chunk;
  if (size >= 4 && std::memcmp(data, "\x1bLua", 4) == 0) {
    chunk.assign(reinterpret_cast<const char*>(data), size);
    try {
      ChunkReader reader({data, size});
      if (CheckHeader(reader).status != HeaderStatus::kOk) return 0;
      LoadContext context;
      root = LoadChunk(reader, context);
    } catch (const LoadError&) {
      return 0;
    }
  } else {
    Bytes in(data, size);
    std::int64_t index = 0;
    root = Describe(in, 0, index);
    chunk = WriteChunk(*root);
  }
  Translate(*root, true);
  // As the program runs: the text is compiled back and compared with the
  // chunk, so the compiler also reads every text the translator writes.
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
  const DecompileOutcome out = DecompileBytes(bytes, false);
  if (out.result == kResultLoadFailed) __builtin_trap();  // it loaded above
  // The program compiles a laid-out text again only where the layout has not
  // shown it to give the chunk's code: it never passes a text whose
  // compilation finds other code.
  const ChunkResult program = DecompileChunk(bytes, "the input", TextSettings{}, LineEnd::kCrLf, {});
  if (program.status == kResultOk && out.result == kResultDiffers) __builtin_trap();
  return 0;
}
