/*
 * Serialises a prototype tree into chunk bytes, mirroring field by field what ChunkReader reads.
 * Multi-byte fields go through Unsigned, which applies the byte order and width of the format
 * given at construction. WriteChunk emits the header and then the root, and WriteFunction recurses
 * into nested prototypes at their place in the dump.
 */
#include "chunk/chunk_writer.h"

#include <bit>

namespace tavik {

// Writes the low `size` bytes of the value and drops anything above them. With size 4, 0x0102
// becomes 02 01 00 00 in little-endian order and 00 00 01 02 in big-endian order.
void ChunkBytes::Unsigned(std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) {
    const int shift = format_.littleEndian ? 8 * i : 8 * (size - 1 - i);
    bytes_.push_back(static_cast<char>((value >> shift) & 0xffu));
  }
}

ChunkBytes& ChunkBytes::Byte(int value) {
  bytes_.push_back(static_cast<char>(value & 0xff));
  return *this;
}

ChunkBytes& ChunkBytes::Int(std::int64_t value) {
  // The unsigned cast keeps the two's complement bits, so -1 is written as FF bytes at either
  // width and ReadInt gets -1 back.
  Unsigned(static_cast<std::uint64_t>(value), format_.intSize);
  return *this;
}

ChunkBytes& ChunkBytes::Size(std::uint64_t value) {
  Unsigned(value, format_.sizeSize);
  return *this;
}

ChunkBytes& ChunkBytes::Number(double value) {
  Unsigned(std::bit_cast<std::uint64_t>(value), 8);
  return *this;
}

ChunkBytes& ChunkBytes::Instruction(std::uint32_t word) {
  // With 8-byte instructions the upper half comes out zero, which ReadInstruction insists on.
  Unsigned(word, format_.instructionSize);
  return *this;
}

ChunkBytes& ChunkBytes::String(std::string_view text) {
  // Counting the terminator means an empty text is written as length 1 and one zero byte;
  // ReadString rejects a length of 0.
  Size(text.size() + 1);
  bytes_.append(text);
  bytes_.push_back('\0');
  return *this;
}

ChunkBytes& ChunkBytes::Raw(std::string_view bytes) {
  bytes_.append(bytes);
  return *this;
}

// The bytes must follow the order in which CheckHeader reads them. The format is written as given,
// without checking that the reader would accept it.
ChunkBytes& ChunkBytes::Header() {
  Raw(std::string_view("\x1bLua", 4));
  Byte(format_.version);
  Byte(format_.littleEndian ? 1 : 0);
  Byte(format_.intSize);
  Byte(format_.sizeSize);
  Byte(format_.instructionSize);
  Byte(format_.instructionBits);
  Byte(format_.opBits);
  Byte(format_.bBits);
  Byte(format_.numberSize);
  Number(kTestNumber);
  return *this;
}

// The order of the lists is part of the format, and each count must directly precede its entries,
// since nothing else marks where a list ends. Child pointers are dereferenced, so none may be
// null.
void WriteFunction(ChunkBytes& out, const clsTF& f) {
  out.String(f.sSource).Int(f.lineDefined).Int(f.numparams).Byte(static_cast<int>(f.is_vararg)).Int(f.maxstacksize);
  out.Int(static_cast<std::int64_t>(f.locals.size()));
  for (const clsLocal& l : f.locals) out.String(l.localname).Int(l.startpc).Int(l.endpc);
  out.Int(static_cast<std::int64_t>(f.lines.size()));
  // Line entries share the record type of instructions, but here lOP holds a line number and is
  // written as an int field.
  for (const clsOP& l : f.lines) out.Int(l.lOP);
  out.Int(static_cast<std::int64_t>(f.strings.size()));
  for (const clsString& s : f.strings) out.String(s.sText);
  out.Int(static_cast<std::int64_t>(f.numbers.size()));
  for (const clsNumber& n : f.numbers) out.Number(n.dNumber);
  out.Int(static_cast<std::int64_t>(f.functions.size()));
  for (const auto& child : f.functions) WriteFunction(out, *child);
  out.Int(static_cast<std::int64_t>(f.code.size()));
  for (const clsOP& c : f.code) out.Instruction(static_cast<std::uint32_t>(c.lOP));
}

std::string WriteChunk(const clsTF& root, const ChunkFormat& format) {
  ChunkBytes out(format);
  out.Header();
  WriteFunction(out, root);
  return out.take();
}

}  // namespace tavik
