/*
 * Checks the Lua 4.0 compiler from three sides: whole chunks against stored reference bytes, the
 * messages for sources it must refuse, and the instructions and constants of small sources it
 * accepts. A source text goes through Compile into a CompileResult, which is read either for its
 * line and message or for its root prototype. The corpus tests pass that root on to WriteChunk,
 * while the code tests turn it into text with Listing or read its fields directly. The error tests
 * are tables of sources run through one loop, and the tests share no state.
 */
#include "compiler/compiler.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "chunk/chunk_reader.h"
#include "chunk/chunk_writer.h"
#include "chunk_writer.h"
#include "compiler/parser.h"
#include "compiler/tree_compare.h"

namespace tavik {
namespace {

namespace fs = std::filesystem;

// The directory iterator gives entries in no set order, so the paths are sorted to keep failures
// in the same order from run to run.
std::vector<fs::path> Sources(const char* folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(fs::path(TAVIK_FIXTURES) / folder))
    if (entry.path().extension() == ".lua") out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Compiles every program of a fixture folder and compares the chunk with the
// reference compiler's, byte for byte; a mismatch names its first difference.
void ExpectIdenticalChunks(const char* folder) {
  const std::vector<fs::path> sources = Sources(folder);
  // An empty folder would otherwise pass, with zero identical chunks out of zero sources.
  ASSERT_FALSE(sources.empty());
  int identical = 0;
  for (const fs::path& lua : sources) {
    const std::string name = lua.filename().string();
    const std::string relative = std::string(folder) + "/" + name;
    // Swaps the four characters of .lua for .luac: corpus/basics.lua has 17 characters, and the
    // first 13 lead to corpus/basics.luac.
    const std::string reference = test::ReadFixture(relative.substr(0, relative.size() - 4) + ".luac");
    // The source name is stored in the chunk, so it has to be the bare file name behind an @; the
    // folder in front would change the bytes.
    const CompileResult result = Compile(test::ReadFixture(relative), "@" + name);
    ASSERT_TRUE(result.ok()) << name << ":" << result.line << ": " << result.message;
    if (WriteChunk(*result.root) == reference) {
      ++identical;
      continue;
    }
    // Reached just when the bytes differ. The reference is decoded to a tree so that the message
    // can name a function and instruction; if the trees agree, the difference lies in how they
    // were written.
    const auto expected = test::LoadChunk(reference);
    const std::string difference = FirstDifference(*expected, *result.root);
    ADD_FAILURE() << name << ": " << (difference.empty() ? "same tree, different bytes" : difference);
  }
  EXPECT_EQ(identical, static_cast<int>(sources.size()));
}

TEST(CompilerCorpus, SnippetsCompileToTheReferenceChunks) { ExpectIdenticalChunks("snippets"); }

TEST(CompilerCorpus, ProgramsCompileToTheReferenceChunks) { ExpectIdenticalChunks("corpus"); }

TEST(CompilerCorpus, OtherLayoutsMatchTheReferenceChunks) {
  const CompileResult result = Compile(test::ReadFixture("corpus/basics.lua"), "@basics.lua");
  ASSERT_TRUE(result.ok()) << result.message;
  for (const char* variant : {"variants/basics.size8.luac", "variants/basics.int8.luac",
                              "variants/basics.bigendian.luac"}) {
    const std::string reference = test::ReadFixture(variant);
    // The reader first goes through the reference's own header, and the layout it then reports is
    // given to WriteChunk, so the test states no sizes or byte order itself.
    ChunkReader reader({reinterpret_cast<const unsigned char*>(reference.data()), reference.size()});
    ASSERT_EQ(CheckHeader(reader).status, HeaderStatus::kOk) << variant;
    EXPECT_EQ(WriteChunk(*result.root, reader.format()), reference) << variant;
  }
}

// Compiles a source that must be accepted and hands the tree over to the caller. It uses EXPECT
// because gtest's ASSERT macros need a function that returns void. In Listing(*CompileOk(...)) the
// temporary owner lives until the full expression ends.
std::unique_ptr<clsTF> CompileOk(const std::string& source) {
  CompileResult result = Compile(source, "@test.lua");
  EXPECT_TRUE(result.ok()) << source << "\n" << result.line << ": " << result.message;
  return std::move(result.root);
}

// Lists one function's own code, without its nested functions. Positions start at 0, so element 26
// is the 27th instruction. The text holds the operand and the constant it names, so equal listings
// also mean equal constant numbering.
std::vector<std::string> Listing(const clsTF& f) {
  std::vector<std::string> out;
  for (std::size_t pc = 0; pc < f.code.size(); ++pc) out.push_back(InstructionText(f, pc));
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CompilerErrors, SyntaxErrorsGiveTheirLineAndReason) {
  struct Case {
    const char* source;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"x = ", 1, "<expression> expected near `<eof>'"},
      {"if x then\n\n", 3, "`end' expected (to close `if' at line 1) near `<eof>'"},
      {"f(\n\n1", 3, "`)' expected (to close `(' at line 1)"},
      {"while x do end end", 1, "<eof> expected near `end'"},
      {"x = \"abc\ny = 1", 1, "unfinished string"},
      {"x = [[abc\n\n", 3, "unfinished long string"},
      {"x = \"\\300\"", 1, "escape sequence too large"},
      {"x = 1..2", 1, "ambiguous syntax (decimal point x string concatenation)"},
      {"x = 1e", 1, "malformed number near `1e'"},
      {"x = .5.3", 1, "malformed number near `.5.3'"},
      {"x = .5..1", 1, "ambiguous syntax (decimal point x string concatenation) near `.5..'"},
      {"x = \x01", 1, "invalid control char near `0x01'"},
      {"$debug", 1, "pragmas are no longer supported"},
      {"x = ~1", 1, "<expression> expected near `~'"},
      {"return %x", 1, "cannot access an upvalue at top level near `x'"},
      {"local a function f() return a end", 1, "cannot access a variable in outer scope near `a'"},
      {"function f() local x = 1 return %x end", 1, "upvalue must be global or local to immediately outer scope"},
      {"function f() %x end", 1, "syntax error"},
      {"x, f() = 1, 2", 1, "syntax error"},
      {"\n\nbreak", 3, "no loop to break"},
      {"x = {1; 2}", 1, "invalid constructor syntax"},
      {"x = {[1] 2}", 1, "`=' expected near `2'"},
      {"for i in t do end", 1, "`=' or `,' expected near `in'"},
      {"for k, v on t do end", 1, "`in' expected near `on'"},
      {"function f(a, 1) end", 1, "<name> or `...' expected near `1'"},
      {"function a.b.c() end", 1, "`(' expected near `.'"},
      {"local 1", 1, "<name> expected near `1'"},
      {"return 1 x = 2", 1, "<eof> expected near `x'"},
  };
  for (const Case& c : cases) {
    const CompileResult result = Compile(c.source, "@test.lua");
    ASSERT_FALSE(result.ok()) << c.source;
    EXPECT_EQ(result.line, c.line) << c.source;
    EXPECT_NE(result.message.find(c.message), std::string::npos) << c.source << "\n" << result.message;
  }
}

// Compares whole messages, so a single byte beyond thirty would fail. An opening delimiter counts
// towards the thirty: a quote leaves room for 29 letters, two brackets for 28. A finished string
// is shown by its contents without the quotes, hence 30 letters.
TEST(CompilerErrors, EchoedTokensAreCutToThirtyBytes) {
  const std::string big(1 << 20, 'a');
  const std::string thirty(30, 'a');
  const struct {
    std::string source;
    std::string message;
  } cases[] = {
      {"x = \"" + big, "unfinished string near `\"" + thirty.substr(1) + "'"},
      {"x = '" + big + "\n", "unfinished string near `'" + thirty.substr(1) + "'"},
      {"x = [[" + big, "unfinished long string near `[[" + thirty.substr(2) + "'"},
      {"x = \"" + big + "\\999\"", "escape sequence too large near `\"" + thirty.substr(1) + "'"},
      {"x = " + std::string(1 << 20, '1') + "e+x", "malformed number near `" + std::string(30, '1') + "'"},
      {"x = " + std::string(1 << 20, '1') + "..1", "ambiguous syntax (decimal point x string concatenation) near `" +
                                                       std::string(30, '1') + "'"},
      {"return 1 " + big, "<eof> expected near `" + thirty + "'"},
      {"x = 1 \"" + big + "\"", "<statement> expected near `" + thirty + "'"},
      {"local " + big + " function f() return " + big + " end",
       "cannot access a variable in outer scope near `" + thirty + "'"},
  };
  for (const auto& c : cases) {
    const CompileResult result = Compile(c.source, "@test.lua");
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.message, c.message);
  }
}

TEST(CompilerErrors, NestingIsFollowedToItsLimitAndRefusedCleanlyBeyond) {
  const char* const kLevels = "chunk has too many syntax levels";
  const char* const kStack = "function or expression too complex";  // nesting that fills the value stack first
  const char* const kFunctions = "too many nested functions (limit=1000)";
  // With the main chunk as one level, kMax - 1 blocks reach the limit and kMax exceed it.
  // Parentheses stop at kMax - 2, which make kMax - 1 expression levels plus the chunk.
  constexpr int kMax = compiler::kMaxSyntaxLevels;
  // The main chunk is one level, and a parenthesised expression one more
  // than its parentheses: the first of each pair is the deepest accepted.
  const struct {
    std::string source;
    const char* message;  ///< null: compiles
  } cases[] = {
      {Repeat("do ", kMax - 1) + Repeat("end ", kMax - 1), nullptr},
      {Repeat("do ", kMax) + Repeat("end ", kMax), kLevels},
      {"x = " + Repeat("(", kMax - 2) + "1" + Repeat(")", kMax - 2), nullptr},
      {"x = " + Repeat("(", kMax - 1) + "1" + Repeat(")", kMax - 1), kLevels},
      {Repeat("while x do ", kMax - 1) + Repeat("end ", kMax - 1), nullptr},
      {Repeat("function f() ", 1000) + Repeat("end ", 1000), nullptr},
      {Repeat("function f() ", 1001) + Repeat("end ", 1001), kFunctions},
      // Far beyond: where the reference compiler runs out of C stack.
      {"x = " + Repeat("(", 100000) + "1" + Repeat(")", 100000), kLevels},
      {"x = " + Repeat("not ", 100000) + "1", kLevels},
      {"x = " + Repeat("- ", 100000) + "1", kLevels},
      {Repeat("do ", 100000) + Repeat("end ", 100000), kLevels},
      {Repeat("if x then ", 100000), kLevels},
      {Repeat("while x do ", 100000), kLevels},
      {Repeat("repeat ", 100000), kLevels},
      {Repeat("function f() ", 100000), kFunctions},
      {Repeat("x = function() ", 100000), kFunctions},
      {"x = 1" + Repeat(" ^ (1", 100000), kStack},
      {"x = " + Repeat("{", 100000) + Repeat("}", 100000), kStack},
      {"x = " + Repeat("f(", 100000), kStack},
      {"x = a" + Repeat("[a", 100000), kStack},
      {"x = " + Repeat("a .. ", 100000) + "a", kStack},
      // The longest chain the stack allows still compiles.
      {"x = " + Repeat("a .. ", 249) + "a", nullptr},
  };
  auto check = [&cases](const char* where, std::size_t count) {
    for (const auto& c : std::span(cases).first(count)) {
      const CompileResult result = Compile(c.source, "@test.lua");
      const std::string shown = c.source.substr(0, 20) + "... (" + std::to_string(c.source.size()) + " bytes) " + where;
      if (c.message == nullptr) {
        EXPECT_TRUE(result.ok()) << shown << ": " << result.message;
      } else {
        ASSERT_FALSE(result.ok()) << shown;
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test and the message may go on after it.
        EXPECT_EQ(result.message.rfind(c.message, 0), 0u) << shown << ": " << result.message;
      }
    }
  };
  check("on a thread of its own", std::size(cases));
  // A batch's worker compiles on the stack it is given, to the same limits:
  // the first five cases go deepest.
  RunOnCompileStack([&check] { check("on the caller's compile stack", 5); });
}

TEST(CompilerErrors, DeepNestingIsSafeOnAnyThread) {
  // The compilation brings its own stack: a small one of the caller's does not matter.
  const std::string source = Repeat("do ", 20000) + Repeat("end ", 20000);
  bool ok = false;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{256} << 10), 0);
  pthread_t thread;
  // pthread_create passes a single pointer, so input and result travel together. Both members
  // point into this test's frame, which works because the thread is joined before the frame ends.
  struct Job {
    const std::string* source;
    bool* ok;
  } job{&source, &ok};
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    *j->ok = Compile(*j->source, "@test.lua").ok();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  // Has to come before ok is read: joining waits for the thread and makes its write visible here.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(ok);
}

TEST(CompilerErrors, LimitsOfTheInstructionFormat) {
  std::string locals = "local a0";
  // With a0 this makes 201 names, one over the limit; the loop for upvalues runs from 0 to 32 and
  // makes 33, also one over.
  for (int i = 1; i <= 200; ++i) locals += ", a" + std::to_string(i);
  std::string upvalues = "function f() return {";
  for (int i = 0; i <= 32; ++i) upvalues += "%g" + std::to_string(i) + ", ";
  upvalues += "} end";
  const auto targets = [](int n, const char* prefix) {
    std::string out = std::string(prefix) + "0";
    for (int i = 1; i < n; ++i) out += std::string(", ") + prefix + std::to_string(i);
    return out;
  };
  // Indexed targets take three of the 250 slots each: 83 need 249 and fit, 84 need 252 and do not.
  // With 255 plain targets the limit on targets is reported and not the stack, so that count is
  // checked before the values fill the stack. The call has 251 arguments, too many by themselves.
  const struct {
    std::string source;
    const char* message;  ///< null: compiles
  } cases[] = {
      {locals, "too many local variables (limit=200)"},
      {upvalues, "too many upvalues (limit=32)"},
      // Targets: up to 254 as the reference, while the values fit the 250 stack slots.
      {targets(101, "a") + " = 1", nullptr},
      {targets(250, "a") + " = 1", nullptr},
      {targets(251, "a") + " = 1", "function or expression too complex"},
      {targets(83, "t.a") + " = 1", nullptr},  // a table, a key and a value for each
      {targets(84, "t.a") + " = 1", "function or expression too complex"},
      {targets(255, "a") + " = 1", "too many variables in a multiple assignment (limit=254)"},
      {"f(" + Repeat("1, ", 250) + "1)", "function or expression too complex"},
  };
  for (const auto& c : cases) {
    const CompileResult result = Compile(c.source, "@test.lua");
    if (c.message == nullptr) {
      EXPECT_TRUE(result.ok()) << c.source.substr(0, 30) << ": " << result.message;
    } else {
      ASSERT_FALSE(result.ok()) << c.message;
      EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
    }
  }
}

TEST(CompilerCode, AndAndOrShareOnePriorityAndGroupLeftwards) {
  // Lua 4.0 gives both the lowest priority: `a or b and c' is `(a or b) and c'.
  EXPECT_EQ(Listing(*CompileOk("x = a or b and c")), Listing(*CompileOk("x = (a or b) and c")));
  EXPECT_EQ(Listing(*CompileOk("x = a and b or c")), Listing(*CompileOk("x = (a and b) or c")));
  // Shows that the listing does change with the grouping; otherwise the equalities above would
  // prove nothing.
  EXPECT_NE(Listing(*CompileOk("x = a or b and c")), Listing(*CompileOk("x = a or (b and c)")));
}

// Puts 0.5 to 24.5 at indices 0 to 24, then repeats the first and the last. The halves matter,
// because small whole numbers go into PUSHINT and would not enter the number table.
TEST(CompilerCode, NumbersBeyondTheLookBackAreMergedIntoTheirFirstEntry) {
  std::string source = "x = {";
  for (int i = 0; i < 25; ++i) source += std::to_string(i) + ".5, ";
  source += "0.5, 24.5}";
  const auto root = CompileOk(source);
  ASSERT_EQ(root->numbers.size(), 25u);
  const std::vector<std::string> code = Listing(*root);
  // Instruction 0 creates the table and 1 to 25 push the first numbers, so the two repeats are at
  // 26 and 27.
  EXPECT_EQ(code[26], "PUSHNUM 0 ; 0.5");   // beyond the last 20: added again, then merged
  EXPECT_EQ(code[27], "PUSHNUM 24 ; 24.5");  // within the last 20: found directly
}

TEST(CompilerCode, AStringMetAgainAfterANestedFunctionIsMergedButSplitsUpvalues) {
  // The nested function's own use of `print' moves the shared index hint, so
  // the second %print finds no match in main and becomes a second upvalue.
  const auto root = CompileOk("function f() local a = %print; print(1); local b = %print end\nprint(2)");
  ASSERT_EQ(root->strings.size(), 2u);
  // The merge repairs the constant index but not the upvalue count: main still pushes print twice,
  // and CLOSURE 0 2 takes both values for nested function 0.
  EXPECT_EQ(Listing(*root), (std::vector<std::string>{"GETGLOBAL 1 ; print", "GETGLOBAL 1 ; print", "CLOSURE 0 2",
                                                       "SETGLOBAL 0 ; f", "GETGLOBAL 1 ; print", "PUSHINT 2",
                                                       "CALL 0 0", "END"}));
  const clsTF& f = *root->functions[0];
  EXPECT_EQ(InstructionText(f, 0), "PUSHUPVALUE 0");
  // Instructions 1 to 3 are the call print(1), so the second %print is at 4; a match with the
  // first would give upvalue 0 again.
  EXPECT_EQ(InstructionText(f, 4), "PUSHUPVALUE 1");
}

TEST(CompilerCode, PrototypeFieldsAndCountsAreFilled) {
  const auto root = CompileOk("-- comment\nfunction a:m(x, ...)\n  return arg\nend\n");
  EXPECT_EQ(root->sSource, "@test.lua");
  EXPECT_EQ(root->numcode, 5);
  EXPECT_EQ(root->numstrings, 2);
  EXPECT_EQ(root->numfunctions, 1);
  EXPECT_EQ(root->numlines, 5);  // -1 0 -1 2 and the end mark
  const clsTF& m = *root->functions[0];
  EXPECT_EQ(m.sSource, "@test.lua");
  EXPECT_EQ(m.lineDefined, 2);
  // The colon form adds self in front of x, which makes two; arg is a local but does not count as
  // a parameter.
  EXPECT_EQ(m.numparams, 2);
  EXPECT_EQ(m.is_vararg, 1);
  EXPECT_EQ(m.maxstacksize, 4);
  ASSERT_EQ(m.numlocals, 3);
  EXPECT_EQ(m.locals[0].localname, "self");
  EXPECT_EQ(m.locals[2].localname, "arg");
  EXPECT_EQ(m.locals[2].endpc, 3);
  ASSERT_EQ(m.numlines, 4);
  EXPECT_EQ(m.lines[0].lOP, -2);  // lines 1 and 2 skipped before the first instruction
  EXPECT_EQ(m.lines[3].lOP, 2147483645);
}

// In the Lua source \65 is the decimal code of A, and a backslash before a real line break stands
// for that break, so the three strings hold the same three characters.
TEST(CompilerCode, LexicalForms) {
  // Every spelling of the same value compiles to the same constant.
  const auto root = CompileOk("#!/usr/bin/lua\nx = {'a\\65\\n', \"aA\\\n\", [[aA\n]], .5e1, 5.0, 0.05e2}");
  ASSERT_EQ(root->strings.size(), 2u);
  EXPECT_EQ(root->strings[1].sText, "aA\n");
  EXPECT_TRUE(root->numbers.empty());
  const std::vector<std::string> code = Listing(*root);
  EXPECT_EQ(code[2], "PUSHSTRING 1 ; \"aA\\010\"");
  EXPECT_EQ(code[3], "PUSHSTRING 1 ; \"aA\\010\"");
  EXPECT_EQ(code[4], "PUSHINT 5");
  EXPECT_EQ(code[6], "PUSHINT 5");
  EXPECT_EQ(root->lines[0].lOP, -1);  // the skipped first line still counts
}

TEST(CompilerCode, NumeralsHaveTheValueStrtodGives) {
  // Around the limits of exact digits: 15 significant digits, 22 after the
  // point, leading zeros, and forms with an exponent.
  for (const char* numeral : {"0.1", "123456789012345.5", "1234567890123456.5", "99999999999999999",
                              "0.0000000000000000000001", "0.00000000000000000000001", "000123.4500",
                              "3.14159265358979", "2.718281828459045", "123456789012.", ".5", "1e300", "4.9e-324",
                              "0.30000000000000004", "9007199254740993"}) {
    const auto root = CompileOk(std::string("x = ") + numeral);
    // These values are fractions or too large for PUSHINT, so each has to leave exactly one entry
    // in the number table.
    ASSERT_EQ(root->numbers.size(), 1u) << numeral;
    // The comparison is exact, down to the last bit. 9007199254740993 is 2^53 + 1 and has no
    // double of its own: strtod rounds it to 9007199254740992, and the compiler must arrive there
    // too.
    EXPECT_EQ(root->numbers[0].dNumber, std::strtod(numeral, nullptr)) << numeral;
  }
}

TEST(CompilerCode, LongStringKeepsItsFirstLineBreak) {
  // Lua 4.0 keeps the line break that follows `[[`; the line count goes on.
  const auto root = CompileOk("x = [[\nabc]]\ny = 1");
  ASSERT_EQ(root->strings.size(), 3u);
  EXPECT_EQ(root->strings[1].sText, "\nabc");
  ASSERT_EQ(root->numlines, 4);
  EXPECT_EQ(root->lines[1].lOP, 1);  // SETGLOBAL x on line 2, where the string ends
  EXPECT_EQ(root->lines[2].lOP, 2);  // y = 1 on line 3, as the reference compiler has them
}

}  // namespace
}  // namespace tavik
