#!/usr/bin/env bash
# Cross-builds the Windows program with Debian's mingw-w64 into
# build-windows/tavik.exe: one static file, no DLLs to ship with it.
#   scripts/windows.sh        build it
#   scripts/windows.sh test   build it and the Linux program, then run the
#                             end-to-end tests under wine against the Linux
#                             program's output
# TAVIK_HOST_BUILD names the build directory of the Linux program (build-host;
# its own, so that the options it is configured with touch no other build).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-build}
case $mode in
  build | test) ;;
  *) echo "usage: scripts/windows.sh [test]" >&2; exit 64 ;;
esac

scripts/deps.sh windows
if [[ ! -f build-windows/CMakeCache.txt ]]; then
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DTAVIK_TESTS=OFF -DTAVIK_BENCHMARKS=OFF >/dev/null
fi
cmake --build build-windows -j"$(nproc)" --target tavik
[[ $mode == test ]] || exit 0

host=${TAVIK_HOST_BUILD:-build-host}
if [[ ! -f $host/CMakeCache.txt ]]; then
  cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_TESTS=OFF -DTAVIK_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$host" -j"$(nproc)" --target tavik
tests/windows_exe_test.sh build-windows/tavik.exe "$host/tavik"
