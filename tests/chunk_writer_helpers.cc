/*
 * Turns test descriptions into chunk bytes and loads them back. WriteProto walks a description
 * recursively and hands each field to ChunkBytes, which encodes it for the chosen layout. The
 * order of those writes is the chunk format itself, so moving one breaks the result. On the way
 * back, LoadChunk checks the header before the loader runs.
 */
#include "chunk_writer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "chunk/chunk_writer.h"
#include "chunk/loader.h"

namespace tavik::test {

// Lua 4.0 caps line values at INT_MAX - 2 and ends every line table with it.
constexpr std::int64_t kLineTableEnd = 2147483645;

// Keeps `code` and `codeLines` in step, so that an entry's index is its pc when Lines() builds the
// table.
Proto& Proto::On(std::int64_t line, std::initializer_list<std::uint32_t> words) {
  for (std::uint32_t w : words) {
    code.push_back(w);
    codeLines.push_back(line);
  }
  return *this;
}

Proto& Proto::Nest(Proto child) {
  functions.push_back(std::move(child));
  return *this;
}

std::vector<std::int64_t> Lines(const std::vector<std::int64_t>& perInstruction) {
  std::vector<std::int64_t> table;
  std::int64_t last = 0;  // the compiler starts every function at line 0
  for (std::size_t pc = 0; pc < perInstruction.size(); ++pc) {
    const std::int64_t line = perInstruction[pc];
    if (line <= last) continue;
    if (line > last + 1) table.push_back(-(line - (last + 1)));
    table.push_back(static_cast<std::int64_t>(pc));
    last = line;
  }
  table.push_back(kLineTableEnd);
  return table;
}

ChunkFormat Layout(int intSize, int sizeSize, bool littleEndian, int instructionSize) {
  ChunkFormat f;
  f.intSize = intSize;
  f.sizeSize = sizeSize;
  f.littleEndian = littleEndian;
  f.instructionSize = instructionSize;
  return f;
}

std::string Header(const ChunkFormat& format, double testNumber) {
  ChunkBytes out(format);
  out.Header();
  std::string bytes = out.take();
  // The number is the last header field, eight bytes long. It is encoded separately with the same
  // format, so it follows the header's byte order.
  const std::size_t numberAt = bytes.size() - 8;
  ChunkBytes number(format);
  number.Number(testNumber);
  return Patched(std::move(bytes), numberAt, number.bytes());
}

namespace {

void WriteProto(ChunkBytes& out, const Proto& p, const ChunkFormat& format) {
  // An override changes just the count; the list is still written in full. A count of 5 over 2
  // strings makes a reader take the bytes after them for strings.
  auto count = [](const std::optional<std::int64_t>& raw, std::size_t real) {
    return raw ? *raw : static_cast<std::int64_t>(real);
  };
  if (p.sourceLength) {
    out.Size(*p.sourceLength).Raw(p.source);
  } else {
    out.String(p.source);
  }
  out.Int(p.lineDefined).Int(p.numparams).Byte(p.is_vararg).Int(p.maxstacksize);

  out.Int(count(p.numlocals, p.locals.size()));
  for (const Local& l : p.locals) out.String(l.name).Int(l.startpc).Int(l.endpc);

  // A given table wins. With no table and no recorded lines it stays empty, whereas Lines() would
  // add an end mark.
  const std::vector<std::int64_t> lines =
      p.lines.empty() && !p.codeLines.empty() ? Lines(p.codeLines) : p.lines;
  out.Int(count(p.numlines, lines.size()));
  for (std::int64_t l : lines) out.Int(l);

  out.Int(count(p.numstrings, p.strings.size()));
  for (const std::string& s : p.strings) out.String(s);
  out.Int(count(p.numnumbers, p.numbers.size()));
  for (double n : p.numbers) out.Number(n);
  out.Int(count(p.numfunctions, p.functions.size()));
  for (const Proto& child : p.functions) WriteProto(out, child, format);

  // Word 0 is END, so code already ending in it gets no second one; an added END is included in
  // the count.
  const bool addEnd = p.autoEnd && (p.code.empty() || p.code.back() != 0);
  out.Int(count(p.numcode, p.code.size() + (addEnd ? 1 : 0)));
  for (std::uint32_t w : p.code) out.Instruction(w);
  if (addEnd) out.Instruction(0);
  out.Raw(p.tail);
}

}  // namespace

std::string Function(const Proto& p, const ChunkFormat& format) {
  ChunkBytes out(format);
  WriteProto(out, p, format);
  return out.take();
}

std::string Chunk(const Proto& root, const ChunkFormat& format) {
  return Header(format) + Function(root, format);
}

std::string Patched(std::string bytes, std::size_t offset, std::string_view with) {
  // Growing first keeps replace() from throwing on an offset past the end and fills the gap with
  // zeros: "de" at offset 5 of "abc" gives 7 bytes, two of them zero.
  if (bytes.size() < offset + with.size()) bytes.resize(offset + with.size());
  bytes.replace(offset, with.size(), with);
  return bytes;
}

std::unique_ptr<clsTF> LoadChunk(std::string_view bytes) {
  ChunkReader reader({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  const HeaderCheck header = CheckHeader(reader);
  if (header.status != HeaderStatus::kOk) {
    throw std::runtime_error("header refused: " +
                             (header.message.empty() ? std::string("not a chunk") : header.message));
  }
  LoadContext context;
  return tavik::LoadChunk(reader, context);
}

std::unique_ptr<clsTF> LoadProto(const Proto& root, const ChunkFormat& format) {
  return LoadChunk(Chunk(root, format));
}

namespace {

void AddPreOrder(const clsTF& f, std::vector<const clsTF*>& out) {
  out.push_back(&f);
  for (const auto& child : f.functions) AddPreOrder(*child, out);
}

}  // namespace

// The pointers refer into the caller's tree and are valid only while it lives.
std::vector<const clsTF*> PreOrder(const clsTF& root) {
  std::vector<const clsTF*> out;
  AddPreOrder(root, out);
  return out;
}

std::string ReadFixture(std::string_view relative) {
  const std::filesystem::path path = std::filesystem::path(TAVIK_FIXTURES) / relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open fixture " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string StoppingChunk() {
  Proto p;
  p.strings = {"x"};
  // String index 7 is out of range, since the table holds index 0 alone.
  p.On(1, {OpS(Op::PUSHINT, 1), OpU(Op::SETGLOBAL, 0)}).On(2, {OpU(Op::PUSHSTRING, 7), OpU(Op::SETGLOBAL, 0)});
  return Chunk(p);
}

}  // namespace tavik::test
