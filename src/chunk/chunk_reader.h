// The chunk header and the primitive readers through which every byte of a
// chunk is read. Reads are sequential, bounds-checked, and honour the sizes
// and byte order the header declares.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "chunk/load_error.h"

namespace tavik {

/// The version byte of a Lua 4.0 chunk.
inline constexpr int kVersion40 = 0x40;

/// The layout a chunk's header declares.
struct ChunkFormat {
  int version = kVersion40;
  bool littleEndian = true;
  int intSize = 4;          ///< bytes of an int field (counts, lines, startpc ...)
  int sizeSize = 4;         ///< bytes of a length field (string lengths)
  int instructionSize = 4;  ///< bytes of an instruction
  int instructionBits = 32;
  int opBits = 6;
  int bBits = 9;
  int numberSize = 8;
};

inline constexpr std::size_t kHeaderSize = 21;  ///< with 8-byte numbers
inline constexpr double kTestNumber = 3.14159265358979323846e8;  // pi * 1e8, as the compiler writes it

class ChunkReader {
 public:
  explicit ChunkReader(std::span<const unsigned char> data) : data_(data) {}

  void SetFormat(const ChunkFormat& format) { format_ = format; }
  const ChunkFormat& format() const { return format_; }
  std::size_t position() const { return pos_; }
  std::size_t Remaining() const { return data_.size() - pos_; }

  /// One byte, 0 to 255.
  int ReadByte();
  /// A signed int field of the declared size and order.
  std::int64_t ReadInt();
  /// An unsigned length field of the declared size and order.
  std::uint64_t ReadSize();
  /// A number field (8 bytes, IEEE double) in the declared order.
  double ReadNumber();
  /// An instruction word.
  std::uint32_t ReadInstruction();
  /// A length field n >= 1, then n bytes of which the last is dropped.
  std::string ReadString();

 private:
  /// Every field of most chunks is read through these, so their common
  /// case is inline: 4 bytes in this machine's order, and bytes that are there.
  std::uint64_t ReadUnsigned(int size) {
    if constexpr (std::endian::native == std::endian::little) {
      if (size == 4 && format_.littleEndian) {
        std::uint32_t word = 0;
        std::memcpy(&word, data_.data() + pos_, 4);
        pos_ += 4;
        return word;
      }
    }
    return ReadUnsignedOther(size);
  }
  std::uint64_t ReadUnsignedOther(int size);
  void Need(std::uint64_t bytes, const char* what) {
    if (bytes > Remaining()) Truncated(what);
  }
  [[noreturn]] void Truncated(const char* what) const;

  std::span<const unsigned char> data_;
  std::size_t pos_ = 0;
  ChunkFormat format_;
};

enum class HeaderStatus {
  kOk,
  kNotAChunk,      ///< the signature is missing
  kBadFormat,      ///< another Lua version, a layout the readers cannot read, or a wrong test number
};

struct HeaderCheck {
  HeaderStatus status = HeaderStatus::kOk;
  /// For kBadFormat: the diagnostic line.
  std::string message;
};

/// How many leading bytes StartsLikeLua40Chunk looks at.
inline constexpr std::size_t kChunkStartSize = 5;

/// True when `head`, the first bytes of a file, holds the chunk signature
/// followed by the version byte of Lua 4.0: how a file is told to be a chunk
/// before it is read whole.
bool StartsLikeLua40Chunk(std::span<const unsigned char> head);

/// Reads and checks the header at the reader's position and, when it is
/// accepted, sets the reader's format from it. A file that ends inside the
/// header after a good signature throws a truncated-chunk LoadError.
HeaderCheck CheckHeader(ChunkReader& reader);

}  // namespace tavik
