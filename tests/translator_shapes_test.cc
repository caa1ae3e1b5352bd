// Small programs, one per shape the compiler emits that a decompiler must
// rebuild, compiled with the project's compiler, decompiled and compiled
// again: with their debug information and stripped of it.
#include <gtest/gtest.h>

#include "chunk/loader.h"
#include "compiler/compiler.h"
#include "translator/translator.h"
#include "chunk_writer.h"
#include "roundtrip_helpers.h"

namespace tavik {
namespace {

// One row of the table below: a source that makes the compiler emit a certain shape, and the text
// that must come back. A row without a text of its own has its source in the translator's layout
// already, so the source serves as the expected text too.
struct Shape {
  // Printed with each failed check to tell the rows apart; nothing is looked up by it. It says
  // which trait of the code the row is there for, so a new row should name its trait in the same
  // way.
  const char* name;
  // What the compiler is given. It may be written in a form that the translator does not choose,
  // with other parentheses, without semicolons or with another constant in a test, as long as the
  // expected text compiles to the same code.
  const char* source;
  /// The text in the default layout, where it is not the source itself.
  const char* text = nullptr;
};

// Each row is compiled as a chunk of its own, so rows do not affect each other and their order is
// free. Several statements share a row when one shape has variants. Where source and text differ,
// the two compile alike: "if 2 then" returns as "if 1 then" because a constant's test leaves no
// number in the code, "a == nil" as "not a", and an else holding only an if as elseif. Simple
// statements on one line are parted by semicolons, and "\r\n" marks a line break in the text.
const Shape kShapes[] = {
    {"else whose first statement is an if, with more after it", "if a then f() else if b then g() end h() end"},
    {"else holding only an if is elseif", "if a then f() else if b then g() else k() end end",
     "if a then f() elseif b then g() else k() end"},
    {"elseif chain", "if a then f() elseif b then g() elseif c then h() else k() end"},
    {"ifs inside each other on lines of their own, an and on one line, an empty else",
     "if a then\n  if b then\n    f()\n  end\nend\nwhile g do\n  if a and b then\n    if c then break end\n  end\nend\n"
     "if a then x() elseif b then\n  if c then f() end\nend\nif a then\n  if b then f() end\nelse\nend",
     "if a then\r\n    if b then\r\n        f()\r\n    end\r\nend\r\nwhile g do\r\n    if a and b then\r\n"
     "        if c then break end\r\n    end\r\nend\r\nif a then x() elseif b then\r\n    if c then f() end\r\nend\r\n"
     "if a then\r\n    if b then f() end\r\nelse\r\nend"},
    {"inner if's exit threaded past the else", "if a then if b then f() end else g() end"},
    {"inner if with a local: nothing threaded", "if a then local x = 1; if b then f(x) end else g() end"},
    {"empty then, empty else, empty if", "if a then else f() end if b then g() else end if c then end"},
    {"while body ending in an if", "while a do if b then f() end end"},
    {"empty else after a return, in ifs inside each other",
     "while f do if G then if G then return else end else end end"},
    {"while body ending in if/else", "while a do if b then f() elseif c then g() else h() end end"},
    {"break in the middle of a while", "while a do if b then break end f() end"},
    {"while 1 and repeat until nil", "while 1 do if a then break end f() end repeat if a then f() end until nil"},
    {"while 1 whose body starts with a break under an or",
     "while 1 do if g or h then break end end while 1 do if a or b or c then break end f() end "
     "while not g do if h then break else f() end end"},
    {"while 1 with an empty body", "while 1 do end if a then while 1 do end end"},
    {"while not a whose test stands on a line before the body's break",
     "while not a do\n  if b then break end\n  f()\nend", "while not a do\r\n    if b then break end\r\n    f()\r\nend"},
    {"while 1 whose body starts with two breaks under ifs", "while 1 do if a then break end if b then break end f() end"},
    {"repeat with and/or test and locals", "repeat local x = f(); g(x) until a or b and c"},
    {"repeat whose test jumps back twice", "repeat a = a + 1 until a > 20 or (b and b > 50) repeat repeat f() until a until b",
     "repeat a = a + 1 until a > 20 or (b and b > 50); repeat f() until a and b"},
    {"repeat body ending in an if", "repeat if b then f() end until c"},
    {"repeat body of an elseif chain whose jumps also read as the test",
     "repeat if a then elseif b < c then end until d repeat if a then x() elseif b == c then else y() end until d "
     "while g do repeat if a then elseif b then elseif c <= d then end until d end",
     "repeat if a then elseif b < c then end until d; repeat if a then x() elseif b == c then else y() end until d; "
     "while g do repeat if a then elseif b then elseif c <= d then end until d end"},
    {"repeat until 1, seen only in its breaks",
     "repeat local g if nil then break end until 1 while b do repeat local x = f() if x then break end g(x) until 1 end "
     "repeat if a then if b then local y = 1 break end end g() until 1",
     "repeat local g; if nil then break end until 1; while b do repeat local x = f(); if x then break end g(x) until 1 end "
     "repeat if a and b then local y = 1; break end g() until 1"},
    {"if nil then whose exit went through a break",
     "repeat repeat break until g if nil then end break until g while a do while b do break end if nil then f() end break end",
     "repeat repeat break until g; if nil then end break until g; while a do while b do break end if nil then f() end break end"},
    {"repeat with a break at the start of a while 1, its break threaded through the JMP back",
     "while 1 do repeat break until g end while 1 do repeat x() break until g y() end "
     "while 1 do repeat if a then break end x() until g y() end while 1 do repeat local x = 1 break until g end",
     "while 1 do repeat break until g end while 1 do repeat x(); break until g; y() end "
     "while 1 do repeat if a then break end x() until g; y() end while 1 do repeat local x = 1; break until g end"},
    {"repeat in a repeat at the same place, left by a break",
     "repeat repeat G() break until a until b repeat repeat repeat G() if x then break end until a until b until c",
     "repeat repeat G(); break until a until b; repeat repeat G(); if x then break end until a until b and c"},
    {"loops inside if/else", "if a then while b do f() end else g() end if a then for i = 1, 2 do f() end else g() end if a then repeat f() until b or c else g() end"},
    {"numeric and generic for, nested, with break", "for i = 10, 1, -1 do for k, v in t do if v then break end end end"},
    {"break out of a for after a local", "for i = 1, 10 do local y = i * 2; if y > 5 then break end end"},
    {"break as a folded POP and in a do block", "while a do local t = {}; t.x = 1; break end while b do do break end local y = 1 end"},
    {"return in the middle", "function f(x) do return x end local y = 2; return y end"},
    {"do blocks with locals", "do local t = {}; t.x = 1 end do local v = {}; if a then v.x = 1 end end local x = 1; do local x = x + 1; f(x) end"},
    {"and/or values with parentheses", "x = a or (b and c) y = a and (b or c) z = (a or b) and c w = a and b or c",
     "x = a or (b and c); y = a and (b or c); z = a or b and c; w = a and b or c"},
    {"comparisons and not as values", "x = not (a and b) y = a < b and c z = (a and b or c) == d w = a ~= nil v = a == nil",
     "x = not (a and b); y = a < b and c; z = (a and b or c) == d; w = a ~= nil; v = not a"},
    {"nil and x as a value", "x = nil and y"},
    {"tests of a field, an index or a sum, whose folded push alone reaches the stack size",
     "local i = 1; y = x.c and 5 or 1; if not t[i] then f() end z = i + 1 and g; if x.c then f() end"},
    {"not x in a test where the stack has room for a nil", "f(1, 2, 3); if not a then g() end while not b do end"},
    {"tests with values inside", "if (a and b or c) == d then f() end if x and (a and b) == c then f() end"},
    {"a group whose every operand is negated, written as one not", "x = not (a and b and c) if not (a or b) then f() end "
     "while not (a and b) do g() end if not a or b then h() end y = not a and not b and c",
     "x = not (a and b and c); if not (a or b) then f() end while not (a and b) do g() end if not a or b then h() end "
     "y = not (a or b) and c"},
    {"tests with or, and, not", "if a or b and c then f() end if not (a or b) then g() end while a and b or c do h() end",
     "if a or b and c then f() end if not (a or b) then g() end while a and b or c do h() end"},
    {"constant tests", "if nil then f() end g() if a or 1 then h() end",
     "if nil then f() end g(); if not a then end h()"},
    {"constants whose test left no code, as values",
     "t.x = a and nil or b; f(a or 1 and nil, c); G = a and nil or b; return x, a and nil or g(1), y:z()"},
    {"1 and nil after nil among a call's arguments or a table's items",
     "f(nil, 1 and nil); h = y:m(nil, 1 and nil).k; x = {nil, 1 and nil}; return s(nil, 1 and nil)"},
    {"1 and nil after a nil, stored or dropped from a list",
     "s = nil, 1 and nil, g; local t = nil, 1 and nil, g; local a; if 1 then local b, c = nil, g end"},
    {"not nil tested in a value made 1 or nil, beside a test whose nil the stack size counts",
     "local a = not (not nil or g); t[g] = not (not nil and g); return not nil or g ~= nil"},
    {"a key after a constant of erased test, taken into GETDOTTED or GETINDEXED",
     "j = k[g or 1 and \"k\"]()(); local l = 1; x = t[g or 1 and l]; f(t[a or b or 1 and \"k\"], 2)"},
    {"1 and nil as nil's test right after a PUSHNIL",
     "local u = f(nil, 1 and nil and g); local t, b = g; local c = 1 and nil and g"},
    {"an and/or before a constant whose own test left no code, as a value",
     "x = (a and b) or 1 and v y = (a or b) and c or 1 and v f((not (b < a) or c) and d and nil or e, 1)",
     "x = a and b or 1 and v; y = a or b and c or 1 and v; f(b >= a or c and d and nil or e, 1)"},
    {"an empty if before a list whose later values are a comparison and an and/or",
     "local j = g if y then end t = g and g, g >= g", "local j = g; if y then end t = g and g, g >= g"},
    {"an empty if before an and/or whose tests take the stack below the value",
     "local j = g if y then end t = g and g or g if z then end u, t = g and g or g, g",
     "local j = g; if y then end t = g and g or g; if z then end u, t = g and g or g, g"},
    {"an empty if on a global's upvalue before a store to that global, the upvalue read again",
     "function f() if %G then end G = g local i = %G or %arg() end",
     "function f() if %G then end G = g; local i = %G or %arg() end"},
    {"an empty if whose false exit went through the break that starts a repeat in a repeat",
     "if g == g then end repeat repeat break until g until g == g"},
    {"a constant's jump to the next instruction as an if's test", "if not 2 or 2 then end f() if not nil then end",
     "if not 2 or 1 then end f(); if not nil then end"},
    {"constants whose test left no code inside an if's test",
     "if nil and g > g and nil or g then end if g and (g and nil or g) then elseif g then end"},
    {"nil's test in an or chain read after wrong guesses of shorter tests",
     "if g or g or g or g or (nil and g or g) then x = g end "
     "if g and (g or nil) and g and g and (g or g) then else h[g] = g end",
     "if g or g or g or g or (nil and g) or g then x = g end "
     "if not (g and (g or nil) and g and g) or (not g and (not g or nil)) then h[g] = g end"},
    {"a number tested where no NOT fits: c ~= nil", "if g >= g and 100 ~= nil then end x = not (g and 4 ~= nil)"},
    {"a test whose exits both go where an elseif nil goes", "if g <= g or g then elseif nil then end"},
    {"nil's test that starts an if whose constants left no code",
     "if nil and (g and nil or g) then elseif g then end if g and g and (g and nil or g) then elseif g then end"},
    {"an else part that starts with the escape of an if 1", "if g then return else if 1 then elseif g then end return end"},
    {"if nil at the end of a then part before an empty else", "if g then f(); if nil then return end else end"},
    {"a JMP that took a while loop's exit along is no nil's test of a value",
     "if 2 then while g do end elseif g then end return g", "if 1 then while g do end elseif g then end return g"},
    {"a JMP that took a repeat loop's exit along is no nil's test of a value",
     "if 1 then repeat until g or g elseif g then end return g"},
    {"a then part's first JMP that a test's jump was threaded through is no nil's test",
     "if g then if g then repeat break until 1 elseif g then end end "
     "if g >= g or g then repeat break until 1 elseif g then end",
     "if g then if g then if nil then end elseif g then end end "
     "if g < g then if g then if nil then end elseif g then end end"},
    {"an elseif's then part ending in an if/else whose escapes go where its false exit does",
     "if g then return elseif g then if g then if g then return else end else return end end "
     "if g then a = g elseif g then if g then if g then f = g else end elseif g then end end"},
    {"nil's test of an or before an elseif nil, not an if nil ending the else part",
     "if g or nil then f() elseif nil then end if g then elseif g or nil then local c = g elseif nil then end"},
    {"nil's test before an else part, and last before an empty then part",
     "if nil and g then elseif nil then end if g then elseif g and g or nil then end"},
    {"nil after 1 and, kept apart from a nil before it by the erased test's label",
     "s = nil, 1 and nil; t.x, u = nil, 1 and nil, nil; local a = nil, 1 and nil"},
    {"nil == nil, whose pushes merge, under a not", "if not (nil and nil == nil) then j() end x = not (nil and nil == nil)"},
    {"an if whose exits are one place", "if a or b then end if g >= g or not nil or g then end if g then elseif not nil and g then end",
     "if a or b then end if g < g and (not nil or g) then end if g then elseif not nil and g then end"},
    {"if nil that ends a then part, after an empty if", "if g then if g then end if nil then end end"},
    {"an empty if before an elseif nil", "if g then if g then end elseif nil then end"},
    {"nil's JMP after the first tests of an if", "if g and g and nil and g or g then end if g and nil then elseif nil then end"},
    {"not nil and nil as a value's first operand",
     "x = not nil and nil or g; f(not nil and nil or {}, 1); if g then local u = not nil and nil or g end"},
    {"nil's test that starts a chain before a constant of erased test", "f = nil and g or 1 and g; return nil and g or 1 and h"},
    {"a value after a constant of erased test, whose PUSHNIL makes the nils after it too",
     "x = f(g or 1 and nil > nil); local k = {g or 1 and nil, nil}; y.y, i[g] = g and nil or nil; "
     "local j, c, d = g, g or 1 and nil"},
    {"a comparison made a value inside a chain before a constant of erased test",
     "z.y[g] = g or g >= h < k and nil or g; s = g, g and a < b >= c and nil or g; x = a and b < c or 1 and v",
     "z.y[g] = g or g >= h < k and nil or g; s = g, g and a < b >= c and nil or g; if a and b >= c then end x = v"},
    {"nil and nil inside an and/or value", "local s = g or (nil and nil) or g; f(a, g or (nil and nil) or h)"},
    {"nil's tests inside a chain before a constant of erased test, over temporaries",
     "c.m = g and nil and nil or g; x = g and nil and nil or h; t = {g or nil and nil or g}; "
     "f(g or nil and g or 1 and g); y = a or b and nil or v",
     "c.m = g and nil and nil or g; if g then else end x = h; t = {g or nil and nil or g}; "
     "f(g or nil and g or 1 and g); y = a or b and nil or v"},
    {"an erased constant's value as a later local of a declaration", "local u, y = g, g or 1 and g; local a, b = 1, g and nil or h"},
    {"an erased constant's value as a for loop's limit",
     "for z = g, g or 1 and g do end for p = g, g and nil or g do end"},
    {"nil's test that starts the value after a constant of erased test",
     "count = g and nil or nil and g; f(g and nil or nil and g)",
     "count = g and nil or (nil and g); f(g and nil or (nil and g))"},
    {"a constant whose test left no code inside a value",
     "x = g and (g and nil or h); local j = g and (g and nil or g <= g); f(a and (b and nil or c), 2)"},
    {"a JMP right after a PUSHNIL: the escape of if 1", "local c; if 1 then else end"},
    {"while tests with constants whose test left no code or with nil's JMP",
     "while g and nil or g do end while a and (b and nil or c) do f() end while g and nil and g do end"},
    {"if 1 with an else, after a local", "local k = g; if 1 then for u = g, g do end else end"},
    {"a call of one result returned", "function f() return 1 and g() end return x, 1 and o:m()",
     "function f() return nil or g() end return x, nil or o:m()"},
    {"nil and nil before an elseif or else",
     "if nil and nil then elseif g then end if nil and nil then f() else h() end "
     "if g and nil and nil then f() else h() end if nil then elseif nil then else end"},
    {"c or 1 that ends a test", "if g or (g and (g or 1)) then G() end if a and (b < c or 1) then f() else h() end"},
    {"c or 1 inside a value", "x = a and (\"s\" or 2) and b y = f(a, (b < c or 1) and c)",
     "x = a and (\"s\" or 1) and b; y = f(a, b >= c and nil or c)"},
    {"tests before a constant whose own test left no code, as values",
     "local t = {g or g or 10 and g} local w = g, g and g or 1 and g local z = print[a < b or c or 1 and y.k]{}",
     "local t = {g or g or 1 and g}; local w = g, g and g or 1 and g; local z = print[a < b or c or 1 and y.k]({})"},
    {"a value whose constant's test left no code, called, indexed or negated",
     "x = g or 1 and y() f(a and nil or y()) t[g or 1 and y] = 1 x = not (g or 1 and y) "
     "x = g or 1 and y:m(a > b)",
     "x = g or 1 and y(); f(a and nil or y()); t[g or 1 and y] = 1; x = g or 1 and not y; "
     "x = g or 1 and y:m(a > b)"},
    {"if a then end before a store or a return, or a value whose constant's test left no code",
     "local l l = a and nil or b if q then end z, w = g H = 1 if a then end H = b x, f = x() or 1 and g "
     "return g or 1 and y()",
     "local l; l = a and nil or b; if q then end z, w = g; H = 1; H = a and nil or b; x, f = x() or 1 and g; "
     "return g or 1 and y()"},
    {"a constant's test kept by the NOT that it replaced",
     "local c = not (not 1 or nil) or nil if not (not 1 or b) then f() end x = k and not (nil and a > 1) x = not nil or y "
     "x = not 1 or 2 and g local y = g ~= nil or not nil",
     "local c = not (not 1 or nil) or nil; if not (not 1 or b) then f() end x = k and not (nil and a > 1); x = not nil or y; "
     "x = not 1 or 1 and g; local y = g ~= nil or not nil"},
    {"nil and ... at the start of a value or test",
     "local x = nil and g or h; G = not (nil and g); if nil and g or h then f() end if not (nil and g) then f() end"},
    {"nil inside a value or test",
     "x = g or nil and h; if g and nil then f() elseif g then h() end if g and nil then elseif g then end"},
    {"if 1 then break where only its constant reaches the stack size", "for i = 1, y do if 1 then break end end"},
    {"an empty if 1 then where only its constant reaches the stack size",
     "for k, v in t do local x if 1 then end end function f() if 1 then return end end local x if 1 then end",
     "for k, v in t do local x; if 1 then end end function f() if 1 then return end end local x"},
    {"if 1 then whose body starts with a local", "local e; if 1 then local t; f(t) end g(); if a then local e; if 1 then local t end end"},
    {"if 1 then before an elseif", "if 2 then f() elseif b then x = 1 end if 1 then do local z = 1 f(z) end elseif c then y = 1 end",
     "if 1 then f() elseif b then x = 1 end if 1 then local z = 1; f(z) elseif c then y = 1 end"},
    {"while nil where a loop's exit lands",
     "while a do while k do end while nil do end end for i = 1, 2 do while k do end while nil do local x = 1; f(x) end end"},
    {"while nil as the then part of an if, in loops",
     "while a do if b then while nil do f() end end end for i = 1, 2 do if b then x() while nil do f() end end end "
     "if a or b then while nil do f() end else g() end",
     "while a do if b then while nil do f() end end end for i = 1, 2 do if b then x(); while 1 do do break end f() end end end "
     "if a or b then while nil do f() end else g() end"},
    {"if/else whose escape goes through the break after it",
     "while g do if g then local v = g else local k end break end repeat if g then local j else local s = nil end break until g "
     "while g do if g then x() elseif h then local v = g else y() end break end while 1 do if a then x() break end y() if b then break end end",
     "while g do if g then local v = g else local k end break end repeat if g then local j else local s end break until g; "
     "while g do if g then x() elseif h then local v = g else y() end break end while 1 do if a then x(); break end y(); if b then break end end"},
    {"if whose false exit goes through the break after it, an if with a break inside",
     "repeat if g then if h then x() break else y() end end break until g "
     "repeat if g then t = g if g then break else local n = g end end break until g",
     "repeat if g then if h then x(); break else y() end end break until g; "
     "repeat if g then t = g; if g then break else local n = g end end break until g"},
    {"a folded POP and JMP before the PUSHNIL that starts an else part",
     "while g do if g then elseif g then local j; z[g] = g else x = nil end break end "
     "while g do if g then local j = 1 else local x = nil end break end",
     "while g do if g then break end if g then local j; z[g] = g else x = nil end break end "
     "while g do if g then local j = 1 else local x end break end"},
    {"an if holding only a break, before more and a break",
     "repeat if t and c then break end h = 1; break until y; while g do if a then x() elseif not g then break end break end"},
    {"breaks of a loop that ends an elseif part",
     "if g then x() elseif h then repeat if g then break end break until g end "
     "if g then x() elseif g then repeat if g then elseif g then break end break until g end",
     "if g then x() elseif h then repeat if g then break end break until g end "
     "if g then x() elseif g then repeat if g then break end if g then break end break until g end"},
    {"a for loop's exit threaded through the break right after it",
     "for t, s in g do end repeat repeat break until g until g == g"},
    {"a for loop's break threaded through the JMP after it, then more loops",
     "for w, x in g do break end repeat repeat break until g until g "
     "for y = g, g do break end while 1 do repeat break until g local n = g end",
     "for w, x in g do break end repeat repeat break until g until g; "
     "for y = g, g do break end while 1 do repeat break until g; local n = g end"},
    {"an if's false exit threaded through the break that starts a loop after it",
     "if g then end repeat repeat break until g until g if g then x() end repeat repeat break until g until g",
     "if g then end repeat repeat break until g until g; if g then x() end repeat repeat break until g until g"},
    {"an if's escape threaded through the break that starts a loop after it",
     "if g then x() else y() end repeat repeat break until g until g "
     "if g then x() elseif h then y() end repeat repeat break until g until g",
     "if g then x() else y() end repeat repeat break until g until g; "
     "if g then x() elseif h then y() end repeat repeat break until g until g"},
    {"a break or if nil where the jumps to it were threaded or not",
     "repeat if g then elseif nil then end break until g while g do if g then do break end break else end end",
     "repeat if g then break end if nil then end break until g; while g do if g then do break end break else end end"},
    {"while nil with a local, and a local after it", "while nil do local j end local x"},
    {"while nil alone, and while 1 whose break is threaded",
     "while nil do end while nil do if a then f() end end if 1 or a then while 1 do break end else f() end "
     "for u = g, g do end repeat break until nil if a then while nil do end end",
     "while nil do end while nil do if a then f() end end if 1 or a then while 1 do break end else f() end "
     "for u = g, g do end while 1 do break end if a then while 1 do break end end"},
    {"if nil at the end of a loop's body, its JMP threaded to the head",
     "while g do if g then elseif nil then return end end while g do if a then f() else if nil then h() end end end",
     "while g do if g then elseif nil then return end end while g do if a then f() elseif nil then h() end end"},
    {"an if nil with an elseif whose escape goes back to the head of a while 1",
     "while 1 do if nil then if g then local z = g break end j() elseif g then break end end",
     "while 1 do if nil then if g then local z = g; break end j() elseif g then break end end"},
    {"if nil that is the whole of a while's body, its JMP threaded to the head",
     "while g do if nil then g = g end end while a do if nil then local x = f() end end"},
    {"until tests with constants whose test left no code",
     "repeat until g or (g and nil) or g repeat x() until a and (b and nil or c) or d",
     "repeat until g or (g and nil) or g; repeat x() until a and (b and nil or c) or d"},
    {"until not (nil and ...): nil's JMP leaves the loop, and a jump lands on it",
     "repeat if g then end until not (nil and g) if a or b then repeat until not (nil and c) end "
     "repeat until not (g and h or nil and k)",
     "repeat if g then end until not (nil and g); if a or b then repeat until not (nil and c) end "
     "repeat until not (g and h or nil and k)"},
    {"while nil and ... with an empty body, whose true jumps land on nil's JMP at the head",
     "while nil and g or h == k do end while nil and a and b or c do end while not (nil and g) or h and k do end"},
    {"while nil and nil or ...: nil's JMP at the head goes to the next instruction",
     "while nil and nil or g do h() end while nil and nil or a do local v = b end"},
    {"while a or (b and (c or 1)): the last jump lands on the body, as a's does",
     "while g or (g and (g or 1)) do x() end while a or (b and (c or 1)) do local u = d end"},
    {"until nil whose JMP back a jump of the body lands on",
     "repeat if g then else break end until nil repeat if a then x() end until nil",
     "repeat if g then else break end until nil; repeat if a then x() end until nil"},
    {"a while's test with a constant whose test left no code, and a break in the body where it jumps",
     "while g or 1 and g > g and g or nil do y() break end",
     "while not g and nil or (g > g and g) or nil do y(); break end"},
    {"nil's JMP inside a while's test, back to the head of a while around it",
     "while g do while g or nil and h do end end while a do while b and c or nil do end end"},
    {"until c or nil in a while, c's exit threaded to the while's head",
     "while g do repeat s() until g or nil end while a do repeat local w = b until w or nil end"},
    {"if 1 then break end after a store: the label keeps the POP apart",
     "for c = g, g do t.x = c if 1 then break end end while g do local a = 1; t[a] = 2 if 1 then break end end",
     "for c = g, g do t.x = c; if 1 then break end end while g do local a = 1; t[a] = 2; if 1 then break end end"},
    {"while 1 do end first in a while 1 body", "while 1 do while 1 do end break end while 1 do while 1 do end x() end"},
    {"a while first in a repeat whose exit is the JMP of until nil",
     "repeat while g do end return until g or g and nil repeat while g do end local v until g or g and nil",
     "repeat repeat while g do end return until g or g until nil; repeat repeat while g do end local v until g or g until nil"},
    {"while nil and ...", "while nil and g do f() end while nil and g do end while nil and b do if a then f() end end"},
    {"while nil alone whose exit goes on to the head of a while around it",
     "while g do while nil do if g and g then else end end end while g do while nil do if g then x() end end end "
     "while a do while b do end while 1 do break end end "
     "while c and d do if e or z then while 1 do break end else f() end end"},
    {"while 1 do break end after a repeat whose break went through it",
     "while g do repeat break until g; while 1 do break end end"},
    {"while nil and ... whose exit goes on to the head of a while around it",
     "while g do while nil and g do end end while a do while nil and b do f() end end"},
    {"while ... or nil and nil: the test's jump lands on the second nil",
     "while g or nil and nil do end while g or nil and nil do h() end"},
    {"a while's exit threaded to the head it shares with a while 1",
     "while 1 do while g do if g then break else local x end end end"},
    {"until nil and ...", "repeat until nil and g or h"},
    {"until whose last test is nil's JMP back", "repeat n[g]() until g or (g and nil) repeat n[g]() until g or (nil and nil)",
     "repeat n[g]() until g or (g and nil); repeat n[g]() until g or (nil and nil)"},
    {"until with a constant after not, in its first operand or alone",
     "repeat x() until not a or nil and g if g < g then repeat until not 1 or nil end repeat until not a or nil and g",
     "repeat x() until not a or nil and g; if g < g then while 1 ~= nil do end end repeat until not a or nil and g"},
    {"until nil and nil after a break", "repeat break until nil and nil repeat x() break until nil and nil",
     "while nil do if nil then end end while 1 do x(); if 1 then break else end end"},
    {"if nil, or until 1 with a lone break, that ends a while's body",
     "while a do if nil then end end while a do x() repeat break until 1 end for i = 1, 2 do repeat break until 1 end",
     "while a do if nil then end end while a do x(); if nil then end end for i = 1, 2 do if nil then end end"},
    {"until c or nil, whose nil is the JMP back", "repeat return until g or nil repeat local x = f() until x or nil while g do end",
     "repeat return until g or nil; repeat local x = f() until x or nil; while g do end"},
    {"nil's test a JMP back to the head of a repeat",
     "repeat local i = g if g then break end until nil and g repeat until g and nil and g "
     "repeat while 1 do u() while g do end end until g",
     "repeat local i = g; if g then break end until nil and g; repeat until g and nil and g; "
     "repeat while 1 do u(); while g do end end until g"},
    {"an empty if before if nil, whose test lands on its JMP to the next instruction",
     "if not g then end if nil then end if g then end if g then elseif g and g or nil then end "
     "while not (nil and g or g) or (nil and nil) or g do x = 1 end"},
    {"a test that lands on nil's test", "while g or g and nil do end if g or g and nil then elseif g then end"},
    {"the last test of a value into its tail", "local x = g and not (g ~= nil); y = g or h ~= nil"},
    {"a NOT of a value whose tests read as not (...)",
     "local x = not (a and b) == nil; return (g - g == nil and g == nil) == nil",
     "local x = not (a and b) == nil; return not (g - g or g) == nil"},
    {"not not before or, with no slot for a nil", "G = not not x or t"},
    {"not not as the test of an empty if, with no slot for a nil", "if not not g then end"},
    {"a while 1 whose body starts with a loop at the same place", "while 1 do while g do end break end"},
    {"a while with a break at the start of a while 1 body, an if after it",
     "while 1 do while g do local n = g break end if g then end break end "
     "while 1 do while g do x() break end if a then y() elseif b then z() end end "
     "while 1 do u() repeat if g then break else end break until g end",
     "while 1 do while g do local n = g; break end if g then end break end "
     "while 1 do while g do x(); break end if a then y() elseif b then z() end end "
     "while 1 do u(); repeat if g then else end do break end break until g end"},
    {"a loop and more in a while 1 body, and an elseif chain there",
     "while 1 do while c do x() end y() end while 1 do if a then x() elseif b then y() else z() end end"},
    {"an empty if ending an else part, and one before a tail call",
     "a(); if a or b then f() elseif c then end a = 1; function w() local p; if g then end return %w(1) end"},
    {"an empty if before a loop or a call's several results",
     "local s = g; if g then end while g do end for k, v in g do if g then end repeat k = g until g end "
     "for c = g, g do local i; if g then end local p, w = y.m() end if g then end repeat return g until g"},
    {"an empty if or an erased constant before a store, told apart by the names' order",
     "if y then end x, y = g; local k = g; T = w and nil or g; local j = g; if h then end t = g; "
     "local m; if a and b then end m, G = g; local n = g; if q then end r = g and g; "
     "local u; if s then end u, p.x.x = g; local v = g; if c then end z = g and g, g; t = y and nil or g and h, k; "
     "local o = g; if e then end ww = g >= g"},
    {"a comparison after a value whose constant's test left no code",
     "t = y and nil or g >= g; f(a or 1 and g < h); local x = nil and g or g == h; if a or not b then end y = g ~= h"},
    {"a value whose constant's test left no code, as a local the records start after it",
     "local y = a and nil or c; f(y); local p, q = a or 1 and g, 2; if b then local z = a and nil or f() end "
     "if a then end local m, n = f()"},
    {"an empty if before a local without a value, or after more than one test", "if a then end local x; if z or i and z > z then end local y, w; "
     "local v = a and nil or 5; if a or b then end local u = {}"},
    {"an empty if before a repeat until 1 whose first statement is a local",
     "if not g then end repeat local z = g break until 1 if not g then end repeat local v break until 1",
     "if not g then end repeat local z = g; break until 1; if not g then end repeat local v; break until 1"},
    {"a value whose constant's test left no code, before other values",
     "x = g and nil or g, g; t.y = a and nil or {1, 2}, b"},
    {"if 1 then with a loop, and an else", "if 1 then while g do f() end else h() end"},
    {"if 1 then elseif whose escape follows a break or a loop whose exit it took",
     "for i = g, g do if not g then end if 1 then break elseif g then end local s = g end "
     "if 1 then while nil do end elseif g then end return g"},
    {"if 1 then ending in a break or return, and an else",
     "while a do if 1 then break else f() end end for i = 1, 2 do if 1 then local x = f(); break else g() end end "
     "function h() while a do if 1 then return 1 elseif b then f() end end end"},
    {"if 1 then elseif after a loop whose exit the escape took", "for k, v in s do end if 1 then elseif b then x = 1 end",
     "if 1 then for k, v in s do end elseif b then x = 1 end"},
    {"if 1 then first in an else part, its escape taking the false exit before it along",
     "if g then elseif not g then else if 1 then elseif g then end a = g end"},
    {"a comparison whose constant's test left no code", "t.x = g == g or 1 and g f(a < b and nil or c, d)",
     "t.x = g ~= g and nil or g; f(a < b and nil or c, d)"},
    {"one result of a call as the last argument", "local y = g(1 and h())", "local y = g(nil or h())"},
    {"an operation on an and/or inside an and/or",
     "local s = a and (b or \"\") .. a or \"c\" local w = o and (o.w or 80) - 2 or 78 G = a and (b < c) == d or e",
     "local s = a and (b or \"\") .. a or \"c\"; local w = o and (o.w or 80) - 2 or 78; G = a and b < c == d or e"},
    {"an and/or or a comparison operating on an and/or, after a test",
     "x = a or (b and c or d) .. e and f; if a then w = (b and c == d or e) ~= f end "
     "return g or (a and b or c) .. d and e"},
    {"values whose first test is no value jump: an operand before a constant whose test left no code",
     "x = a or (b and nil) or c and d y = a and (b or 2) and c or d return a and (b or 2) and (c or 3) and e or d",
     "x = a or (not b or 1 and c) and d; y = a and (b or 1) and c or d; return a and (b or 1) and (c or 1) and e or d"},
    {"an empty if before a value, in an else part", "if j then else if j ~= nil then end x = j == nil and y <= j end",
     "if j then else if j then end x = not j and y <= j end"},
    {"an if around a value whose first operand's constant left no test",
     "if a then return b and nil or c ~= d end while g do if not g or 1 then local b = g <= h end end",
     "if a then if b then end return c ~= d end while g do if g then end local b = g <= h end"},
    {"an empty elseif before a value inside a loop",
     "while g do if g then break elseif g > h then end b = g > h < k end"},
    {"a not tested against nil as a value, whose slot the test counts",
     "x = not (not g ~= nil) local a = not (not (not g) ~= nil)",
     "x = not (not g ~= nil); local a = not (not not g ~= nil)"},
    {"not c before an or whose constant's test left no code, after more tests",
     "if g or not nil or 2 then f() end if g and h or not nil or 1 then f() end",
     "if g or not nil or 1 then end f(); if g and h or not nil or 1 then end f()"},
    {"breaks that pop nothing, of loops whose until 1 left no code",
     "repeat if g then break elseif g then end return until 1 x = 1 repeat if g then y = g else h() break end return until 1",
     "repeat if g then break elseif g then end return until 1; x = 1; repeat if g then y = g else h(); break end return until 1"},
    {"a repeat's test after a break, with constants whose test left no code",
     "repeat break until g and (g or 1) x = 1 repeat break until g and (g and nil or g) "
     "repeat break until not (nil and g) and g",
     "repeat break until g and (g or 1); x = 1; repeat break until g and (g and nil or g); "
     "repeat break until not (nil and g) and g"},
    {"nil's test starting a value that is an operand of an and/or",
     "x = a or (nil and g) .. h local y = g or (nil and g <= g) ~= g return nil and (nil and g) == h",
     "x = a or (nil and g) .. h; local y = g or (nil and g <= g) ~= g; return nil and (nil and g) == h"},
    {"elseif nil after an inner if: a jump that lands on its JMP shows nil's test",
     "if g then if g then g() elseif nil then end end if g then y = g if g > g then elseif nil then end end "
     "if g and (g or g > g) then elseif nil then end",
     "if g then if g then g() elseif nil then end end if g then y = g; if g > g then elseif nil then end end "
     "if g and (g or g > g) then elseif nil then end"},
    {"if 1 then with an else part around a store whose SETTABLE took in the break's POP",
     "while g >= g do local y = g if 1 then j.n = g break elseif g then end end "
     "while g do local y = g if 1 then j.n = g break else end end",
     "while g >= g do local y = g; if 1 then j.n = g; break elseif g then end end "
     "while g do local y = g; if 1 then j.n = g; break else end end"},
    {"nil and nil inside an or test: nil's JMP to the next operand",
     "if g or (nil and nil) or g then local u = g end if g then elseif g or (nil and nil) or g then t() end"},
    {"nil's test that starts a value compared in a test",
     "if g or (nil and g) == g then x = g end while (nil and g) == h do f() end tbl = (g or nil and g) / g and g"},
    {"multiple assignment", "t[i], t[j] = t[j], t[i]; a, t.x, b = 1, 2, 3; x, y = f()"},
    {"surplus and missing values", "a = 1, 2, f() local x = f(), g() local p, q = 1 local r, s",
     "a = 1, 2, f(); local x = f(), g(); local p, q, r, s = 1"},
    {"a do block whose first local is a call's, after a local; a call's one result dropped",
     "local n = g; do local v = f() end local a = g; do local b, c = o:m() end x = g, nil or f(); local y = g, nil or f()"},
    {"do blocks after locals with dropped values, a call's results, no value",
     "local u, t = f(); do local j end if a then local n; do local w = o() end end "
     "for k, v in g do local s = g; do local t = g, g; local c end end"},
    {"locals without values", "local a, b; local c = 1; f(a, b, c)"},
    {"functions where they are defined", "function t:m(a) return self.x + a end function t.f(a) return a end a.b.c = function() end local g = function(x) return x end f(function(x) return function(y) return %x + y end end)"},
    {"upvalues of locals and globals", "local u = 1; local g = function() return %u + %w end function f() return function() return %print end end"},
    {"varargs and tail calls", "function f(a, ...) return a, arg.n, getn(arg) end function g(x) return h(x) end function k(x) return 1, h(x) end"},
    {"tables of every shape", "t = {1, 2; x = 1, [3] = 4}; u = {x = 1; 1, 2}; v = {f(), g(), {h()}}; w = {}"},
    {"operators and precedence", "x = -2^2 y = (-2)^2 z = - -x a = b .. (c .. d) .. e b = (a .. b) .. c c = a - (b - c) d = (a + b) * c",
     "x = -2 ^ 2; y = (-2) ^ 2; z = - -x; a = b .. (c .. d) .. e; b = (a .. b) .. c; c = a - (b - c); d = (a + b) * c"},
    {"method calls and call sugar", "x = o:m(1):n(2) f 'x' f {1} t[f()] = g()",
     "x = o:m(1):n(2); f(\"x\"); f({1}); t[f()] = g()"},
};

// Each shape comes back as the same code, in the text given, on the chunk's lines.
TEST(TranslatorShapes, CompileBackToTheSameCode) {
  // Runs the rows one by one. A row that comes back wrong does not end the loop, so a change to
  // the translator shows its effect on the whole table in one run, and a pattern among the failed
  // rows can point to the shape that it broke.
  for (const Shape& shape : kShapes) {
    const test::SourceRoundTrip trip = test::RoundTripSource(shape.source);
    // A source that does not compile leaves nothing to judge, so this check is fatal and also ends
    // the loop for the rows after it. It speaks of the row or the compiler, not of the translator,
    // and has to come before the results of the trip are read.
    ASSERT_EQ(trip.compile_error, "") << shape.name;
    EXPECT_EQ(trip.plain.difference, "") << shape.name << "\n" << trip.plain.source;
    // Equal code does not settle the text, since several texts can compile alike: "else if b then
    // ... end end" and "elseif b then ... end" are an example from the table. This check pins
    // which of them the translator picks, down to blanks, semicolons and line breaks. When a
    // change of layout is intended, the texts in the table have to follow it.
    EXPECT_EQ(trip.plain.source, shape.text ? shape.text : shape.source) << shape.name;
    // Holds the statements to the source lines that the chunk records. It is a result of its own,
    // so that a statement moved to another line is reported apart from changed code. The rows with
    // "\n" in their source are those where the lines can differ within the row.
    EXPECT_EQ(trip.plain.lines, "") << shape.name;
    // A stripped chunk has lost the names of its locals and its line information, so neither the
    // text nor the lines can be expected to match the row: "local x = 1; f(x)" cannot come back
    // with its x. What must still hold is that the text compiles to the same code. The message
    // carries the stripped text, which differs from the one printed above.
    EXPECT_EQ(trip.stripped.difference, "") << shape.name << " (stripped)\n" << trip.stripped.source;
  }
}

// As deep as a chunk loads, its functions are translated: no depth the
// loader accepts stops the translation.
TEST(TranslatorShapes, FunctionsNestedAsDeepAsAChunkLoadsComeBack) {
  // The nest hangs on a store to a global, so that the outermost function is a value that the main
  // chunk uses.
  std::string source = "f = ";
  // Opens exactly kMaxNesting functions, each one the value returned by the one around it. With a
  // limit of 2 the finished source would be "f = function(a) return function(a) return a end end".
  // Taking the number from the constant keeps the test at the limit when the limit changes.
  for (int i = 0; i < kMaxNesting; ++i) source += "function(a) return ";
  // The innermost function returns its own parameter. Since each function declares an a, the name
  // is found right there and needs no %; reading a local of an enclosing function without % is an
  // error in Lua 4.0.
  source += "a";
  // Must run as often as the loop that opened the functions. One end too few or too many would
  // make the source fail to compile, and the test would stop before it reached the translator.
  for (int i = 0; i < kMaxNesting; ++i) source += " end";
  const test::SourceRoundTrip trip = test::RoundTripSource(source);
  // The compiler has to manage the same depth as the loader, or there is no chunk to translate.
  // The check is fatal because the ones after it read results that exist only after a successful
  // compile.
  ASSERT_EQ(trip.compile_error, "");
  // Only the code is compared. The text is not checked against the source, as the point is that
  // the translator reaches the innermost function and loses none on the way back.
  EXPECT_EQ(trip.plain.difference, "");
  EXPECT_EQ(trip.plain.lines, "");
  // The same depth without records: the parameters have no names left to copy, at any level, and
  // each function must still return its own parameter.
  EXPECT_EQ(trip.stripped.difference, "");
}

// An elseif chain nests each part in the one before, yet no length stops
// its translation: past some depth its parts are read one after another.
TEST(TranslatorShapes, ElseifChainsLongerThanAnyStackComeBack) {
  // The chain stands inside a function so that x is a parameter, a slot on the stack rather than a
  // global read anew for each comparison. The first part has no local, unlike those that follow.
  std::string source = "function f(x) if x == 0 then g(0)";
  // Adds 39999 parts to the first one, which makes 40000. The part for 2 reads " elseif x == 2
  // then local y = 2 g(y)". As each part has a number of its own, one that is lost, repeated or
  // moved changes the code. The local gives each part a scope to open and close, so that a slot
  // left occupied would shift the parts after it.
  for (int i = 1; i < 40000; ++i)
    source += " elseif x == " + std::to_string(i) + " then local y = " + std::to_string(i) + " g(y)";
  // Two ends suffice for the whole chain: an elseif opens no block that needs an end of its own,
  // so the first closes the if with all its parts and the second closes the function.
  source += " else h() end end";
  // Goes through the same steps as a row of the table, on ordinary settings. The small stack of
  // the next test is not used here, as a chain of this length is meant to succeed.
  const test::SourceRoundTrip trip = test::RoundTripSource(source);
  ASSERT_EQ(trip.compile_error, "");
  EXPECT_EQ(trip.plain.difference, "");
  // The source is a single line, so the chunk gives one line for all the parts. The translated
  // chain has to stay on it, however long that line becomes.
  EXPECT_EQ(trip.plain.lines, "");
  // Without records nothing says where a y begins or ends. Its declaration has to be seen from the
  // code alone, in each part anew, and the slot must be free again when the next part starts.
  EXPECT_EQ(trip.stripped.difference, "");
}

// Where a translation runs out of stack, its reason names what nests: an
// elseif chain nests one else part in the next, however flat its text.
TEST(TranslatorShapes, RunningOutOfStackNamesWhatNests) {
  // A deep source and the reason its translation must give. The source is a std::string, not a
  // literal as in the table above, because it is put together by the loops below.
  struct Case {
    const char* what;
    std::string source;
    // Compared as a whole, so these are the exact words that a user gets to read. A change of the
    // message in the translator has to be made here as well.
    const char* reason;
  };
  // The chain begins with its if part; the loop appends only elseif parts, which would not compile
  // without it.
  std::string chain = "if a == 0 then f(0)";
  // Only groups has a text to start with. It needs the first operand, because each round begins
  // with an operator, while blocks starts empty.
  std::string blocks, groups = "x = a";
  // Runs 2999 times and lets the three sources grow side by side, so that each nests about equally
  // deep and only the kind of nesting differs. After one round they read "if a == 0 then f(0)
  // elseif a == 1 then f(1)", "if a then f() " and "x = a and (a or (a".
  for (int i = 1; i < 3000; ++i) {
    chain += " elseif a == " + std::to_string(i) + " then f(" + std::to_string(i) + ")";
    // The call before the next if is needed. An if that holds nothing but another if can read as
    // one test, as in the row of the table where "if a then if b then" comes back as "if a and b
    // then". With a statement in between, each if stays a block inside the one before.
    blocks += "if a then f() ";
    // The operators alternate because a run of the same one would need no groups: a and (b and c)
    // is one flat chain, while a and (b or c) keeps its inner group. Each round opens two
    // parentheses and leaves them open.
    groups += " and (a or (a";
  }
  // A single end closes all the parts, which shows how flat the text of a chain is, although its
  // code nests one else part in the next.
  chain += " end";
  // The innermost block gets a statement too, placed here because the ends are appended right
  // after it.
  blocks += "f()";
  // Closes what the first loop opened and so needs the same bounds: 2999 ends for the blocks, and
  // 2999 pairs of parentheses, 5998 in all, for the groups.
  for (int i = 1; i < 3000; ++i) {
    blocks += " end";
    groups += "))";
  }
  // Three kinds of nesting under the same small budget. They exceed it in the same way, so the
  // reasons can only differ if the translator knows which construct it was in when the stack ran
  // out.
  const Case cases[] = {
      {"an elseif chain", chain, "an elseif chain too long: each part nests inside the one before"},
      {"ifs inside each other", blocks, "blocks nested too deeply"},
      {"and/or groups inside each other", groups, "and/or groups nested too deeply"},
  };
  for (const Case& c : cases) {
    // Compiled directly and not through RoundTripSource, since the translation is meant to fail
    // and needs options of its own.
    const CompileResult compiled = Compile(c.source, "@program.lua");
    // Makes sure that the depth is no obstacle to the compiler. Without it, a source that failed
    // to compile would leave no tree to hand to the translator.
    ASSERT_TRUE(compiled.ok()) << c.what << ": " << compiled.message;
    TranslateOptions options;
    // 64 shifted by 10 is 65536. Shared among 2999 nested levels that is about 21 for each, too
    // little for a recursive reading, so the budget runs out well before the innermost level.
    // Setting it here makes the test independent of the default budget and of the machine's own
    // stack.
    options.stackBudget = std::size_t{64} << 10;
    // Made anew for each case, so that nothing written before one stop is carried into the next
    // translation. Its content is not examined; only the exception counts.
    Translation text;
    try {
      TranslateChunk(*compiled.root, options, text);
      // Reached only if the translation came to its end. Then the budget was not applied, or the
      // source no longer nests deeply enough to use it up, and the case proves nothing about the
      // reason.
      ADD_FAILURE() << c.what << ": translated on a small stack";
    } catch (const TranslationStopped& e) {
      // Asks for the whole reason. Neither the function nor the instruction is checked, as the
      // place where the stack runs out depends on how much each level takes and may move with a
      // change to the translator.
      EXPECT_EQ(e.reason(), c.reason) << c.what;
    }
  }
}

// An if none of whose readings fits names what stopped the reading that
// went furthest, at its instruction, rather than only that its test fits
// no block.
TEST(TranslatorShapes, AnIfThatFitsNoReadingNamesTheInnerCause) {
  // Described by hand, because the test needs a call that does not fit its stack, and the compiler
  // does not emit one from a source.
  test::Proto p;
  // Leaves room for slots 0 and 1, so that slot 1, named by the CALL below, lies within the
  // declared size. What is wrong with the call is only that nothing was pushed there.
  p.maxstacksize = 2;
  p.strings = {"a"};
  // Instruction 1 pushes a, and 2 tests and drops it, jumping over the next two when it is false,
  // which looks like an if with a call as its body. Instruction 3 pushes a into slot 0, but the
  // CALL at 4 expects its function in slot 1, above the top of the stack. The if can be
  // recognised, yet its body cannot be read.
  p.On(1, {test::OpU(Op::GETGLOBAL, 0), test::OpS(Op::JMPF, 2), test::OpU(Op::GETGLOBAL, 0),
           test::OpAB(Op::CALL, 1, 0)});
  const auto root = test::LoadProto(p);
  Translation text;
  try {
    // Run with the default options, so that a small stack budget cannot be the cause of the stop.
    TranslateChunk(*root, TranslateOptions{}, text);
    ADD_FAILURE() << "translated";
  } catch (const TranslationStopped& e) {
    // The cause inside the body must win over the general statement that the test fits no block,
    // since it tells the reader which instruction to look at.
    EXPECT_EQ(e.reason(), "CALL outside the stack");
    // Instructions count from 1, so 4 is the CALL. The test of the if is instruction 2; a stop
    // reported there would mean that the inner cause had been lost.
    EXPECT_EQ(e.pc(), 4);
  }
}

// Loops each read a second time, more of them in one function than a
// function's fixed number of second readings, all come back.
TEST(TranslatorShapes, ManyLoopsReadTwiceInOneFunctionComeBack) {
  // All the loops go into one chunk without functions around them, because the number of second
  // readings is counted for each function. Spread over several functions, they would not add up.
  std::string source;
  // The loop is the first one of the row about an elseif chain whose jumps also read as the test.
  // With empty parts, the jumps of the chain lead straight to the test after until, so a first
  // reading can take them for a part of that test. A hundred copies ask for a hundred such
  // decisions, and the line break after each keeps them on lines of their own.
  for (int i = 0; i < 100; ++i) source += "repeat if a then elseif b < c then end until d\n";
  // Both forms of the chunk are translated, so the loops have to be read again with the records
  // and without them.
  const test::SourceRoundTrip trip = test::RoundTripSource(source);
  ASSERT_EQ(trip.compile_error, "");
  // If the readings ran out, the later loops would be the ones to suffer, so the first difference
  // would lie some way into the chunk and not in its first loop.
  EXPECT_EQ(trip.plain.difference, "");
  // Lines are not checked in this test; what counts is that the last loop comes back as the same
  // code as the first, here with no records to help the reading.
  EXPECT_EQ(trip.stripped.difference, "");
}

}  // namespace
}  // namespace tavik
