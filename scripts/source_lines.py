#!/usr/bin/env python3
"""How close the decompiled texts come to their sources.

    scripts/source_lines.py TAVIK DIR...

For every NAME.lua with a NAME.luac beside it (or in the directory above), decompiles the
chunk with TAVIK and reports:
  - the share of the source's code lines that appear verbatim in the text
    (whitespace aside; lines that are empty or only a comment do not count);
  - with LUAC set to a Lua 4.0 compiler: how many texts, compiled again from
    a file with the chunk's source name, give the chunk back byte for byte.
Extra options for TAVIK go in TAVIK_OPTIONS: with --header=none the lines of
the text are those of its file, as a byte-for-byte comparison needs.
"""
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile


def normal(line):
    return re.sub(r"\s+", "", line)


def code_lines(text):
    out = []
    for line in text.splitlines():
        n = normal(line)
        if n and not n.startswith("--"):
            out.append(n)
    return out


def source_name(chunk):
    # Header (13 bytes and an 8-byte number), then the source name: a 4-byte length and the bytes.
    size = int.from_bytes(chunk[21:25], "little")
    return chunk[25:25 + size - 1].decode("latin-1") if size else ""


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tavik = sys.argv[1]
    luac = os.environ.get("LUAC")
    options = os.environ.get("TAVIK_OPTIONS", "").split()
    found = total = chunks = same = 0
    work = tempfile.mkdtemp()
    try:
        for directory in sys.argv[2:]:
            for name in sorted(os.listdir(directory)):
                if not name.endswith(".lua"):
                    continue
                base = os.path.join(directory, name[:-4])
                compiled = base + ".luac"
                if not os.path.exists(compiled):  # or in the directory above
                    compiled = os.path.join(os.path.dirname(os.path.abspath(directory)), name[:-4] + ".luac")
                if not os.path.exists(compiled):
                    continue
                with open(base + ".lua", encoding="latin-1") as f:
                    source = f.read()
                with open(compiled, "rb") as f:
                    chunk = f.read()
                run = subprocess.run([tavik, "--no-date", "-q", "-c", *options, compiled],
                                     capture_output=True)
                text = run.stdout.decode("latin-1")
                have = collections.Counter(code_lines(text))
                for line in code_lines(source):
                    total += 1
                    if have[line] > 0:
                        have[line] -= 1
                        found += 1
                if luac:
                    chunks += 1
                    src = source_name(chunk)
                    file = src[1:] if src.startswith("@") else "chunk.lua"
                    path = os.path.join(work, os.path.basename(file))
                    with open(path, "w", encoding="latin-1", newline="") as f:
                        f.write(text)
                    out = os.path.join(work, "out.luac")
                    if os.path.exists(out):
                        os.remove(out)
                    subprocess.run([luac, "-o", "out.luac", os.path.basename(file)], cwd=work,
                                   capture_output=True)
                    if os.path.exists(out):
                        with open(out, "rb") as f:
                            if f.read() == chunk:
                                same += 1
    finally:
        shutil.rmtree(work)
    print(f"source lines found verbatim: {found} of {total} ({100.0 * found / max(total, 1):.1f}%)")
    if luac:
        print(f"chunks back byte for byte: {same} of {chunks}")


if __name__ == "__main__":
    main()
