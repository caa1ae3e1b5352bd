#!/usr/bin/env bash
# Builds tavik and decompiles the sample chunk in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what building tavik needs: no test or fuzzing tools.
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_TESTS=OFF -DTAVIK_BENCHMARKS=OFF
cmake --build build -j"$(nproc)" --target tavik

# Relative names are looked for beside the program, so pass an absolute path.
./build/tavik "$PWD/examples/basics.luac"
echo "== examples/basics.luac.Tavik"
cat examples/basics.luac.Tavik
