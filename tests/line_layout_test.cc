// The layout from the line table: the text, compiled again, is the chunk
// byte for byte, and it looks the way a person writes such a program.
#include "driver/line_layout.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "chunk/chunk_writer.h"
#include "chunk_writer.h"
#include "compiler/compiler.h"
#include "compiler/lexer.h"
#include "driver/decompile.h"

namespace tavik {
namespace {

std::span<const unsigned char> Bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string WithoutCr(std::string text) {
  std::string out;
  for (const char c : text)
    if (c != '\r') out += c;
  return out;
}

// The chunk the project's compiler makes of `source` in a file named p.lua.
std::string ChunkOf(const std::string& source) {
  const CompileResult compiled = Compile(source, "@p.lua");
  EXPECT_TRUE(compiled.ok()) << compiled.message;
  return compiled.ok() ? WriteChunk(*compiled.root) : std::string();
}

DecompileOutcome Decompiled(const std::string& chunk, Layout layout = Layout::kLines,
                            HeaderPlace header = HeaderPlace::kNone) {
  TextSettings settings;
  settings.layout = layout;
  settings.header = header;
  settings.date.kind = HeaderDate::Kind::kNone;
  return DecompileBytes(Bytes(chunk), settings);
}

TEST(InstructionLines, FollowTheLineTable) {
  test::Proto p;
  p.strings = {"x"};
  p.maxstacksize = 1;
  p.On(3, {test::OpS(Op::PUSHINT, 1), test::OpU(Op::SETGLOBAL, 0)});
  p.On(4, {test::OpS(Op::PUSHINT, 2)});
  p.On(9, {test::OpU(Op::SETGLOBAL, 0)});
  const std::unique_ptr<clsTF> root = test::LoadChunk(test::Chunk(p));
  EXPECT_EQ(InstructionLines(*root), (std::vector<std::int64_t>{3, 3, 4, 9, 9}));  // END on the last line
  EXPECT_TRUE(HasLineInformation(*root));
  root->lines.clear();
  EXPECT_TRUE(InstructionLines(*root).empty());
  EXPECT_FALSE(HasLineInformation(*root));
  root->lines = {{1}, {2147483645}};  // a table that starts after the first instruction covers nothing
  EXPECT_TRUE(InstructionLines(*root).empty());
}

// Each source is written back as it stands (nullptr) or as given, and
// compiled again it is the chunk itself.
TEST(LineLayout, TextsComeBackOnTheirLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"if c == a then return c end\nx = 1", nullptr},
      {"local x = 1\n\n\nlocal y = 2", nullptr},
      {"function f(a)\n\n    return a\nend", nullptr},
      {"if a then\n    x = 1\nelse\n    y = 2\nend\n\nz = 3", nullptr},
      {"x = a +\n    b", nullptr},
      {"t = {\n    1,\n    2,\n}", nullptr},
      {"t = {\n  1,\n  2\n}", "t = {\n    1,\n    2,\n}"},
      // The parser reads a name that ends a list ahead: a comma keeps `}` from giving it its line.
      {"t = {\n    a,\n    b,\n}", nullptr},
      {"local t = {\n  name = \"n\",\n  list = {\n    1, 2\n  },\n}",
       "local t = {\n    name = \"n\",\n    list = {\n        1, 2,\n    },\n}"},
      // The line of END comes from the `)` of the parentheses.
      {"return (\n  g(x)\n)", "\nreturn (g(x)\n)"},
      {"f(function(a)\n    return a\nend)", nullptr},
      // A string whose line breaks span lines is written as [[...]], as far as its value allows.
      {"print([[a\nb]])\nx = [[\nfirst\n  second]]; y = 1\nz = \"a\\nb\"", nullptr},
      {"x = [[a\r\nb]]", "x =\n    \"a\\r\\nb\""},
      {"function f(x)\nend\nif a then b()\nelse\nend", nullptr},
      // The test of a constant leaves no code, but the line its token gave the instruction after it.
      {"x = 1\nwhile\n100 do\n\nreturn end", "x = 1\n\nwhile 1 do\n\n    return end"},
      // Parentheses whose `)` was read when the value was stored, whose `(` when a string or nil was pushed.
      {"x = (t.y\n)\ny = (a + 1\n)", nullptr},
      {"x = a ..\n    (\"b\")\nt = {k =\n    (nil)}", nullptr},
      {"t = {[\"k\"]\n= {1}}", "t = {k =\n    ({1})}"},
      {"x = c[nil\n    or nil]", "x = c[\n    (nil)]"},
      // A block without locals left no token for the lines of what follows it: a `;` carries them.
      {"x = f(1)\ndo end", "x = f(1)\n;"},
      {"while a do do x = f(1)\nend end", "while a do x = f(1)\n    ; end"},
      {"if a then do x = 1\nend else y = 2 end", "if a then x = 1\n    ; else y = 2 end"},
      {"for i = 1, 2 do\n    f(i)\n;\nend", "for i = 1, 2 do\n    f(i)\n    ;\nend"},
      // Tokens that decide no line go where a person puts them: a statement on the line it starts,
      // a block or bracket closed on the line it opened, an `else` with its part.
      {"x = 1\nwhile 1 do a = 1 end", nullptr},
      {"for i = 1, 2 do f(i) end\n\nx = 1", nullptr},
      {"function f()\n    if a then\n        if b then g() else h() end\n    end\nend", nullptr},
      {"if b then g()\nelse h() end\nif c then g()\nelse end", nullptr},
      {"t = {\n    a = {\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\", \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\", \"ccccccccccccccc\"},\n\n"
       "    z = 1,\n}",
       nullptr},
      // A test of a constant that the translator leaves out gave its line to the code after it: a test
      // goes back in, as `elseif 1`, `if 1`, a statement of its own, or in front of an operand.
      {"if a then x = 1\nelseif 256 then\n\n    y = 2 end", "if a then x = 1\nelseif 1 then\n\n    y = 2 end"},
      {"function f(a, c) if 3 then local t2, item\n= 1 end end",
       "function f(a, c) if 1 then\n        local t2, item = 1 end end"},
      {"x = 1\nif 10 then\ny = 2 end", "x = 1\nif 1 then end\ny = 2"},
      {"x = f(a,\n10 and\n256 < b)", "x = f(a,\n    1 and\n    256 < b)"},
      // At a block's end: a loop that ends after one round (read as a `do` block) or a test of its own.
      {"function f()\n    repeat local m = g()\n    until\n    2\nend", "function f()\n    repeat local m = g()\n\n    until 1\nend"},
      {"function f()\n    repeat g() until\n    2\nend", "function f()\n    g()\n    if 1 then end\nend"},
      {"if a then\n    for i = 1, 2 do g() end\n    if 2\n    then end\nelse h() end",
       "if a then\n    for i = 1, 2 do g() end\n    if 1 then\n    end\nelse h() end"},
      // Also where the text has no line of its own at the jump the test came before.
      {"if a then\n    g()\n    if 2\n    then end\nelse h() end", "if a then\n    g()\n    if 1 then\n    end\nelse h() end"},
      // After the string, which is pushed before its token is read; not after `in`, which reads as a name.
      {"t = {a[u], \"a b\",\n131072 and\nv}", "t = {a[u], \"a b\",\n    1 and\n    v}"},
      {"x = 1 for k, v in\n10 and\nt do f() end", "x = 1\nif 1 then end\nfor k, v in t do f() end"},
      {"t = {x = 1, tbl =\n10\nand k, count = 2}", "t = {x = 1, tbl\n    = 1 and\n    k, count = 2}"},
      // An and/or's first operand read on an earlier line than its jump ended an and/or before it.
      {"dt(nil or b\n\nor 1000000, 2)\nx = f(1 and c\n\nand n)", "dt(nil or b\n\n    or 1000000, 2)\nx = f(1 and c\n\n    and n)"},
      // A nil written at the end of a list was pushed when the `,` before it was read.
      {"local a, b\na, b = \"x\",\n    nil\nt.x, t.y = 1,\n    nil", nullptr},
      // A name that ends a constructor's list takes the line of what reads it: a `,` after it.
      {"t = {k = 1;\n    y,\n}", nullptr},
      // Without a comma of its own the `}` decides the name's instruction, and a comma would take it.
      {"t = {aaaaaaaaaaaaaaaaaaaaaaaaaaaa = \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\", cccccccccccccccccccc = "
       "\"dddddddddddddddddddddddd\";\n\n\n\n    y\n}",
       nullptr},
      // Nils that fill the list pushed on a later line than its last value: the source wrote one there.
      {"a, b, c = x,\n(nil)\ny = 1", "a, b, c = x\n    , nil\ny = 1"},
      // A nil written after a constructor, which is one value (a call's would fill the list).
      {"a, b = {1},\n    nil", nullptr},
      // Locals declared without values on an earlier line than what follows were given a nil.
      {"f(function() if a then local z =\n    nil elseif b then end end)",
       "f(function() if a then local z =\n            nil elseif b then end end)"},
      // `not x` gives its NOT the line of `x`; `x == nil` gives it the line of `==`.
      {"x = f(-c\n    == nil, 2)\ny = (f(a)\n    == nil) .. 2", nullptr},
      // A test of and/or takes the NOT in; the stack has room for the nil, which an earlier call made.
      {"x = f(g(a, b, c), 100\n    == nil and l)", nullptr},
      // Values an assignment has too many of are popped before a `;` is read: a `,` carries the line.
      {"x = 1, {speed,\n;}\nz()", "x = 1, {speed,\n}\nz()"},
      {"while a do x = 1, {b,\n} end", "while a do x = 1, {b,\n    } end"},
      // `repeat ... until nil` reads as `while 1 do`, whose test would note a line the chunk lacks:
      // the test goes on the line of the code after it.
      {"repeat\n    x = f()\nuntil nil\ny = 1", "\nwhile 1 do x = f()\n    ; end\ny = 1"},
      // A statement ends so in a function that is an argument or an item too.
      {"f(function() while a do do x = f(1)\nend end end)", "f(function() while a do x = f(1)\n        ; end end)"},
      // Locals popped on an earlier line than the jump after them were in a block of their own.
      {"for i = 1, 2 do\n    if 1 then local m = f(i)\n    end\nend", "for i = 1, 2 do\n    do local m = f(i)\n    end\nend"},
      {"if a then do local m = g()\n    end else h() end", nullptr},
      // A function stored on a later line than its name's code was assigned, not defined with its name.
      {"y = {}\ny.count\n\n    = function(c)\n    return c end", nullptr},
      // After a `[` a blank keeps the brackets apart.
      {"x = t[ [[a\nb]]]\ny = {\n    [ [[c\nd]]] = 1}", nullptr},
  };
  auto check = [](const std::string& source, const char* text) {
    const std::string chunk = ChunkOf(source);
    const DecompileOutcome out = Decompiled(chunk);
    ASSERT_EQ(out.result, kResultOk) << source << "\n" << out.error;
    EXPECT_EQ(WithoutCr(out.source), text ? text : source);
    EXPECT_TRUE(out.linesChecked) << source;
    EXPECT_EQ(out.lineDifference, "") << source;
    const CompileResult again = Compile(out.source, "@p.lua");
    ASSERT_TRUE(again.ok()) << again.message;
    EXPECT_TRUE(WriteChunk(*again.root) == chunk) << source << "\n" << out.source;
  };
  for (const auto& [source, text] : cases) check(source, text);
  // Tokens of 32 KiB and more keep their ends apart from the others.
  const std::string a(70000, 'a'), b(32765, 'b'), c(32764, 'c');
  check("x = \"" + a + "\"\ny = 1\nt = {\n    \"" + b + "\",\n    \"" + c + "\",\n    f(" + a + "),\n}", nullptr);
}

// A laid-out text is shown to give the chunk's code, without being compiled
// again, only where it reads token for token as the text the layout compiled
// and compared: line breaks, strings spread over lines and a `,` before a
// constructor's `}` leave the code as it is; an added `;` or parentheses, or
// a text of other code, leave it to the self-check's compilation.
TEST(LineLayout, ALaidOutTextIsShownToGiveTheCodeOnlyWhenItReadsAsTheComparedOne) {
  const std::pair<const char*, bool> cases[] = {
      {"x = 1\ny = 2", true},  // the lines need no change: the text is the compared one
      {"local x = 1\n\n\nlocal y = 2", true},
      {"t = {\n  1,\n  2\n}", true},
      {"t = {\n  a = {\n    1, 2\n  }; 3\n}", true},
      {"print([[a\nb]])", true},
      {"x = f(1)\ndo end", false},
      {"return (\n  g(x)\n)", false},
  };
  for (const auto& [source, shown] : cases) {
    const std::string chunk = ChunkOf(source);
    const std::unique_ptr<clsTF> root = test::LoadChunk(chunk);
    const std::string tidy = Decompiled(chunk, Layout::kTidy).source;
    bool proven = !shown;
    const std::string laid = LayOutText(*root, tidy, 1, &proven);
    EXPECT_EQ(laid, Decompiled(chunk).source) << source;
    EXPECT_EQ(proven, shown) << source << "\n" << laid;
  }
  // The tidy text given is not the chunk's: whatever its layout, it is never
  // shown to be, not even when the layout leaves it as it is.
  const std::unique_ptr<clsTF> root = test::LoadChunk(ChunkOf("x = 1\ny = 2"));
  bool proven = true;
  EXPECT_EQ(LayOutText(*root, "x = 1\r\ny = 3", 1, &proven), "x = 1\r\ny = 3");
  EXPECT_FALSE(proven);
}

// A laid-out text is taken to read as the compiled one without being read
// only where no token can have changed: blanks and line breaks between
// tokens may change or be added but never go, and a `,` may end a
// constructor's items; anything else, inside a string too, is left to the
// reading.
TEST(LineLayout, SpacedAlikeOnlyWhereNoTokenCanChange) {
  const struct {
    const char* text;
    const char* laid;
    bool alike;
  } cases[] = {
      {"x = 1\r\ny = 2", "x = 1\r\ny = 2", true},
      {"x = 1\r\ny = 2", "\r\nx  =\r\n  1 y\t= 2\r\n", true},
      {"f(x)", "f (\r\n x )", true},
      {"local a", "locala", false},
      {"x = -y - -z", "x = -y --z", false},
      {"x = \"a b\"", "x = \"a  b\"", false},
      {"x = \"a b\"", "x = \"a\r\nb\"", false},
      {"t = {1, 2}", "t = {\r\n  1,\r\n  2,\r\n}", true},
      {"t = {}", "t = {,}", false},
      {"t = {1,}", "t = {1,,}", false},
      {"t = {1;}", "t = {1;,}", false},
      {"x = 1", "x = 1;", false},
      {"x = 1", "x = 12", false},
      {"x = 1", "x =", false},
      {"x = 1", "#\nx = 1", false},
  };
  for (const auto& c : cases) {
    const std::string_view text = c.text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    compiler::Lexer lexer(text, compiler::Lexer::Values::kStrings);
    compiler::SemInfo info;
    while (lexer.Lex(info) != compiler::TK_EOS) spans.emplace_back(lexer.tokenBegin(), lexer.tokenEnd());
    const auto span = [&spans](std::size_t k) { return spans[k]; };
    EXPECT_EQ(SpacedAlike(c.laid, text, spans.size(), span), c.alike) << c.text << " / " << c.laid;
  }
  // A token the layout added has no bytes in the text.
  const auto added = [](std::size_t) { return std::pair<std::size_t, std::size_t>(0, 0); };
  EXPECT_FALSE(SpacedAlike("(", "", 1, added));
}

// Parentheses go around values only: around the names of `local l, t2`
// (whose line the dropped `elseif 1` moved) they would not compile, and
// the text would lose every other pair with them.
TEST(LineLayout, ParenthesesGoAroundValuesOnly) {
  const DecompileOutcome out = Decompiled(ChunkOf("x = (t.y\n)\nif a then\nelseif 1 then\nlocal l, t2 end"));
  ASSERT_EQ(out.result, kResultOk) << out.error;
  EXPECT_EQ(WithoutCr(out.source), "x = (t.y\n)\nif a then\nelseif 1 then\n    local l, t2 end");
}

// A dropped test never goes after a `return`, which ends its block: the
// text would not compile, and every other token added would go with it
// (here the parentheses of `x`).
TEST(LineLayout, NoTestGoesAfterAReturn) {
  const DecompileOutcome out = Decompiled(ChunkOf(
      "function f(u)\n    if u then\n        u = 1\n        return u end\n    if 3\n    then elseif u.n then u = 2 end\nend\n"
      "x = (t.y\n)"));
  ASSERT_EQ(out.result, kResultOk) << out.error;
  EXPECT_EQ(WithoutCr(out.source),
            "function f(u)\n    if u then\n        u = 1; if 1 then\n            return (u\n\n            ) elseif u.n then u = 2 "
            "end end\nend\nx = (t.y\n)");
}

TEST(LineLayout, WithTheHeaderOnTopTheTextMovesDownOnlyWhenItMust) {
  // Four header lines without a date: the text starts on line 5.
  DecompileOutcome out = Decompiled(ChunkOf("\n\n\n\n\n\nx = 1"), Layout::kLines, HeaderPlace::kTop);
  EXPECT_EQ(WithoutCr(out.source), "\n\nx = 1");
  EXPECT_EQ(out.lineDifference, "");
  out = Decompiled(ChunkOf("x = 1\ny = 2"), Layout::kLines, HeaderPlace::kTop);
  EXPECT_EQ(WithoutCr(out.source), "x = 1\ny = 2");
  EXPECT_EQ(out.lineDifference, "main: instruction 1 is on line 5, not 1");
}

TEST(LineLayout, TheHeaderGoesWhereItIsAsked) {
  const std::string chunk = ChunkOf("x = 1");
  for (const HeaderPlace place : {HeaderPlace::kTop, HeaderPlace::kEnd, HeaderPlace::kNone}) {
    TextSettings settings;
    settings.header = place;
    settings.date.kind = HeaderDate::Kind::kNone;
    const ChunkResult r = DecompileChunk(Bytes(chunk), "p.luac", settings, LineEnd::kLf, {});
    std::string text;
    for (const std::string_view part : r.Parts()) text += part;
    const std::size_t header = text.find("-- Tavik version");
    if (place == HeaderPlace::kNone) {
      EXPECT_EQ(text, "x = 1\n");
    } else {
      EXPECT_EQ(header, place == HeaderPlace::kTop ? 0 : 6) << text;
      EXPECT_TRUE(text.ends_with(place == HeaderPlace::kTop ? "\nx = 1\n" : "\n--\n")) << text;
    }
  }
}

TEST(LineLayout, ChunksWithoutLinesAndDebugTextsAreTidy) {
  const std::string source = "if a then\n\n    f()\nend";
  const std::string chunk = ChunkOf(source);
  std::unique_ptr<clsTF> stripped = test::LoadChunk(chunk);
  stripped->lines.clear();
  DecompileOutcome out = Decompiled(WriteChunk(*stripped));
  EXPECT_EQ(WithoutCr(out.source), "if a then\n    f()\nend");
  EXPECT_FALSE(out.linesChecked);
  out = Decompiled(chunk, Layout::kTidy);
  EXPECT_EQ(WithoutCr(out.source), "if a then\n    f()\nend");
  EXPECT_EQ(out.lineDifference, "main: instruction 3 is on line 2, not 3");  // lines never fail a run
  EXPECT_EQ(out.result, kResultOk);
  TextSettings debug;
  debug.debug = true;
  debug.header = HeaderPlace::kNone;
  out = DecompileBytes(Bytes(chunk), debug);
  EXPECT_NE(out.source.find("--"), std::string::npos);
  EXPECT_FALSE(out.linesChecked);
}

// A line table whose entries are not well formed (a jump of lines with no
// entry after it, two jumps together, a line past the greatest) still gives
// a text of the same code, the lines taken instruction by instruction.
TEST(LineLayout, LineTablesThatAreNotWellFormed) {
  const std::string chunk = ChunkOf("a = 1\nb = 2\nf()\n");
  const std::vector<std::vector<std::int32_t>> tables = {
      {0, 2, -3},
      {0, -2, -2, 2},
      {-2147483647, 0, 2},
      {0, -2000000000, 1, -2000000000, 2},
  };
  for (const std::vector<std::int32_t>& table : tables) {
    std::unique_ptr<clsTF> f = test::LoadChunk(chunk);
    f->lines.clear();
    for (const std::int32_t v : table) f->lines.push_back({v});
    const DecompileOutcome out = Decompiled(WriteChunk(*f));
    EXPECT_EQ(out.result, kResultOk) << table.size() << ": " << out.source;
    EXPECT_NE(WithoutCr(out.source).find("a = 1"), std::string::npos) << out.source;
  }
}

// Whole programs, in both layouts, as the files a user gets.
TEST(LineLayout, WholeProgramsInBothLayouts) {
  for (const char* name : {"scene", "multi", "records"}) {
    const std::string folder = std::string(name) == "records" ? "constructs/" : "corpus/";
    const std::string chunk = test::ReadFixture(folder + name + ".luac");
    for (const Layout layout : {Layout::kLines, Layout::kTidy}) {
      const std::string expected =
          test::ReadFixture(std::string("expected/") + name + (layout == Layout::kTidy ? ".tidy.lua" : ".lua"));
      const DecompileOutcome out = Decompiled(chunk, layout);
      EXPECT_EQ(WithoutCr(out.source) + "\n", expected) << name;
    }
  }
}

}  // namespace
}  // namespace tavik
