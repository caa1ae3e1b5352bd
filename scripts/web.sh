#!/usr/bin/env bash
# Builds the web page: the decompiler core compiled to WebAssembly with
# Debian's emscripten, and the static files of web/, into build-web/site/,
# and the same page as one self-contained file, build-web/tavik.html.
#   scripts/web.sh            build it
#   scripts/web.sh serve      build it and serve it on http://localhost:8000/
#                             (PORT sets another port)
#   scripts/web.sh test       build it and the Linux program, then drive the
#                             page in headless Chromium and compare its texts
#                             with the program's files
# TAVIK_HOST_BUILD names the build directory of the Linux program (build-host;
# its own, so that the options it is configured with touch no other build).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-build}
case $mode in
  build | serve | test) ;;
  *) echo "usage: scripts/web.sh [serve|test]" >&2; exit 64 ;;
esac

scripts/deps.sh web
# Debian's emscripten runs its JavaScript tools with the modules Debian
# installs there (acorn), which a Node.js from elsewhere does not search.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
if [[ ! -f build-web/CMakeCache.txt ]]; then
  emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DTAVIK_TESTS=OFF -DTAVIK_BENCHMARKS=OFF >/dev/null
fi
cmake --build build-web -j"$(nproc)" --target tavik_web
rm -rf build-web/site
mkdir -p build-web/site
cp web/*.html web/*.css web/*.js build-web/tavik_web.js build-web/site/
echo "page: build-web/site/index.html"
node scripts/inline_page.mjs build-web/site build-web/tavik.html

case $mode in
  serve)
    port=${PORT:-8000}
    echo "serving on http://localhost:$port/ (Ctrl-C stops)"
    exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build-web/site
    ;;
  test)
    host=${TAVIK_HOST_BUILD:-build-host}
    if [[ ! -f $host/CMakeCache.txt ]]; then
      cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_TESTS=OFF -DTAVIK_BENCHMARKS=OFF >/dev/null
    fi
    cmake --build "$host" -j"$(nproc)" --target tavik
    (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
    TAVIK_SITE=$PWD/build-web/site TAVIK_PAGE=$PWD/build-web/tavik.html TAVIK_BINARY=$(realpath "$host/tavik") \
      node --test --test-reporter=spec tests/web/*_test.mjs
    ;;
esac
