/*
 * Feeds hand-built byte strings to CheckHeader and to the reader's single read methods. The header
 * tests mostly take a good header, overwrite a few bytes with test::Patched and expect a status
 * with its message. Input that ends inside the header throws a LoadError instead, and the tests
 * keep these two outcomes apart. The read tests have no header, so they set the layout through
 * SetFormat or rely on the reader's default.
 */
#include "chunk/chunk_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "chunk/chunk_writer.h"
#include "chunk_writer.h"

namespace tavik {
namespace {

// The reader keeps a view: `bytes` must outlive it.
ChunkReader ReaderOf(const std::string& bytes) {
  return ChunkReader({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// A temporary string would bind to the const reference above and die with the statement, leaving a
// dangling view. This overload matches temporaries better, so such a call does not compile.
ChunkReader ReaderOf(std::string&&) = delete;

// Keeps just the result; the reader's position and format are lost. A temporary may be passed,
// since it lives until the call has returned.
HeaderCheck Check(const std::string& bytes) {
  ChunkReader reader = ReaderOf(bytes);
  return CheckHeader(reader);
}

TEST(CheckHeader, AcceptsEveryReadableLayoutAndTakesItsFormat) {
  for (int intSize : {4, 8}) {
    for (int sizeSize : {4, 8}) {
      for (bool little : {true, false}) {
        for (int instructionSize : {4, 8}) {
          const ChunkFormat want = test::Layout(intSize, sizeSize, little, instructionSize);
          const std::string bytes = test::Header(want);
          ChunkReader reader = ReaderOf(bytes);
          const HeaderCheck check = CheckHeader(reader);
          ASSERT_EQ(check.status, HeaderStatus::kOk) << check.message;
          EXPECT_EQ(reader.position(), kHeaderSize);
          EXPECT_EQ(reader.format().intSize, intSize);
          EXPECT_EQ(reader.format().sizeSize, sizeSize);
          EXPECT_EQ(reader.format().littleEndian, little);
          EXPECT_EQ(reader.format().instructionSize, instructionSize);
        }
      }
    }
  }
}

TEST(CheckHeader, OtherVersionsAreRefusedByNameBeforeTheirLayoutIsRead) {
  // Real headers of other versions: 5.1 has 12 bytes and no test number, 5.0
  // has different size bytes; neither may be read as a 4.0 layout.
  const struct {
    std::string bytes;
    const char* named;
  } cases[] = {
      {std::string("\x1bLua\x51\x00\x01\x04\x08\x04\x08\x00", 12), "Lua 5.1"},
      {std::string("\x1bLua\x50\x01\x04\x04\x04\x20\x06\x08\x09\x08", 14), "Lua 5.0"},
      {"\x1bLua\x54", "Lua 5.4"},
      {"\x1bLua\x32", "Lua 3.2"},
      {test::Patched(test::Header(), 4, "\x99"), "Lua 9.9"},
      {test::Patched(test::Header(), 4, "\x4a"), "version byte 0x4A"},
      {test::Patched(test::Header(), 4, std::string(1, '\0')), "Lua 0.0"},
  };
  // The two halves of the version byte are shown as major and minor: 0x51 gives 5.1. In 0x4A the
  // low half is 10, no decimal digit, so the message shows the raw byte. The 5.4 and 3.2 inputs
  // end at the version byte, so reading on before refusing would throw instead of returning a
  // status.
  for (const auto& c : cases) {
    const HeaderCheck check = Check(c.bytes);
    EXPECT_EQ(check.status, HeaderStatus::kBadFormat) << c.named;
    EXPECT_EQ(check.message, std::string("Unsupported Lua version: the chunk is marked ") + c.named +
                                 " (readable: Lua 4.0)");
  }
}

TEST(CheckHeader, SignatureMustBeEscLua) {
  const std::string header = test::Header();
  // The last two inputs are shorter than the four signature bytes and must still give a status,
  // not a LoadError.
  for (const std::string& bad : {std::string("Lua") + header.substr(4), test::Patched(header, 1, "lua"),
                                 test::Patched(header, 0, "\x1cLua"), std::string(), std::string("\x1bLu")}) {
    const HeaderCheck check = Check(bad);
    EXPECT_EQ(check.status, HeaderStatus::kNotAChunk) << bad.size();
  }
}

TEST(CheckHeader, UnreadableLayoutIsRefusedNamingTheField) {
  struct Case {
    std::size_t offset;
    char value;
    const char* named;
  };
  const Case cases[] = {
      {5, 2, "byte-order"},      {6, 2, "int size"},        {6, 16, "int size"},
      {7, 2, "length-field"},    {8, 2, "instruction size"}, {9, 64, "instruction width"},
      {10, 7, "opcode field"},   {11, 8, "B field"},         {12, 4, "number size"},
  };
  for (const Case& c : cases) {
    const HeaderCheck check = Check(test::Patched(test::Header(), c.offset, std::string(1, c.value)));
    EXPECT_EQ(check.status, HeaderStatus::kBadFormat) << c.named;
    EXPECT_NE(check.message.find(c.named), std::string::npos) << check.message;
    // std::to_string promotes the char to int, so the byte 64 is searched for as "64", not as its
    // character.
    EXPECT_NE(check.message.find(std::to_string(c.value)), std::string::npos) << check.message;
  }
}

TEST(CheckHeader, TestNumberRoundsHalfToEvenAgainst314159265) {
  const double up = std::numeric_limits<double>::infinity();
  struct Case {
    double number;
    bool accepted;
  };
  // Doubles of this size are 2^-24 apart, and nextafter gives the closest one inside each halfway
  // point. The accepted range is open at both ends: 314159264.5 and 314159265.5 are refused, their
  // inner neighbours pass.
  const Case cases[] = {
      {kTestNumber, true},
      {314159265.0, true},
      {std::nextafter(314159264.5, up), true},
      {std::nextafter(314159265.5, -up), true},
      {314159264.5, false},  // halfway: goes to the even 314159264
      {314159265.5, false},  // halfway: goes to the even 314159266
      {314159266.0, false},
      {-314159265.0, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {up, false},
  };
  for (const Case& c : cases) {
    const HeaderCheck check = Check(test::Header({}, c.number));
    EXPECT_EQ(check.status == HeaderStatus::kOk, c.accepted) << std::hexfloat << c.number;
    if (!c.accepted) {
      EXPECT_EQ(check.status, HeaderStatus::kBadFormat);
      EXPECT_EQ(check.message, "Unknown number format encountered !");
    }
  }
}

TEST(CheckHeader, TestNumberInTheOtherByteOrderIsRefused) {
  // The number starts at offset 13. Just these eight bytes are exchanged, so the header keeps
  // declaring its own byte order.
  const std::string bigEndianNumber = test::Header(test::Layout(4, 4, false)).substr(13);
  EXPECT_EQ(Check(test::Patched(test::Header(), 13, bigEndianNumber)).status, HeaderStatus::kBadFormat);
}

TEST(CheckHeader, FileEndingInsideTheHeaderIsATruncatedChunk) {
  const std::string header = test::Header();
  // Shorter input would fail on the signature as kNotAChunk, so the cuts start with the signature
  // complete and stop one byte short of a full header.
  for (std::size_t size = 4; size < header.size(); ++size) {
    try {
      Check(header.substr(0, size));
      ADD_FAILURE() << "accepted a header of " << size << " bytes";
    } catch (const LoadError& e) {
      EXPECT_EQ(e.number(), kErrTruncated);
      EXPECT_NE(std::string(e.what()).find("truncated chunk"), std::string::npos);
    }
  }
}

TEST(ChunkReader, IntFieldsInEveryWidthAndOrder) {
  for (int size : {4, 8}) {
    for (bool little : {true, false}) {
      ChunkBytes out(test::Layout(size, size, little));
      // -2 needs sign extension when read from 4 bytes, and the four different bytes of 0x01020304
      // expose a wrong byte order.
      out.Int(-2).Int(2147483645).Size(0x01020304);
      ChunkReader reader = ReaderOf(out.bytes());
      reader.SetFormat(test::Layout(size, size, little));
      EXPECT_EQ(reader.ReadInt(), -2);
      EXPECT_EQ(reader.ReadInt(), 2147483645);
      EXPECT_EQ(reader.ReadSize(), 0x01020304u);
      EXPECT_EQ(reader.Remaining(), 0u);
    }
  }
  const std::string bytes("\x01\x00\x00\x00\x00\x00\x00\x80", 8);  // 8-byte int keeps its full width
  ChunkReader reader = ReaderOf(bytes);
  reader.SetFormat(test::Layout(8, 8));
  // The little-endian bytes form 0x8000000000000001, the minimum plus 1; cut to 32 bits it would
  // read as 1.
  EXPECT_EQ(reader.ReadInt(), std::numeric_limits<std::int64_t>::min() + 1);
}

TEST(ChunkReader, StringLengthsWithoutA16BitLimit) {
  // The stored length counts the terminator, so 1 is the empty string. 32767 and 32768 straddle
  // the signed 16-bit limit; 70000 exceeds the unsigned one.
  for (std::size_t length : {1u, 2u, 32767u, 32768u, 70000u}) {
    ChunkBytes out(ChunkFormat{});
    out.String(std::string(length - 1, 'x'));
    ChunkReader reader = ReaderOf(out.bytes());
    EXPECT_EQ(reader.ReadString(), std::string(length - 1, 'x'));
    EXPECT_EQ(reader.Remaining(), 0u);
  }
}

TEST(ChunkReader, BadReadsFailWithTheirNumber) {
  struct Case {
    std::string bytes;
    std::int64_t number;
  };
  // The second case announces 5 bytes with 3 left. 0xffffffff must count as 4294967295; read as
  // signed it would be -1.
  const Case cases[] = {
      {std::string("\0\0\0\0", 4), kErrInvalidArgument},       // string length 0
      {std::string("\5\0\0\0abc", 7), kErrTruncated},           // string longer than the file
      {std::string("\xff\xff\xff\xff", 4), kErrTruncated},      // length field read unsigned
      {std::string("\1\0", 2), kErrTruncated},                  // length field cut short
  };
  for (const Case& c : cases) {
    ChunkReader reader = ReaderOf(c.bytes);
    try {
      reader.ReadString();
      ADD_FAILURE() << "read a string from " << c.bytes.size() << " bytes";
    } catch (const LoadError& e) {
      EXPECT_EQ(e.number(), c.number) << e.what();
    }
  }
  const std::string none;
  ChunkReader empty = ReaderOf(none);
  EXPECT_THROW(empty.ReadByte(), LoadError);
  EXPECT_THROW(empty.ReadInt(), LoadError);
  EXPECT_THROW(empty.ReadNumber(), LoadError);
  EXPECT_THROW(empty.ReadInstruction(), LoadError);
}

TEST(ChunkReader, EightByteInstructionMustFit32Bits) {
  const std::string small("\x2a\0\0\0\0\0\0\0", 8);
  // As a little-endian word this is 2^32, the smallest value that needs 33 bits, while `small` is
  // 42.
  const std::string large("\0\0\0\0\1\0\0\0", 8);
  ChunkReader ok = ReaderOf(small);
  ok.SetFormat(test::Layout(4, 8, true, 8));
  EXPECT_EQ(ok.ReadInstruction(), 42u);
  ChunkReader wide = ReaderOf(large);
  wide.SetFormat(test::Layout(4, 8, true, 8));
  try {
    wide.ReadInstruction();
    ADD_FAILURE() << "read a 33-bit instruction";
  } catch (const LoadError& e) {
    EXPECT_EQ(e.number(), kErrOverflow);
  }
}

}  // namespace
}  // namespace tavik
