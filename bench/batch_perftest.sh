#!/usr/bin/env bash
# Decompiles many small chunks (5,000 by default: the corpus chunks, copied
# into 50 directories) once with one process per file, as a shell loop over
# the first form does, and then in one batch run of the GNU form with 1, 2,
# 4 and 8 jobs and with the default. Reports files per second for each, the
# batch's speed-up over one process per file and its scaling over jobs, and
# fails when the default batch is not at least 4 times as fast as one
# process per file, or when its texts differ from the per-file ones.
#   bench/batch_perftest.sh [BUILD_DIR [FILES]]
# BUILD_DIR holds a release build of tavik (build). The chunks are written
# under BUILD_DIR, on the disk the outputs would go to, not in /tmp.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
files=${2:-5000}
tavik=$(realpath "$build/tavik")
work=$(realpath "$build")/batch-perftest
per_dir=100
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

corpus=(tests/fixtures/corpus/*.luac)
for ((i = 0; i < files; i++)); do
  dir=$work/data/d$((i / per_dir))
  [[ -d $dir ]] || mkdir -p "$dir"
  cp "${corpus[i % ${#corpus[@]}]}" "$dir/f$i.luac"
done
bytes=$(du -sb "$work/data" | cut -f1)
export SOURCE_DATE_EPOCH=1700000000  # the same date line in every run, so the texts can be compared

now() { date +%s.%N; }
clean() {
  find "$work/data" -name '*.Tavik' -delete
  sync  # the next run does not pay for the writes of the last one
}
# Prints the seconds a command takes, its output discarded.
timed() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1 || true
  end=$(now)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}
rate() { awk -v n="$files" -v t="$1" 'BEGIN { printf "%8.0f files/s", n / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
digest() { find "$work/data" -name '*.Tavik' -print0 | sort -z | xargs -0 cat | md5sum | cut -d' ' -f1; }

echo "$files chunks, $bytes bytes, in $((files / per_dir)) directories; $(nproc) processors"

clean
per_file=$(timed bash -c 'for f in "$0"/data/*/*.luac; do "$1" "$f"; done' "$work" "$tavik")
expected=$(digest)
printf '%-24s %7s s %s\n' "one process per file" "$per_file" "$(rate "$per_file")"

declare -A took
for jobs in 1 2 4 8 default; do
  clean
  if [[ $jobs == default ]]; then
    took[$jobs]=$(timed "$tavik" --quiet -- "$work/data")
  else
    took[$jobs]=$(timed "$tavik" --quiet --jobs="$jobs" -- "$work/data")
  fi
  if [[ $(digest) != "$expected" ]]; then
    echo "FAIL: the batch with $jobs jobs wrote other texts than one process per file"
    exit 1
  fi
  printf '%-24s %7s s %s   %5sx one process per file, %4sx one job\n' "batch, $jobs jobs" "${took[$jobs]}" \
    "$(rate "${took[$jobs]}")" "$(ratio "$per_file" "${took[$jobs]}")" "$(ratio "${took[1]}" "${took[$jobs]}")"
done

speedup=$(ratio "$per_file" "${took[default]}")
if awk -v s="$speedup" 'BEGIN { exit !(s >= 4) }'; then
  echo "batch: ${speedup}x one process per file (at least 4x needed)"
else
  echo "FAIL: batch only ${speedup}x one process per file (at least 4x needed)"
  exit 1
fi
