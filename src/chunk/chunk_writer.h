// Writes a prototype tree as a chunk in any layout the reader accepts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chunk/chunk_reader.h"
#include "chunk/prototype.h"

namespace tavik {

/// Appends fields in a given layout to a byte string.
class ChunkBytes {
 public:
  explicit ChunkBytes(const ChunkFormat& format) : format_(format) {}

  ChunkBytes& Byte(int value);
  ChunkBytes& Int(std::int64_t value);
  ChunkBytes& Size(std::uint64_t value);
  ChunkBytes& Number(double value);
  ChunkBytes& Instruction(std::uint32_t word);
  /// Length (text size + 1), the bytes, and the terminating zero.
  ChunkBytes& String(std::string_view text);
  ChunkBytes& Raw(std::string_view bytes);
  /// The header: signature, version, layout bytes and test number.
  ChunkBytes& Header();

  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  void Unsigned(std::uint64_t value, int size);

  ChunkFormat format_;
  std::string bytes_;
};

/// One prototype with its subtree, in dump order; counts come from the lists.
void WriteFunction(ChunkBytes& out, const clsTF& f);

/// A whole chunk: header and root prototype.
std::string WriteChunk(const clsTF& root, const ChunkFormat& format = {});

}  // namespace tavik
