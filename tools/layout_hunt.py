#!/usr/bin/env python3
"""Round trips of random programs through a Lua 4.0 compiler, layout included.

    LUAC=PATH tools/layout_hunt.py TAVIK [FROM [COUNT]]

Writes random Lua 4.0 programs in the style of game data and mod scripts,
laid out as people lay them out (expressions over several lines, several
statements on a line, comments and blank lines anywhere, long strings,
constructors with trailing separators and both parts). Each is compiled by
LUAC from a file of its source name, decompiled by TAVIK with
--header=none, with --layout=tidy and stripped, and the text compiled again:
a run with status 0 whose text gives other code is "WRONG CODE"; a chunk
that comes back with other lines only is "lines differ". One line per seed
that does not come back byte for byte, with the layout it was written in;
the totals at the end, and by layout how many came back with other lines.
"""
import os
import random
import re
import subprocess
import sys
import tempfile


class G:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.toks = []
        self.fn_depth = 0
        self.loop_depth = 0

    def t(self, *xs):
        for x in xs:
            self.toks.append(x)

    def brk(self):
        # a soft point where layout may break
        self.toks.append(None)

    # ---------- expressions
    def name(self):
        return self.r.choice(["x", "y", "hp", "speed", "unit", "cfg", "n", "count", "tbl", "data", "self_", "k", "v"])

    def var(self, scope):
        if scope and self.r.random() < 0.6:
            return self.r.choice(scope)
        return self.name()

    def simple(self, scope, up):
        c = self.r.random()
        if c < 0.25:
            return [str(self.r.choice([0, 1, 2, 3, 10, 100, -1, 255, 256, 1000000, 0.5, 1.25, 3e10, 65536, 131072, -200]))]
        if c < 0.40:
            return [self.string()]
        if c < 0.47:
            return ["nil"]
        ups = [u for u in up if u not in scope]
        if c < 0.52 and ups:
            return ["%" + self.r.choice(ups)]
        return [self.var(scope)]

    def string(self):
        c = self.r.random()
        if c < 0.12:
            body = self.r.choice(["line one\nline two", "\n\nlead", "a [[nested]] b", "tail\n", "x\n\n\ny", ""])
            return "[[" + body + "]]"
        if c < 0.2:
            return "'" + self.r.choice(["it\\'s", "q\"q", "tab\\tx", "nl\\nx", "\\\\", "\\065"]) + "'"
        return '"' + self.r.choice(["Orc", "knight", "fire", "a b", "", "ice_bolt", "\\n", "%d units", "x\\\"y"]) + '"'

    def expr(self, scope, up, d):
        if d <= 0 or self.r.random() < 0.3:
            return self.simple(scope, up)
        c = self.r.random()
        if c < 0.35:
            op = self.r.choice(["+", "-", "*", "/", "^", "..", "==", "~=", "<", ">", "<=", ">=", "and", "or"])
            a = self.expr(scope, up, d - 1)
            b = self.expr(scope, up, d - 1)
            return a + [None, op, None] + b
        if c < 0.45:
            return [self.r.choice(["not", "-"])] + self.expr(scope, up, d - 1)
        if c < 0.55:
            return ["("] + self.expr(scope, up, d - 1) + [")"]
        if c < 0.65:
            return self.call(scope, up, d - 1)
        if c < 0.75:
            base = self.var(scope)
            if self.r.random() < 0.5:
                return [base, ".", self.name()]
            return [base, "["] + self.expr(scope, up, d - 1) + ["]"]
        if c < 0.88:
            return self.ctor(scope, up, d - 1)
        if c < 0.93 and self.fn_depth < 3:
            return self.function_body(scope, ["function"], d)
        return self.simple(scope, up)

    def call(self, scope, up, d):
        f = [self.var(scope)]
        c = self.r.random()
        if c < 0.2:
            f = f + [":", self.name()]
        elif c < 0.3:
            f = f + [".", self.name()]
        if self.r.random() < 0.1:
            return f + [self.string()]
        if self.r.random() < 0.07:
            return f + self.ctor(scope, up, d)
        args = []
        for i in range(self.r.randint(0, 3)):
            if i:
                args += [",", None]
            args += self.expr(scope, up, d)
        return f + ["("] + args + [")"]

    def ctor(self, scope, up, d):
        out = ["{", None]
        kinds = self.r.random()
        lst = [self.expr(scope, up, d) for _ in range(self.r.randint(0, 4))]
        rec = []
        for _ in range(self.r.randint(0, 4)):
            if self.r.random() < 0.7:
                rec.append([self.name(), None, "=", None] + self.expr(scope, up, d))
            else:
                rec.append(["["] + self.expr(scope, up, d) + ["]", "="] + self.expr(scope, up, d))
        parts = [p for p in (lst, rec) if p]
        if self.r.random() < 0.5:
            parts.reverse()
        for pi, part in enumerate(parts):
            if pi:
                out += [";", None]
            for i, it in enumerate(part):
                if i:
                    out += [self.r.choice([","]), None]
                out += it
            if self.r.random() < 0.4:
                out += [","]
            out += [None]
        if len(parts) == 1 and self.r.random() < 0.2:
            out += [";"]
        out += ["}"]
        return out

    # ---------- statements
    def function_body(self, scope, head, d):
        self.fn_depth += 1
        params = self.r.sample(["a", "b", "c", "u", "dt"], self.r.randint(0, 3))
        vararg = self.r.random() < 0.15
        out = head + ["("] + sum(([",", p] if i else [p] for i, p in enumerate(params)), [])
        if vararg:
            out += ([","] if params else []) + ["..."]
        out += [")", None]
        inner = list(params) + (["arg"] if vararg else [])
        saved_loop = self.loop_depth
        self.loop_depth = 0
        out += self.block(inner, list(scope), d - 1, self.r.randint(1, 5))
        self.loop_depth = saved_loop
        out += [None, "end"]
        self.fn_depth -= 1
        return out

    def block(self, scope, up, d, n):
        out = []
        scope = list(scope)
        for i in range(n):
            s, newloc = self.stat(scope, up, d)
            out += s
            if self.r.random() < 0.15:
                out += [";"]
            out += [None]
            scope += newloc
        if self.r.random() < 0.2:
            if self.loop_depth and self.r.random() < 0.5:
                out += ["break", None]
            else:
                out += ["return"]
                for i in range(self.r.randint(0, 2)):
                    out += ([","] if i else []) + self.expr(scope, up, 2)
                out += [None]
        return out

    def lvalue(self, scope, up):
        c = self.r.random()
        if c < 0.6:
            return [self.var(scope)]
        if c < 0.8:
            return [self.var(scope), ".", self.name()]
        return [self.var(scope), "["] + self.expr(scope, up, 1) + ["]"]

    def stat(self, scope, up, d):
        c = self.r.random()
        if d <= 0:
            c = self.r.random() * 0.35
        if c < 0.15:
            n = self.r.randint(1, 3)
            lhs = []
            for i in range(n):
                lhs += ([",", None] if i else []) + self.lvalue(scope, up)
            rhs = []
            for i in range(self.r.randint(1, 3)):
                rhs += ([",", None] if i else []) + self.expr(scope, up, 3)
            return lhs + [None, "="] + [None] + rhs, []
        if c < 0.25:
            names = self.r.sample(["l", "m", "item", "t2", "z"], self.r.randint(1, 2))
            out = ["local"] + sum(([",", nm] if i else [nm] for i, nm in enumerate(names)), [])
            if self.r.random() < 0.8:
                out += [None, "=", None]
                for i in range(self.r.randint(1, 2)):
                    out += ([","] if i else []) + self.expr(scope, up, 3)
            return out, names
        if c < 0.35:
            return self.call(scope, up, 2), []
        if c < 0.5:
            out = ["if", None] + self.expr(scope, up, 3) + [None, "then", None] + self.block(scope, up, d - 1, self.r.randint(0, 3))
            for _ in range(self.r.randint(0, 2)):
                out += ["elseif"] + self.expr(scope, up, 2) + ["then", None] + self.block(scope, up, d - 1, self.r.randint(0, 2))
            if self.r.random() < 0.5:
                out += ["else", None] + self.block(scope, up, d - 1, self.r.randint(0, 2))
            return out + ["end"], []
        if c < 0.58:
            self.loop_depth += 1
            out = ["while", None] + self.expr(scope, up, 2) + [None, "do", None] + self.block(scope, up, d - 1, self.r.randint(0, 3)) + ["end"]
            self.loop_depth -= 1
            return out, []
        if c < 0.64:
            self.loop_depth += 1
            out = ["repeat", None] + self.block(scope, up, d - 1, self.r.randint(0, 3)) + ["until", None] + self.expr(scope, up, 2)
            self.loop_depth -= 1
            return out, []
        if c < 0.74:
            self.loop_depth += 1
            iv = self.r.choice(["i", "j", "idx"])
            out = ["for", iv, "=", None] + self.expr(scope, up, 1) + [",", None] + self.expr(scope, up, 1)
            if self.r.random() < 0.4:
                out += [","] + self.expr(scope, up, 1)
            out += [None, "do", None] + self.block(scope + [iv], up, d - 1, self.r.randint(0, 3)) + ["end"]
            self.loop_depth -= 1
            return out, []
        if c < 0.82:
            self.loop_depth += 1
            out = ["for", "key", ",", "val", "in", None] + self.expr(scope, up, 1) + [None, "do", None] + self.block(scope + ["key", "val"], up, d - 1, self.r.randint(0, 3)) + ["end"]
            self.loop_depth -= 1
            return out, []
        if c < 0.87:
            return ["do", None] + self.block(scope, up, d - 1, self.r.randint(0, 3)) + ["end"], []
        if c < 0.95 and self.fn_depth < 3:
            nm = [self.name()]
            k = self.r.random()
            if k < 0.3:
                nm += [".", self.name()]
            elif k < 0.5:
                nm += [":", self.name()]
            return self.function_body(scope, ["function"] + nm, d), []
        return self.call(scope, up, 1), []

    def program(self):
        out = []
        for _ in range(self.r.randint(1, 9)):
            s, _ = self.stat([], [], 4)
            out += s + [None]
        return out

    # ---------- layout
    def render(self, toks):
        r = self.r
        mode = self.mode = r.choice(["dense", "sparse", "mixed", "mixed"])
        p_break = {"dense": 0.03, "sparse": 0.5, "mixed": 0.2}[mode]
        parts = []
        line_has = False
        for i, x in enumerate(toks):
            if x is None:
                if r.random() < p_break:
                    if r.random() < 0.2:
                        parts.append(" -- " + r.choice(["note", "TODO: tune", "x = 1", "[[ not a string", ""]))
                    parts.append("\n")
                    while r.random() < 0.15:
                        parts.append("\n")
                    if r.random() < 0.3:
                        parts.append(" " * r.randint(0, 8))
                else:
                    parts.append(" ")
                continue
            # avoid gluing tokens together
            if parts and parts[-1] not in (" ", "\n") and not parts[-1].endswith((" ", "\n")):
                parts.append(" ")
            parts.append(x)
        head = ""
        if r.random() < 0.5:
            head = "-- generated mod script\n" + "\n" * r.randint(0, 4)
        return head + "".join(parts) + ("\n" if r.random() < 0.7 else "")


def listing(luac, chunk):
    """The code of a chunk as luac lists it, without addresses and lines."""
    # With -o, luac leaves no luac.out behind in the folder it runs in.
    text = subprocess.run([luac, "-l", "-o", os.devnull, chunk], capture_output=True, text=True).stdout
    text = re.sub(r"0x[0-9a-f]+", "", text)
    text = re.sub(r"<[0-9]+:", "<", text)
    text = re.sub(r"[0-9]+ lines?$", "", text, flags=re.M)
    return re.sub(r"\t\[[0-9-]+\]\t", "\t", text)


def trip(luac, tavik, work, name, chunk, options, strip):
    """The outcome of decompiling `chunk` and compiling its text again: None when the code is the same."""
    run = subprocess.run([tavik, "--header=none", *options, "-c", "--", chunk], capture_output=True, text=True, timeout=30)
    if run.returncode != 0:
        return "status %d: %s" % (run.returncode, run.stderr.strip()[:160])
    again = os.path.join(work, "again")
    os.makedirs(again, exist_ok=True)
    with open(os.path.join(again, name), "w") as f:
        f.write(run.stdout)
    out = os.path.join(again, "out.luac")
    compiled = subprocess.run([luac, *(["-s"] if strip else []), "-o", out, name], cwd=again, capture_output=True, text=True)
    if compiled.returncode != 0:
        return "WRONG CODE: the text does not compile: " + compiled.stderr.strip()[:160]
    if listing(luac, out) != listing(luac, chunk):
        return "WRONG CODE"
    if not strip and not options:
        with open(out, "rb") as a, open(chunk, "rb") as b:
            if a.read() != b.read():
                return "lines differ"
    return None


def main():
    luac = os.environ.get("LUAC")
    if not luac or len(sys.argv) < 2:
        sys.exit("usage: LUAC=PATH layout_hunt.py TAVIK [FROM [COUNT]]")
    tavik = os.path.abspath(sys.argv[1])
    first = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    totals = {}
    layouts = {}  # layout: [programs, programs with other lines]
    with tempfile.TemporaryDirectory() as work:
        for seed in range(first, first + count):
            g = G(seed)
            name = "m%d.lua" % seed
            with open(os.path.join(work, name), "w") as f:
                f.write(g.render(g.program()))
            chunks = {}
            for strip in (False, True):
                chunks[strip] = os.path.join(work, "s.luac" if strip else "d.luac")
                args = [luac, *(["-s"] if strip else []), "-o", chunks[strip], name]
                if subprocess.run(args, cwd=work, capture_output=True).returncode != 0:
                    chunks = None
                    break
            if chunks is None:
                totals["not compiled"] = totals.get("not compiled", 0) + 1
                continue
            tally = layouts.setdefault(g.mode, [0, 0])
            tally[0] += 1
            for label, chunk, options, strip in (("", chunks[False], [], False),
                                                  ("tidy ", chunks[False], ["--layout=tidy"], False),
                                                  ("stripped ", chunks[True], [], True)):
                outcome = trip(luac, tavik, work, name, chunk, options, strip)
                if outcome:
                    print("seed %d (%s): %s%s" % (seed, g.mode, label, outcome), flush=True)
                    if outcome == "lines differ":
                        tally[1] += 1
                    kind = label + re.sub(r"[:(].*", "", outcome)
                    totals[kind] = totals.get(kind, 0) + 1
                    break
            else:
                totals["same"] = totals.get("same", 0) + 1
    print(", ".join("%s %d" % item for item in sorted(totals.items())))
    print(", ".join("%s: %d programs, %d with other lines" % (mode, n, other)
                    for mode, (n, other) in sorted(layouts.items())))


main()
