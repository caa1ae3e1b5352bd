#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh [BUILD_DIR [CMAKE_OPTION...]]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
shift || true

scripts/deps.sh test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_TESTS=ON -DTAVIK_BENCHMARKS=ON "$@"
cmake --build "$build" -j"$(nproc)"

results="$build/test-results.xml"
rm -f "$results"
status=0
"$build/tavik_tests" --gtest_brief=1 --gtest_output="xml:$results" || status=$?

# The totals of the root element of the XML report.
attr() { grep -o -m1 '<testsuites [^>]*' "$results" | grep -o " $1=\"[0-9]*\"" | grep -o '[0-9]*'; }
if [[ -f $results ]]; then
  total=$(attr tests)
  failed=$(attr failures)
  disabled=$(attr disabled)
  skipped=$(grep -c '<skipped' "$results" || true)
  echo "tavik_tests: $((total - failed - disabled - skipped)) passed, $failed failed, $skipped skipped"
else
  echo "tavik_tests: no results (exit status $status)"
  [[ $status -eq 0 ]] && status=1
fi

# What `cmake --install` puts in place: the program, which runs, stripped
# (smaller than the built one), and its manual page.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
if cmake --install "$build" --prefix "$prefix" >/dev/null && "$prefix/bin/tavik" --version >/dev/null &&
  (($(stat -c %s "$prefix/bin/tavik") < $(stat -c %s "$build/tavik"))) &&
  [[ -s $prefix/share/man/man1/tavik.1 ]]; then
  echo "install: bin/tavik (stripped) and share/man/man1/tavik.1"
else
  echo "install: failed"
  status=1
fi

# The installed package: a small program built against it with find_package
# gives, for a chunk and for a file that is not one, what the program gives.
package_ok() {
  cmake -S tests/package -B "$prefix/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build "$prefix/build" >/dev/null || return 1
  local file got want
  for file in tests/fixtures/corpus/functions.luac README.md; do
    got=$("$prefix/build/decompile_chunk" "$file" 2>&1; echo "status $?")
    want=$("$prefix/bin/tavik" -c --no-date --eol=crlf -- "$file" 2>&1; echo "status $?")
    [[ $got == "$want" ]] || { echo "package: $file: the library's text differs from the program's"; return 1; }
  done
}
if [[ -f $prefix/include/tavik/tavik.h ]] && package_ok; then
  echo "package: find_package(tavik) and tavik::tavik build a program that decompiles as tavik does"
else
  echo "package: failed"
  status=1
fi
exit "$status"
