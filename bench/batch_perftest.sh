#!/usr/bin/env bash
# Decompiles many small chunks in the style of game data (5,000 by default,
# written by bench/game_data.sh) and reports, as ratios measured side by side
# in this one run (each round times every command once in turn and gives its
# own ratios; the medians of RUNS rounds are reported):
#   - a batch with 1 job against the reference compiler's listing
#     (luac -l -p) of the same files in one process, and against cat;
#   - a batch with 7 jobs against one with 1 job;
#   - one run of the first form per file against luac -l -p per file.
# The reference compiler is taken from TAVIK_REFERENCE_LUAC; without it the
# comparisons with it are left out. Fails when a batch writes other texts
# than the runs per file, or when a ratio misses its goal: at most 0.35 of
# the listing's time with 1 job, at least 5.5 times the speed of 1 job with
# 7, and no slower than luac per file.
#   bench/batch_perftest.sh [BUILD_DIR [FILES [RUNS]]]
# BUILD_DIR holds a release build of tavik (build). The chunks are written
# under TAVIK_BENCH_DIR (default: BUILD_DIR); a tmpfs there keeps the disk out
# of the figures. Every command runs on the processors TAVIK_BENCH_CPUS
# names (default 0-6, when taskset is there and there are that many; empty
# for no pinning).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
files=${2:-5000}
runs=${3:-5}
tavik=$(realpath "$build/tavik")
work=$(realpath "${TAVIK_BENCH_DIR:-$build}")/batch-perftest.$$
luac=${TAVIK_REFERENCE_LUAC:-}
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

cpus=${TAVIK_BENCH_CPUS-0-6}
pin=()
if [[ -n $cpus ]] && command -v taskset >/dev/null && [[ $(nproc) -ge 7 ]]; then pin=(taskset -c "$cpus"); fi

bench/game_data.sh "$tavik" "$work/data" "$files"
# Absolute names: the first form looks for a relative one beside the program.
find "$work/data" -name '*.luac' | sort >"$work/list"
mapfile -t chunks <"$work/list"
bytes=$(cat "${chunks[@]}" | wc -c)
export SOURCE_DATE_EPOCH=1700000000  # the same date line in every run, so the texts can be compared
# (and the batches write the line ends of the first form)

clean() { find "$work/data" -name '*.Tavik' -delete; }
digest() { (cd "$work" && find data -name '*.Tavik' -print0 | sort -z | xargs -0 cat | md5sum | cut -d' ' -f1); }
# Prints the seconds a command takes, its output discarded.
timed() {
  local start end
  start=$(date +%s.%N)
  "${pin[@]}" "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "$files chunks, $bytes bytes; pinned to: ${pin[*]:-(none)}; medians of $runs rounds"

# The texts of one run per file are the reference for every batch.
clean
for f in "${chunks[@]}"; do "$tavik" "$f" >/dev/null 2>&1 || true; done
expected=$(digest)

declare -A took
declare -a round  # round[r] holds "name=seconds ..." of round r
names=(cat batch1 batch7 perfile)
[[ -n $luac ]] && names+=(luac luacperfile)
for name in "${names[@]}"; do took[$name]=""; done
for ((r = 0; r < runs; r++)); do
  for name in "${names[@]}"; do
    clean
    case $name in
      cat) t=$(timed cat "${chunks[@]}") ;;
      luac) t=$(timed "$luac" -l -p "${chunks[@]}") ;;
      batch1) t=$(timed "$tavik" --quiet --eol=crlf --jobs=1 -- "$work/data") ;;
      batch7) t=$(timed "$tavik" --quiet --eol=crlf --jobs=7 -- "$work/data") ;;
      perfile) t=$(timed bash -c 'for f in "$@"; do "$0" "$f"; done' "$tavik" "${chunks[@]}") ;;
      luacperfile) t=$(timed bash -c 'for f in "$@"; do "$0" -l -p "$f"; done' "$luac" "${chunks[@]}") ;;
    esac
    took[$name]+=" $t"
    round[r]+=" $name=$t"
    if [[ $name == batch* || $name == perfile ]] && [[ $(digest) != "$expected" ]]; then
      echo "FAIL: $name wrote other texts than one run per file"
      exit 1
    fi
  done
done
declare -A med
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  med[$name]=$(median ${took[$name]})
  printf '%-14s %8.3f s   (%s)\n' "$name" "${med[$name]}" "${took[$name]# }"
done

status=0
# Reports a ratio and whether it meets its goal: goal OP bound.
goal() {
  local what=$1 value=$2 op=$3 bound=$4
  if awk -v v="$value" -v b="$bound" -v op="$op" 'BEGIN { exit !(op == "<=" ? v <= b : v >= b) }'; then
    printf '%-44s %6s  (goal %s %s)\n' "$what" "$value" "$op" "$bound"
  else
    printf '%-44s %6s  MISSED (goal %s %s)\n' "$what" "$value" "$op" "$bound"
    status=1
  fi
}
# A ratio per round, of two commands timed back to back, then their median:
# a load that comes and goes moves both sides of a round alike.
paired() {
  local a=$1 b=$2 r values=()
  for ((r = 0; r < runs; r++)); do
    local ta tb
    ta=$(tr ' ' '\n' <<<"${round[r]}" | awk -F= -v n="$a" '$1 == n { print $2 }')
    tb=$(tr ' ' '\n' <<<"${round[r]}" | awk -F= -v n="$b" '$1 == n { print $2 }')
    values+=("$(awk -v x="$ta" -v y="$tb" 'BEGIN { printf "%.4f", x / y }')")
  done
  awk -v m="$(median "${values[@]}")" 'BEGIN { printf "%.2f", m }'
}
printf '%-44s %6s\n' "batch, 1 job / cat" "$(paired batch1 cat)"
printf '%-44s %6s\n' "batch, 7 jobs / cat" "$(paired batch7 cat)"
goal "speed of 7 jobs / speed of 1 job" "$(paired batch1 batch7)" ">=" 5.5
if [[ -n $luac ]]; then
  goal "batch, 1 job / luac -l -p in one process" "$(paired batch1 luac)" "<=" 0.35
  printf '%-44s %6s\n' "batch, 7 jobs / luac -l -p in one process" "$(paired batch7 luac)"
  goal "one run per file / luac -l -p per file" "$(paired perfile luacperfile)" "<=" 1.0
else
  echo "TAVIK_REFERENCE_LUAC is not set: no comparison with the reference compiler"
fi
exit "$status"
