/*
 * Turns raw chunk bytes into typed fields and decides whether a header describes a layout those
 * readers can handle. Each public read first calls Need, which throws before the position moves,
 * and then assembles the value in the byte order and width held in format_. CheckHeader must run
 * first on a fresh reader, because it installs the format that all later int, length and
 * instruction reads depend on. A refused header comes back as a status with a message, while
 * running out of bytes is thrown as a LoadError.
 */
#include "chunk/chunk_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tavik {

// Need calls this before pos_ advances, so the offset reported is where the field that does not
// fit begins. For a string that is the first text byte, after its length field.
void ChunkReader::Truncated(const char* what) const {
  throw LoadError(kErrTruncated, std::string("truncated chunk: the file ends inside ") + what + " at offset " +
                                     std::to_string(pos_));
}

// Does no bounds check itself: the caller must have passed Need for the same size. Size may be at
// most 8, or the shifts would reach the width of the value. The bytes 00 00 01 02 in big-endian
// order get shifts 24, 16, 8 and 0 and give 258.
std::uint64_t ChunkReader::ReadUnsignedOther(int size) {
  std::uint64_t value = 0;
  const unsigned char* p = data_.data() + pos_;
  // 8 bytes a field in this machine's order: at once too.
  if constexpr (std::endian::native == std::endian::little) {
    if (format_.littleEndian && size == 8) {
      // A field can start at any offset, so the bytes are copied rather than read through a cast
      // pointer, which would need alignment.
      std::memcpy(&value, p, 8);
      pos_ += 8;
      return value;
    }
  }
  for (int i = 0; i < size; ++i) {
    const int shift = format_.littleEndian ? 8 * i : 8 * (size - 1 - i);
    value |= static_cast<std::uint64_t>(p[i]) << shift;
  }
  pos_ += static_cast<std::size_t>(size);
  return value;
}

int ChunkReader::ReadByte() {
  Need(1, "a byte field");
  return data_[pos_++];
}

std::int64_t ChunkReader::ReadInt() {
  Need(static_cast<std::uint64_t>(format_.intSize), "an int field");
  const std::uint64_t raw = ReadUnsigned(format_.intSize);
  if (format_.intSize == 8) return static_cast<std::int64_t>(raw);
  // Narrowing to 32 bits first restores the sign: FF FF FF FF becomes -1, where widening raw
  // directly would give 4294967295.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
}

std::uint64_t ChunkReader::ReadSize() {
  Need(static_cast<std::uint64_t>(format_.sizeSize), "a length field");
  return ReadUnsigned(format_.sizeSize);
}

double ChunkReader::ReadNumber() {
  // The width is fixed at 8 and not taken from the format, which lets CheckHeader read the test
  // number before the whole format is accepted.
  Need(8, "a number");
  return std::bit_cast<double>(ReadUnsigned(8));
}

std::uint32_t ChunkReader::ReadInstruction() {
  Need(static_cast<std::uint64_t>(format_.instructionSize), "an instruction");
  // Kept because ReadUnsigned moves pos_ past the word, and the error should name where the
  // instruction starts.
  const std::size_t at = pos_;
  const std::uint64_t word = ReadUnsigned(format_.instructionSize);
  // A 64-bit build stores each 32-bit word in 8 bytes; the upper half is zero.
  if (word > 0xffffffffu) {
    throw LoadError(kErrOverflow, "instruction at offset " + std::to_string(at) + " does not fit 32 bits");
  }
  return static_cast<std::uint32_t>(word);
}

std::string ChunkReader::ReadString() {
  const std::uint64_t n = ReadSize();
  // The length counts the terminating zero, so even an empty string has length 1. Zero must stop
  // here, since n - 1 below would wrap around to a huge value.
  if (n == 0) {
    throw LoadError(kErrInvalidArgument,
                    "invalid string length 0 at offset " + std::to_string(pos_ - format_.sizeSize));
  }
  // Checking the length against the remaining bytes comes before the string is built, so an absurd
  // length ends as a truncation error instead of a huge allocation. It also guarantees that the
  // casts to size_t lose nothing.
  Need(n, "a string");
  std::string text(reinterpret_cast<const char*>(data_.data() + pos_), static_cast<std::size_t>(n - 1));
  pos_ += static_cast<std::size_t>(n);
  return text;
}

namespace {

std::string Layout(const char* field, int value, const char* readable) {
  return std::string("Unsupported chunk layout: ") + field + " is " + std::to_string(value) +
         " (readable: " + readable + ")";
}

// How a version byte reads: 0x51 is Lua 5.1; a byte whose hexadecimal
// digits are not both decimal is shown as it stands.
std::string VersionName(int version) {
  const int major = version >> 4;
  const int minor = version & 15;
  // Each half of the byte is one digit: 0x50 gives "Lua 5.0", while 0x4A has a low half of 10 and
  // falls through to "version byte 0x4A".
  if (major <= 9 && minor <= 9) return "Lua " + std::to_string(major) + "." + std::to_string(minor);
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("version byte 0x") + kHex[major] + kHex[minor];
}

}  // namespace

HeaderCheck CheckHeader(ChunkReader& reader) {
  static constexpr unsigned char kSignature[4] = {27, 'L', 'u', 'a'};
  // Tested up front so that a file shorter than the signature is reported as not a chunk; ReadByte
  // would throw a truncation error instead.
  if (reader.Remaining() < 4) return {HeaderStatus::kNotAChunk, {}};
  for (unsigned char expected : kSignature) {
    if (reader.ReadByte() != expected) return {HeaderStatus::kNotAChunk, {}};
  }

  ChunkFormat f;
  // Every other version lays out the rest of its header differently, so the
  // version is checked before anything else is read.
  f.version = reader.ReadByte();
  if (f.version != kVersion40) {
    return {HeaderStatus::kBadFormat,
            "Unsupported Lua version: the chunk is marked " + VersionName(f.version) + " (readable: Lua 4.0)"};
  }
  // All eight layout bytes are read before any is judged, so a file that ends among them is
  // reported as truncated and not as an unsupported layout.
  const int order = reader.ReadByte();
  f.intSize = reader.ReadByte();
  f.sizeSize = reader.ReadByte();
  f.instructionSize = reader.ReadByte();
  f.instructionBits = reader.ReadByte();
  f.opBits = reader.ReadByte();
  f.bBits = reader.ReadByte();
  f.numberSize = reader.ReadByte();

  if (order != 0 && order != 1) return {HeaderStatus::kBadFormat, Layout("the byte-order flag", order, "0 or 1")};
  f.littleEndian = order == 1;
  if (f.instructionSize != 4 && f.instructionSize != 8) {
    return {HeaderStatus::kBadFormat, Layout("the instruction size", f.instructionSize, "4 or 8")};
  }
  if (f.instructionBits != 32) return {HeaderStatus::kBadFormat, Layout("the instruction width", f.instructionBits, "32 bits")};
  if (f.opBits != 6) return {HeaderStatus::kBadFormat, Layout("the opcode field width", f.opBits, "6 bits")};
  if (f.bBits != 9) return {HeaderStatus::kBadFormat, Layout("the B field width", f.bBits, "9 bits")};
  if (f.numberSize != 8) return {HeaderStatus::kBadFormat, Layout("the number size", f.numberSize, "8")};

  // Only the byte order matters to ReadNumber. The int and length sizes in f are still unchecked
  // at this point, so the reader gets a default format with just the order changed.
  ChunkFormat numberOnly;
  numberOnly.littleEndian = f.littleEndian;
  reader.SetFormat(numberOnly);
  const double test = reader.ReadNumber();
  // Round half to even (the default rounding mode), then compare.
  if (!std::isfinite(test) || std::nearbyint(test) != 314159265.0) {
    return {HeaderStatus::kBadFormat, "Unknown number format encountered !"};
  }
  if (f.intSize != 4 && f.intSize != 8) return {HeaderStatus::kBadFormat, Layout("the int size", f.intSize, "4 or 8")};
  if (f.sizeSize != 4 && f.sizeSize != 8) return {HeaderStatus::kBadFormat, Layout("the length-field size", f.sizeSize, "4 or 8")};
  // Reached only when each size is 4 or 8, which keeps the shifts in ReadUnsignedOther below 64.
  reader.SetFormat(f);
  return {HeaderStatus::kOk, {}};
}

bool StartsLikeLua40Chunk(std::span<const unsigned char> head) {
  static constexpr unsigned char kStart[kChunkStartSize] = {27, 'L', 'u', 'a', 0x40};
  // The size test has to come first, because std::equal reads five bytes from head without knowing
  // where it ends.
  return head.size() >= kChunkStartSize && std::equal(kStart, kStart + kChunkStartSize, head.begin());
}

}  // namespace tavik
