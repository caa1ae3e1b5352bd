/*
 * Loads chunks from fixtures or from hand-built prototypes and checks either the resulting clsTF
 * tree or the LoadError. Most tests describe a function as a Proto, turn it into bytes with
 * test::Chunk, often under a chosen Layout, and hand these to FailureOf, which turns the thrown
 * error into a value that can be inspected. Proto fields such as numlocals or sourceLength
 * override what is written, so that a chunk can contradict its own contents. Trees from fixtures
 * are compared by writing them back with WriteChunk and comparing bytes.
 */
#include "chunk/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>

#include "chunk/chunk_writer.h"
#include "chunk_writer.h"
#include "driver/decompile.h"
#include "driver/input_file.h"

namespace tavik {
namespace {

using test::OpN;
using test::OpS;
using test::Proto;

// The failure a load ends with, or nothing when it succeeds.
std::optional<LoadError> FailureOf(const std::string& bytes) {
  // Only LoadError is caught. Another exception, such as bad_alloc, escapes and fails the test
  // that called.
  try {
    test::LoadChunk(bytes);
  } catch (const LoadError& e) {
    return e;
  }
  return std::nullopt;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Loader, VariantsOfBasicsLoadToTheSameTree) {
  const std::string basics = test::ReadFixture("corpus/basics.luac");
  for (const char* variant : {"variants/basics.size8.luac", "variants/basics.int8.luac",
                              "variants/basics.bigendian.luac"}) {
    const auto root = test::LoadChunk(test::ReadFixture(variant));
    EXPECT_EQ(WriteChunk(*root), basics) << variant;  // same tree: it writes back as the original
  }
}

TEST(Loader, EveryCorpusChunkSurvivesEveryLayout) {
  // The directory is scanned, so a new corpus chunk is covered without a change here. The order of
  // the entries is unspecified, but no file depends on another.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TAVIK_FIXTURES) / "corpus")) {
    if (entry.path().extension() != ".luac") continue;
    const std::string original = test::ReadFixture("corpus/" + entry.path().filename().string());
    const auto root = test::LoadChunk(original);
    // Two choices for each of four properties make 16 layouts per file. Each converted chunk is
    // loaded and written once more in the default layout, which has to give the original bytes, so
    // a corpus file must itself be in that layout.
    for (int intSize : {4, 8}) {
      for (int sizeSize : {4, 8}) {
        for (bool little : {true, false}) {
          for (int instructionSize : {4, 8}) {
            const std::string converted =
                WriteChunk(*root, test::Layout(intSize, sizeSize, little, instructionSize));
            EXPECT_EQ(WriteChunk(*test::LoadChunk(converted)), original)
                << entry.path() << " int " << intSize << " size " << sizeSize << " little " << little
                << " instruction " << instructionSize;
          }
        }
      }
    }
  }
}

TEST(Loader, CountsHaveNo16BitLimit) {
  // Above 32767, the largest signed 16-bit value: a count kept in such a field would turn into
  // -25536.
  constexpr std::size_t n = 40000;
  Proto p;
  for (std::size_t i = 0; i < n; ++i) {
    p.locals.push_back({"l", 0, 1});
    p.strings.push_back("s" + std::to_string(i));
    p.numbers.push_back(static_cast<double>(i));
    p.code.push_back(OpS(Op::PUSHINT, static_cast<std::int64_t>(i)));
  }
  // Adds n default prototypes; even an empty one takes a number of its own.
  p.functions.resize(n);
  const auto f = test::LoadProto(p);
  EXPECT_EQ(f->numlocals, 40000);
  EXPECT_EQ(f->strings.back().sText, "s39999");
  EXPECT_EQ(f->numbers.back().dNumber, 39999.0);
  // One more than was pushed, because the END that closes the code is added while autoEnd is left
  // on.
  EXPECT_EQ(f->numcode, 40001);
  EXPECT_EQ(f->code[39999].lOP, OpS(Op::PUSHINT, 39999));
  EXPECT_EQ(f->numfunctions, 40000);
  // The root is 0, so the 40000 children run from 1 to 40000.
  EXPECT_EQ(f->functions.back()->index, 40000);
}

// Sets one section's count in a prototype that has no records.
using CountField = std::optional<std::int64_t> Proto::*;
// Joins the words the loader's messages use for a section to the Proto member that overrides its
// count. The count tests search for the name verbatim, so a reworded message has to be matched
// here.
struct Section {
  const char* name;
  CountField count;
};

const Section kSections[] = {
    {"local records", &Proto::numlocals},
    {"line entries", &Proto::numlines},
    {"string constants", &Proto::numstrings},
    {"number constants", &Proto::numnumbers},
    {"nested functions", &Proto::numfunctions},
    {"instructions", &Proto::numcode},
};

TEST(Loader, CountLargerThanTheRestOfTheFileFailsBeforeReading) {
  for (const Section& s : kSections) {
    for (int size : {4, 8}) {
      // The largest value of a 4-byte field, or half the largest of an 8-byte one. Four times the
      // latter no longer fits a signed 64-bit integer, so a bound that multiplies the count by a
      // record size could wrap around and let it through.
      const std::int64_t huge = size == 4 ? std::numeric_limits<std::int32_t>::max()
                                          : std::numeric_limits<std::int64_t>::max() / 2;
      Proto p;
      p.strings = {"a", "b"};  // bytes that a careless bound would count as records
      // The member pointer picks the one count that lies; the other sections stay truthful.
      p.*s.count = huge;
      const auto e = FailureOf(test::Chunk(p, test::Layout(size, size)));
      // ASSERT rather than EXPECT, since the lines below dereference e.
      ASSERT_TRUE(e) << s.name;
      EXPECT_EQ(e->number(), kErrTruncated) << s.name;
      EXPECT_TRUE(Contains(e->what(), "truncated chunk")) << e->what();
      EXPECT_TRUE(Contains(e->what(), std::to_string(huge) + " " + s.name)) << e->what();
    }
  }
}

// As the reference loader, which asks for a block of that many records.
TEST(Loader, NegativeCountIsRefused) {
  for (const Section& s : kSections) {
    // Both values fit a 4-byte int, so they reach the file unchanged.
    for (const std::int64_t count : {std::int64_t{-1}, std::int64_t{-2147483647}}) {
      Proto p;
      // Keeps the automatic END out, so that the instruction section is as empty as the others.
      p.autoEnd = false;
      p.*s.count = count;
      Proto root;
      // The bad count sits in a child, so the error has to come up through the load of the root.
      root.Nest(p);
      const auto e = FailureOf(test::Chunk(root));
      ASSERT_TRUE(e) << s.name;
      EXPECT_EQ(e->number(), kErrInvalidArgument) << s.name;
      EXPECT_TRUE(Contains(e->what(), "negative count: " + std::to_string(count) + " " + s.name)) << e->what();
    }
  }
}

TEST(Loader, BytesAfterTheChunkAreRefused) {
  const std::string chunk = test::Chunk(Proto());
  // A second whole chunk, a zero byte and a letter: zero padding is not forgiven either. The
  // one-byte tails also cover the singular wording of the message.
  for (const std::string& tail : {chunk, std::string(1, '\0'), std::string("x")}) {
    const auto e = FailureOf(chunk + tail);
    ASSERT_TRUE(e) << tail.size();
    EXPECT_EQ(e->Report(), "Error(5):" + std::to_string(tail.size()) + (tail.size() == 1 ? " byte follows" : " bytes follow") + " the chunk, which ends at offset " +
                               std::to_string(chunk.size()) +
                               ": the file apparently holds more than one chunk, or a damaged one");
  }
}

TEST(Loader, LastInstructionMustBeEnd) {
  struct Case {
    std::vector<std::uint32_t> code;
    bool loads;
    std::string found;  ///< what the message says the last word is
  };
  // The last word must be 0 as a whole. 1u << 31 has the opcode bits of END but a set operand bit,
  // and is refused just as ADD is.
  const Case cases[] = {
      {{0}, true, ""},
      {{OpN(Op::ADD), 0}, true, ""},  // only the last word is checked
      {{}, true, ""},                 // no code: nothing to check
      {{OpN(Op::ADD)}, false, "0x00000017 (ADD)"},
      {{0, OpS(Op::PUSHINT, 0)}, false, "0x7FFFFFC6 (PUSHINT)"},
      {{0, 1u << 31}, false, "0x80000000 (END with operands)"},
      {{0, 63}, false, "0x0000003F (no opcode)"},
  };
  for (const Case& c : cases) {
    // Each case runs as the root and as a child. The root around a child ends in a proper END, so
    // a refusal can only come from the child's code.
    for (bool nested : {false, true}) {
      Proto p;
      p.autoEnd = false;
      p.code = c.code;
      Proto root;
      if (nested) root.Nest(p);
      const auto e = FailureOf(test::Chunk(nested ? root : p));
      // !e means that the load succeeded.
      ASSERT_EQ(!e, c.loads) << c.code.size() << " words, nested " << nested;
      if (e) {
        // The cause, where it is, and no internal number.
        const std::string report = e->Report();
        EXPECT_TRUE(report.starts_with("bad code: the last instruction of a function, at offset ")) << report;
        EXPECT_TRUE(report.ends_with(", is " + c.found + " instead of END")) << report;
        if (!nested) {
          // The code of the root comes last in the file, so its final 4-byte word starts at size -
          // 4. After a nested function the bytes of the root follow, and the offset is not that
          // simple.
          EXPECT_TRUE(Contains(report, "offset " + std::to_string(test::Chunk(p).size() - 4) + ",")) << report;
        }
      }
    }
  }
}

TEST(Loader, ZeroCountsGiveEmptyListsAndEmptyStringsLoad) {
  Proto p;
  // With the automatic END, numcode would be 1 instead of 0.
  p.autoEnd = false;
  p.source = "";  // stored with length 1
  const auto f = test::LoadProto(p);
  EXPECT_EQ(f->sSource, "");
  EXPECT_EQ(f->numlocals, 0);
  EXPECT_EQ(f->numcode, 0);
  EXPECT_TRUE(f->locals.empty() && f->code.empty() && f->lines.empty());
}

TEST(Loader, StringOfLengthZeroFails) {
  Proto p;
  // Forces the stored length to 0. That is not an empty string, whose closing zero byte already
  // counts as 1.
  p.sourceLength = 0;
  p.source = "";
  Proto root;
  root.Nest(p);
  const auto e = FailureOf(test::Chunk(root));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), kErrInvalidArgument);
  EXPECT_TRUE(Contains(e->what(), "string length 0")) << e->what();
}

TEST(Loader, NestedPrototypesAreNumberedInPostOrder) {
  Proto q, pp, r, root;
  q.source = "@q";
  pp.source = "@p";
  r.source = "@r";
  pp.Nest(q);
  root.Nest(pp).Nest(r);
  // A child is numbered once its own children are done: q gets 1, pp 2 and r 3. The root keeps 0.
  const auto f = test::LoadProto(root);
  const clsTF& p = *f->functions.at(0);
  EXPECT_EQ(f->index, 0);
  EXPECT_EQ(p.sSource, "@p");
  EXPECT_EQ(p.index, 2);
  EXPECT_EQ(p.functions.at(0)->index, 1);
  EXPECT_EQ(f->functions.at(1)->sSource, "@r");
  EXPECT_EQ(f->functions.at(1)->index, 3);
}

// A root with `depth` levels of nested prototypes below it.
Proto Chain(int depth) {
  Proto p;
  for (int i = 0; i < depth; ++i) {
    // Builds from the inside out: each round wraps the tree so far in a new outer prototype, and
    // depth 0 gives a plain one. Moving avoids copying the whole chain at every level.
    Proto outer;
    outer.functions.push_back(std::move(p));
    p = std::move(outer);
  }
  return p;
}

TEST(Loader, NestingDeeperThanTheBoundFailsCleanly) {
  // The bound is inclusive: kMaxNesting levels below the root load, and one more is refused.
  EXPECT_NO_THROW(test::LoadProto(Chain(kMaxNesting)));
  const auto e = FailureOf(test::Chunk(Chain(kMaxNesting + 1)));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), kErrTooDeep);
  EXPECT_TRUE(Contains(e->what(), "deeper than " + std::to_string(kMaxNesting))) << e->what();
}

TEST(Loader, EveryCutInsideThePrototypesIsATruncatedChunk) {
  // Between them the two prototypes fill several kinds of section, so that the cuts fall inside
  // counts, strings, numbers, a nested function and code.
  Proto child, root;
  child.numparams = 1;
  child.locals = {{"a", 0, 1}};
  child.strings = {"x"};
  child.numbers = {1.5};
  root.strings = {"print"};
  root.Nest(child).On(1, {OpS(Op::PUSHINT, 1)});
  for (const ChunkFormat& format : {test::Layout(4, 4), test::Layout(8, 8, false, 8)}) {
    const std::string whole = test::Chunk(root, format);
    // The first cut leaves the header alone with no prototype behind it. Shorter ones would break
    // the header, which is a different failure, and the whole chunk is left out because it loads.
    for (std::size_t size = kHeaderSize; size < whole.size(); ++size) {
      const auto e = FailureOf(whole.substr(0, size));
      ASSERT_TRUE(e) << size;
      EXPECT_EQ(e->number(), kErrTruncated) << size << ": " << e->what();
      EXPECT_TRUE(Contains(e->what(), "truncated chunk")) << e->what();
    }
  }
}

// An 8-byte int field can hold a line entry beyond 32 bits: it is kept as
// the nearest 32-bit word, which every reader of the line table takes as
// it took the value (as no line, or as past the code), with no sum that
// runs over.
TEST(Loader, LineEntriesBeyond32BitsAreKeptAsTheNearestWord) {
  Proto p;
  p.strings = {"x"};
  p.maxstacksize = 1;
  p.On(1, {OpS(Op::PUSHINT, 1), test::OpU(Op::SETGLOBAL, 0)});
  constexpr std::int64_t kLow = std::numeric_limits<std::int64_t>::min();
  // 5000000000 has to become 2147483647; merely dropping the high bits would give 705032704, which
  // looks like a real entry. The negative extremes go to the lowest 32-bit value.
  for (const std::vector<std::int64_t>& lines :
       {std::vector<std::int64_t>{kLow, 0, kLow, 1, 5000000000}, std::vector<std::int64_t>{0, -5000000000, 1, 2, kLow}}) {
    p.lines = lines;
    // Only an 8-byte int field can carry these entries into the file.
    const std::string chunk = test::Chunk(p, test::Layout(8, 8));
    const std::unique_ptr<clsTF> root = test::LoadChunk(chunk);
    // Stops here on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(root->lines.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(root->lines[i].lOP, std::clamp<std::int64_t>(lines[i], INT32_MIN, INT32_MAX)) << i;
    // The odd line table must not cost the statement, whether or not debug is set.
    for (const bool debug : {false, true}) {
      const DecompileOutcome out = DecompileBytes(Bytes(chunk), debug);
      EXPECT_EQ(out.result, kResultOk) << out.error;
      EXPECT_NE(out.source.find("x = 1"), std::string::npos) << out.source;
    }
  }
}

}  // namespace
}  // namespace tavik
