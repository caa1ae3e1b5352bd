#include "chunk/loader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "chunk/opcodes.h"

namespace tavik {
namespace {

// Reads a record count and checks, before anything is allocated, that the
// bytes left could hold that many records of at least `minBytes` each. A
// negative count is refused, as the reference loader refuses it (it asks
// for a block of that many records, which no allocation can give).
std::int64_t ReadCount(ChunkReader& reader, std::uint64_t minBytes, const char* what) {
  const std::size_t at = reader.position();
  const std::int64_t count = reader.ReadInt();
  if (count < 0) {
    throw LoadError(kErrInvalidArgument, "negative count: " + std::to_string(count) + " " + what +
                                             " announced at offset " + std::to_string(at));
  }
  if (count > 0 && static_cast<std::uint64_t>(count) > reader.Remaining() / minBytes) {
    throw LoadError(kErrTruncated, "truncated chunk: " + std::to_string(count) + " " + what +
                                       " announced at offset " + std::to_string(at) +
                                       ", more than the rest of the file can hold");
  }
  return count;
}

// A line-information value as a 32-bit word. One beyond that, which only
// an 8-byte int field holds, is kept as the nearest word: every reader of
// the table takes the two alike (as no line, or past the code).
std::int32_t LineWord(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

std::uint64_t MinString(const ChunkFormat& f) { return static_cast<std::uint64_t>(f.sizeSize) + 1; }

std::uint64_t MinPrototype(const ChunkFormat& f) {
  // source, lineDefined, numparams, is_vararg, maxstacksize and six counts.
  return MinString(f) + 3u * static_cast<unsigned>(f.intSize) + 1u + 6u * static_cast<unsigned>(f.intSize);
}

}  // namespace

std::unique_ptr<clsTF> LoadChunk(ChunkReader& reader, LoadContext& context) {
  std::unique_ptr<clsTF> root = LoadFunction(reader, context);
  if (reader.Remaining() > 0) {
    const std::size_t n = reader.Remaining();
    throw LoadError(kErrInvalidArgument, std::to_string(n) + (n == 1 ? " byte follows" : " bytes follow") +
                                             " the chunk, which ends at offset " + std::to_string(reader.position()) +
                                             ": the file apparently holds more than one chunk, or a damaged one");
  }
  return root;
}

std::unique_ptr<clsTF> LoadFunction(ChunkReader& reader, LoadContext& context, int depth) {
  if (depth > kMaxNesting) {
    throw LoadError(kErrTooDeep, "nested functions deeper than " + std::to_string(kMaxNesting) +
                                     " levels at offset " + std::to_string(reader.position()));
  }
  auto f = std::make_unique<clsTF>();
  f->sSource = reader.ReadString();
  f->lineDefined = reader.ReadInt();
  f->numparams = reader.ReadInt();
  f->is_vararg = reader.ReadByte();
  f->maxstacksize = reader.ReadInt();
  LoadLocals(reader, *f);
  LoadLines(reader, *f);
  LoadConstants(reader, *f, context, depth);
  LoadCode(reader, *f);
  return f;
}

void LoadLocals(ChunkReader& reader, clsTF& f) {
  const ChunkFormat& fmt = reader.format();
  f.numlocals = ReadCount(reader, MinString(fmt) + 2u * static_cast<unsigned>(fmt.intSize), "local records");
  if (f.numlocals > 0) f.locals.reserve(static_cast<std::size_t>(f.numlocals));
  for (std::int64_t i = 0; i < f.numlocals; ++i) {
    clsLocal local;
    local.localname = reader.ReadString();
    local.startpc = reader.ReadInt();
    local.endpc = reader.ReadInt();
    f.locals.push_back(std::move(local));
  }
}

void LoadLines(ChunkReader& reader, clsTF& f) {
  f.numlines = ReadCount(reader, static_cast<unsigned>(reader.format().intSize), "line entries");
  if (f.numlines > 0) f.lines.reserve(static_cast<std::size_t>(f.numlines));
  for (std::int64_t i = 0; i < f.numlines; ++i) f.lines.push_back({LineWord(reader.ReadInt())});
}

void LoadConstants(ChunkReader& reader, clsTF& f, LoadContext& context, int depth) {
  const ChunkFormat& fmt = reader.format();
  f.numstrings = ReadCount(reader, MinString(fmt), "string constants");
  if (f.numstrings > 0) f.strings.reserve(static_cast<std::size_t>(f.numstrings));
  for (std::int64_t i = 0; i < f.numstrings; ++i) f.strings.push_back({reader.ReadString()});

  f.numnumbers = ReadCount(reader, 8, "number constants");
  if (f.numnumbers > 0) f.numbers.reserve(static_cast<std::size_t>(f.numnumbers));
  for (std::int64_t i = 0; i < f.numnumbers; ++i) f.numbers.push_back({reader.ReadNumber()});

  f.numfunctions = ReadCount(reader, MinPrototype(fmt), "nested functions");
  if (f.numfunctions > 0) f.functions.reserve(static_cast<std::size_t>(f.numfunctions));
  for (std::int64_t i = 0; i < f.numfunctions; ++i) {
    auto child = LoadFunction(reader, context, depth + 1);
    child->index = ++context.iFuncCount;
    f.functions.push_back(std::move(child));
  }
}

void LoadCode(ChunkReader& reader, clsTF& f) {
  f.numcode = ReadCount(reader, static_cast<unsigned>(reader.format().instructionSize), "instructions");
  if (f.numcode < 1) return;
  f.code.reserve(static_cast<std::size_t>(f.numcode));
  std::size_t last = 0;
  for (std::int64_t i = 0; i < f.numcode; ++i) {
    last = reader.position();
    f.code.push_back({static_cast<std::int32_t>(reader.ReadInstruction())});
  }
  // Lua 4.0 ends every function with END, the word 0; what ends before it is
  // not a compiler's output.
  if (const std::int64_t word = f.code.back().lOP; word != 0) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%08llX", static_cast<unsigned long long>(word & 0xFFFFFFFF));
    const int opcode = static_cast<int>(word & 63);
    const std::optional<OpInfo> op = OpcodeInfo(opcode);
    const std::string what = opcode == 0 ? "END with operands" : op ? std::string(op->name) : "no opcode";
    throw LoadError(kErrBadCode, "bad code: the last instruction of a function, at offset " + std::to_string(last) +
                                     ", is " + hex + " (" + what + ") instead of END");
  }
}

}  // namespace tavik
