// Builds chunks for tests: a prototype tree described field by field, written
// in any layout the header can declare, with raw overrides for broken chunks.
//
//   test::Proto p;
//   p.strings = {"print"};
//   p.locals = {{"x", 1, 5}};
//   p.On(1, {test::OpS(Op::PUSHINT, 5)})
//    .On(2, {test::OpU(Op::GETGLOBAL, 0), test::OpU(Op::GETLOCAL, 0), test::OpAB(Op::CALL, 1, 0)});
//   auto root = test::LoadProto(p);             // END is appended, lines come from On()
//   std::string big = test::Chunk(p, test::Layout(8, 8, false));
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunk/chunk_reader.h"
#include "chunk/instruction.h"
#include "chunk/opcodes.h"
#include "chunk/prototype.h"

namespace tavik::test {

/// An instruction without operands (ADD, NOT, END ...).
inline std::uint32_t OpN(Op op) { return MakeU(static_cast<int>(op), 0); }
/// An instruction with the unsigned operand U.
inline std::uint32_t OpU(Op op, std::int64_t u) { return MakeU(static_cast<int>(op), u); }
/// An instruction with the signed operand S (PUSHINT, ADDI, jumps).
inline std::uint32_t OpS(Op op, std::int64_t s) { return MakeS(static_cast<int>(op), s); }
/// An instruction with the operands A and B (CALL, SETTABLE, SETLIST, CLOSURE).
inline std::uint32_t OpAB(Op op, std::int64_t a, std::int64_t b) { return MakeAB(static_cast<int>(op), a, b); }

/// One local-variable record as the chunk stores it (0-based scope).
struct Local {
  std::string name;
  std::int64_t startpc = 0;
  std::int64_t endpc = 0;
};

/// One prototype as a test describes it: set the fields that matter, leave the rest.
struct Proto {
  std::string source = "@test.lua";
  std::int64_t lineDefined = 0;
  std::int64_t numparams = 0;
  int is_vararg = 0;
  std::int64_t maxstacksize = 0;
  std::vector<Local> locals;
  std::vector<std::int64_t> lines;      ///< raw line table; when empty it is Lines(codeLines)
  std::vector<std::string> strings;
  std::vector<double> numbers;
  std::vector<Proto> functions;
  std::vector<std::uint32_t> code;
  std::vector<std::int64_t> codeLines;  ///< source line per instruction, filled by On()
  bool autoEnd = true;                  ///< append END (word 0) unless the code already ends with it

  // Raw overrides for broken chunks; each is written instead of the value the lists give.
  std::optional<std::int64_t> numlocals, numlines, numstrings, numnumbers, numfunctions, numcode;
  std::optional<std::uint64_t> sourceLength;  ///< when set: this length field, then `source` without a terminator
  std::string tail;                           ///< raw bytes written right after this prototype

  /// Appends instructions emitted on source line `line` (recorded for the line table).
  Proto& On(std::int64_t line, std::initializer_list<std::uint32_t> words);
  /// Appends a nested prototype and returns this one.
  Proto& Nest(Proto child);
};

/// The line table the Lua 4.0 compiler writes for instructions on these source lines.
std::vector<std::int64_t> Lines(const std::vector<std::int64_t>& perInstruction);

/// A layout with the given int and length sizes, byte order and instruction size.
ChunkFormat Layout(int intSize, int sizeSize, bool littleEndian = true, int instructionSize = 4);

/// The header bytes of `format`, with `testNumber` in its number field.
std::string Header(const ChunkFormat& format = {}, double testNumber = kTestNumber);

/// One prototype with its subtree, without a header.
std::string Function(const Proto& p, const ChunkFormat& format = {});

/// A whole chunk: Header(format) then Function(root, format).
std::string Chunk(const Proto& root, const ChunkFormat& format = {});

/// A chunk that loads, but whose second statement names a string constant
/// the chunk does not have: its translation stops there.
std::string StoppingChunk();

/// `bytes` with `with` written over it from `offset` on (growing it when needed).
std::string Patched(std::string bytes, std::size_t offset, std::string_view with);

/// Checks the header and loads the root; throws LoadError, or std::runtime_error when the header is refused.
std::unique_ptr<clsTF> LoadChunk(std::string_view bytes);

/// LoadChunk(Chunk(root, format)).
std::unique_ptr<clsTF> LoadProto(const Proto& root, const ChunkFormat& format = {});

/// The prototypes of a tree in the order the compiler's listings show them (each before its children).
std::vector<const clsTF*> PreOrder(const clsTF& root);

/// The bytes of a file under tests/fixtures, e.g. "corpus/basics.luac".
std::string ReadFixture(std::string_view relative);

}  // namespace tavik::test
