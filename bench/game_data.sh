#!/usr/bin/env bash
# Writes COUNT compiled chunks in the style of game data: unit definitions,
# level descriptions with tables of records, scene tables nested a few levels
# deep, and short mission scripts with rules, conditions and loops. The same
# COUNT always gives the same files, a few kB each, 100 to a directory.
#   bench/game_data.sh TAVIK DIR [COUNT]
# TAVIK is the tavik program whose --compile makes the chunks.
set -euo pipefail

tavik=$1
dir=$2
count=${3:-5000}
src=$dir/.source
mkdir -p "$src"

awk -v count="$count" -v src="$src" '
function pick(n) { return int(rand() * n) }
function num() { return pick(4) == 0 ? sprintf("%.2f", rand() * 100) : pick(20000) - 1000 }
function name(prefix) { return prefix "_" pick(500) }
function vec(n,   s, i) { s = "{"; for (i = 0; i < n; i++) s = s (i ? ", " : "") num(); return s "}" }
function record(depth,   s, i, n) {
  s = "{name = \"" name("item") "\", id = " pick(1000) ", pos = " vec(3)
  if (pick(2)) s = s ", scale = " num()
  if (pick(3) == 0) s = s ", tags = {\"" name("tag") "\", \"" name("tag") "\"}"
  if (depth > 0 && pick(3) == 0) {
    s = s ", items = {"
    n = 1 + pick(3)
    for (i = 0; i < n; i++) s = s "\n    " record(depth - 1) ","
    s = s "\n  }"
  }
  return s "}"
}
function unit(f,   i, n) {
  print "-- unit definition" > f
  print "NewUnit = StartUnitConfig()" > f
  n = 10 + pick(30)
  for (i = 0; i < n; i++) print "NewUnit." name("field") " = " (pick(3) ? num() : "\"$" pick(9999) "\"") > f
  print "NewUnit.weapons = {" > f
  n = 1 + pick(6)
  for (i = 0; i < n; i++) printf "  {name = \"%s\", hardpoint = \"%s\", damage = %s, range = %s},\n", name("gun"), name("Weapon"), num(), num() > f
  print "}" > f
  n = 2 + pick(8)
  for (i = 0; i < n; i++) printf "AddUnitAbility(NewUnit, \"%s\", %d, %s, \"%s\")\n", name("Can"), pick(2), num(), name("Class") > f
}
function level(f,   i, n) {
  print "levelDesc = \"" name("map") "\"" > f
  print "maxPlayers = " 2 + pick(6) > f
  print "player = {}" > f
  n = 2 + pick(6)
  for (i = 0; i < n; i++) printf "player[%d] = {id = %d, name = \"Player %d\", resources = %d, startPos = %d}\n", i, i, i, pick(10000), i > f
  print "\nfunction DetermChunk()" > f
  n = 10 + pick(40)
  for (i = 0; i < n; i++) printf "  addPoint(\"%s\", %s, %s)\n", name("Pos"), vec(3), vec(3) > f
  print "  for i = 1, " 1 + pick(20) " do" > f
  print "    addAsteroid(\"" name("Asteroid") "\", {i * " pick(2000) ", 0, 0}, 100, 0, 0, 0, 0)" > f
  print "  end\nend" > f
}
function scene(f,   i, n) {
  print "Scene = {\n  name = \"" name("scene") "\",\n  bounds = {min = " vec(3) ", max = " vec(3) "},\n  layers = {" > f
  n = 3 + pick(12)
  for (i = 0; i < n; i++) print "  " record(2) "," > f
  print "  },\n}" > f
  n = 2 + pick(10)
  for (i = 0; i < n; i++) printf "addObject(\"%s\", %s, %s, {health = %d, team = {id = %d}})\n", name("Obj"), vec(3), vec(3), pick(9000), pick(4) > f
}
function script(f,   i, n, r) {
  print "dofilepath(\"data:scripts/lib/util.lua\")\nstate = {wave = 0, done = nil}\n" > f
  n = 2 + pick(8)
  for (r = 0; r < n; r++) {
    print "function Rule_" r "(a, b)" > f
    print "  local count = GroupCount(\"" name("Group") "\")" > f
    print "  if state.done or count == 0 then\n    Rule_Remove(\"Rule_" r "\")\n    return\n  end" > f
    print "  state.wave = state.wave + " 1 + pick(3) > f
    print "  if state.wave > " pick(10) " then\n    state.done = 1" > f
    print "  elseif mod(state.wave, 2) == 0 then\n    SpawnGroup(\"" name("Enemy") "\", \"Even\" .. state.wave)" > f
    print "  else\n    SpawnGroup(\"" name("Enemy") "\", \"Odd\" .. state.wave)\n  end" > f
    print "  local i = 1\n  while i <= getn(targets) do" > f
    print "    if Destroyed(targets[i]) then tremove(targets, i) else i = i + 1 end\n  end" > f
    print "  return a and b or " num() "\nend\n" > f
  }
}
BEGIN {
  srand(4013)
  for (k = 0; k < count; k++) {
    d = src "/d" int(k / 100)
    if (k % 100 == 0) system("mkdir -p " d)
    f = d "/f" k ".lua"
    kind = k % 4
    if (kind == 0) unit(f); else if (kind == 1) level(f); else if (kind == 2) scene(f); else script(f)
    close(f)
  }
}'

# One compile per source, 15 at a time; each chunk lands at the source's place below DIR.
(cd "$src" && find . -name '*.lua' -print0) |
  xargs -0 -P 15 -n 50 bash -c '
    tavik=$1 src=$2 dir=$3; shift 3
    for f; do
      out=$dir/${f%.lua}.luac
      mkdir -p "$(dirname "$out")"
      "$tavik" --compile "$src/$f" -o "$out"
    done' compile "$tavik" "$src" "$dir"
rm -rf "$src"
