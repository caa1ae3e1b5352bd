// Real chunks of the reference compiler: every one decompiles to the end, the
// key lines of each program read as its source did, and the programs without
// the translator's known limits compile back to the very same code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "chunk/loader.h"
#include "compiler/tree_compare.h"
#include "translator_helpers.h"

namespace tavik {
namespace {

TEST(TranslatorCorpus, EveryChunkDecompilesToTheEnd) {
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TAVIK_FIXTURES)) {
    // The iterator also yields directories and files of other kinds. Those are left out here,
    // before the count, so that they cannot help to reach the minimum checked at the end.
    if (entry.path().extension() != ".luac") continue;
    // ReadFixture takes names relative to the fixture root, such as "corpus/ifs.luac", while the
    // iterator gives paths that begin with the root. The root has to come off first.
    const std::string bytes = test::ReadFixture(std::filesystem::relative(entry.path(), TAVIK_FIXTURES).string());
    for (bool debug : {false, true}) {
      const DecompileOutcome out = test::Decompile(bytes, debug);
      EXPECT_EQ(out.result, kResultOk) << entry.path() << (debug ? " (debug)" : "") << ": " << out.error;
    }
    ++seen;
  }
  // At least 201 chunks must have been met. Whoever removes fixtures or moves the folder sees the
  // test fail here instead of passing on a handful of files.
  EXPECT_GT(seen, 200);
}

// One program of the corpus with the lines its text must hold. The name is both the label of a
// failure and the file name: "ifs" stands for the fixture corpus/ifs.luac.
struct Program {
  const char* name;
  std::vector<std::string> lines;  ///< lines that must appear, without their indentation
};

TEST(TranslatorCorpus, KeyLinesReadAsTheSource) {
  // The wanted lines follow the translator's layout: a sum stands in its own parentheses, "if" is
  // followed by two blanks, and a numeric for names its step even when it is 1, as in "for i =
  // 1,6,1 do".
  const Program programs[] = {
      {"basics",
       {"local x = 5", "print(x)", "local name = \"unit\"", "count = (count + 1)", "message = \"total: \"..total",
        "local empty", "local a, b = 1, 2", "a = b", "ratio = -0.25", "offset = -3", "print(a, b, neg)"}},
      {"bigtables", {"{ " + [] {
                       // Builds "1, 2, " and so on up to "70, ", so that the wanted line is one
                       // list of 70 items. Lua 4.0 stores list items in groups of 64, so the line
                       // is found only if the translator joins the items of two stores.
                       std::string s;
                       for (int i = 1; i <= 70; ++i) s += std::to_string(i) + ", ";
                       return s;
                     }() + "}",
                     "f1 = 1,", "f35 = 35, }"}},
      {"calls",
       {"print(\"hello\")", "print()", "local v = tostring(42)", "result = max(min(1, 2), 3)",
        "print(format(\"%d items\", getn(list)))", "print(unpack(list))", "report(first(), second())",
        "local s = obj:name()", "obj:move(10, 20)", "obj.parts.engine:start(1)",
        "local n = strlen(obj:describe(\"long\"))", "call(function(a)", "return a * 2", "end)"}},
      {"control",
       {"function classify(n)", "if  not n then", "elseif  n<0 then", "elseif  n==0 then", "return \"positive\"",
        "while  list[i] do", "if  list[i]==value then", "return i", "for k,v in t do",
        "if  type(v)==\"number\" then", "total = (total + v)", "break", "return best, both"}},
      {"exprs",
       {"a = (1 + 2 * 3)", "b = (1 + 2) * 3", "c = x / (y * z)", "d = (x * y) ^ 2", "e = (x - (y - z))",
        "f = -((x + y))", "h = x..y..z", "i = (x..y)..z", "n = not x", "o = (x + -1)", "p = (x + 0.5)",
        "q = 2 ^ -1", "r = 0.1", "s = 1e-20", "t = 1e+300", "v = nil"}},
      {"functions",
       {"function greet(name)", "print(\"hello \"..name)", "function Unit.create(kind, size)", "kind = kind,",
        "function Unit.describe(self)", "return self.kind..\" of size \"..self.size", "local base = 10",
        "return (v + %base)", "function varargs(...)", "return getn(arg)", "greet(\"world\")", "print(helper(3))"}},
      {"ifs",
       {"if  x then", "if  not x then", "if  a==b then", "else", "print(\"different\")", "if  n<0 then",
        "elseif  n>0 then", "sign = 0", "if  a and b then", "if  a or b then", "if  a>1 and b<=2 or c~=3 then",
        "if  y then", "after()"}},
      {"level",
       {"levelDesc = \"Two players on an open map\"", "player = {}", "player[0] =", "name = \"Player 1\",",
        "function DetermChunk()", "addPoint(\"StartPos1\",", "{ 0, 0, -12000, },", "for i = 1,6,1 do",
        "{ i * 1500, 0, 0, }, 100, 0, 0, 0, 0)", "setMusic(\"data:sound/music/battle/battle_01\")"}},
      {"lists",
       {"flat =", "{ 1, 2, 3, 4, }", "{ \"a\", \"b\", \"c\", }", "{ 5,", "{ 6, 7, },", "{ 1, 2; ",
        "name = \"second\"; 3, 4, }", "{ f(1), g(2), h(), }", "{ (1 + 2), a * b, \"s\"..t, -(x), not y, }",
        "args = f(", "{ 3; ", "y = 2, })", "call({})", "call({}, {})"}},
      {"loops",
       {"local i = 0", "while  i<10 do", "i = (i + 1)", "for j = 1,10,1 do", "for j = 10,1,-2 do",
        "for k,v in t do", "print(k, v)", "step()", "for a = 1,3,1 do", "for b = 1,3,1 do", "print(a * b)"}},
      {"multi", {"local p = 1", "local q = 2"}},
      {"returns",
       {"function none()", "return", "return a", "return a, b", "return f(x)", "return 1, \"two\", 3.5, nil",
        "function passall(...)", "return call(print, arg)"}},
      {"rules",
       {"dofilepath(\"data:scripts/lib/util.lua\")", "wave = 0,", "done = nil, }", "Rule_Add(\"Rule_Waves\")",
        "if  state.done then", "state.wave = (state.wave + 1)", "if  state.wave>3 then",
        "elseif  mod(state.wave, 2)==0 then", "SpawnGroup(\"Enemy\", \"Even\"..state.wave)",
        "SpawnGroup(\"Enemy\", \"Odd\"..state.wave)", "local alive = GroupCount(\"Player\")",
        "if  alive==0 or state.failed then", "while  i<=getn(targets) do", "if  Destroyed(targets[i]) then",
        "tremove(targets, i)", "i = (i + 1)"}},
      {"scene",
       {"Scene =", "name = \"Outpost\",", "{ -20000, -5000, -20000, },", "kind = \"sun\",", "{ 0.2, -1, 0.4, },",
        "{ \"solid\", \"mineable\", }, },", "addObject(\"Station\",", "setFog(", "{ 0.2, 0.2, 0.3, 1, }, }, 1)"}},
      {"strings",
       {"plain = \"plain text\"", "quoted = \"say \\\"hi\\\"\"", "single = \"it's\"", "backslash = \"a\\\\b\"",
        "newline = \"line1\\nline2\"", "tab = \"a\\tb\"", "cr = \"a\\rb\"", "bell = \"\\007\"", "zero = \"a\\000b\"",
        "long = \"a long\\nstring with \\\"quotes\\\"\"", "high = \"caf\xe9\"", "brackets = \"a]]b\""}},
      {"tables",
       {"empty = {}", "{ 1, 2, 3, }", "x = 1,", "{ 1, 2, 3; ", "size = 3, }", "[1] = 10,", "[\"first name\"] = \"Ann\",",
        "[\"end\"] = true, }", "local t = {}", "t.name = \"value\"", "t[1] = 2", "t[count] = point.x", "t.inner = {}",
        "t.inner.deep = t.name", "local y = point.y", "local k = keyed[\"first name\"]",
        "print(nested.inner.b.c, grid[2][1])"}},
      {"unitdef",
       {"NewUnit = StartUnitConfig()", "NewUnit.displayedName = \"$1500\"", "NewUnit.regenerationRate = 0.5",
        "NewUnit.tags = \"Fighter, SmallShip\"", "{ \"trail_a\", \"trail_b\", }", "hardpoint = \"Weapon_Front\",",
        "damage = 12.5, },", "AddUnitAbility(NewUnit, \"CanAttack\", 1, \"Frontal\", \"Fighter\", \"Corvette\")",
        "LoadWeapon(NewUnit, \"cannon\", \"Weapon_Front\", \"Position\", 1)"}},
  };
  for (const Program& p : programs) {
    // The lines arrive without indentation and without blank ones. The outcome's result code is
    // not looked at on this path, so a program that stops early shows up as missing lines.
    const std::vector<std::string> lines = test::DecompiledLines(std::string("corpus/") + p.name + ".luac");
    for (const std::string& want : p.lines) {
      // A constructor line keeps a blank after its last item or comma.
      const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        // Accepts the wanted text itself or the same text with exactly one blank after it. "x =
        // 1," matches "x = 1, " but not "x = 1, y = 2,", which fails on its size. As the size is
        // tested first, back() is not called on an empty line.
        return l == want || (l.size() == want.size() + 1 && l.starts_with(want) && l.back() == ' ');
      });
      EXPECT_TRUE(found) << p.name << ": no line " << want;
    }
  }
}

TEST(TranslatorCorpus, ProgramsWithoutKnownLimitsCompileBackIdentically) {
  for (const char* name : {"bigtables", "ifs", "level", "lists", "returns", "rules", "scene", "strings", "tables",
                           "unitdef"}) {
    const std::string bytes = test::ReadFixture(std::string("corpus/") + name + ".luac");
    const auto original = test::LoadChunk(bytes);
    const DecompileOutcome out = test::Decompile(bytes);
    // Stops the test, and with it the remaining names, because there is no complete text to
    // compile after a failed run.
    ASSERT_EQ(out.result, kResultOk) << name;
    // Compiled under the source name held in the chunk, so that a different name cannot be what
    // sets the two trees apart.
    const CompileResult back = Compile(out.source, original->sSource);
    ASSERT_TRUE(back.ok()) << name << ": line " << back.line << ": " << back.message;
    CompareOptions options;
    options.lines = false;
    // FirstDifference describes the first mismatch it meets and gives an empty text when there is
    // none, so a failure prints where the trees part.
    EXPECT_EQ(FirstDifference(*original, *back.root, options), "") << name;
  }
}

}  // namespace
}  // namespace tavik
