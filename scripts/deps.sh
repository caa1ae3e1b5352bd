#!/usr/bin/env bash
# Installs, with apt-get, the build tools and libraries that are missing
# (Debian 12). Does nothing when everything is there.
#   scripts/deps.sh [test] [fuzz] [windows] [web]
#     (always) CMake, g++ and make: enough to build tavik
#     test:    GoogleTest and Google Benchmark, for scripts/test.sh
#     fuzz:    clang and its runtime libraries, for the libFuzzer targets
#     windows: the mingw-w64 cross compiler and wine, for scripts/windows.sh
#     web:     emscripten, chromium and Node.js, for scripts/web.sh
set -euo pipefail

packages=(cmake g++ make)
extras=()
for group in "$@"; do
  case $group in
    test) packages+=(libgtest-dev libbenchmark-dev) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    windows) extras+=(g++-mingw-w64-x86-64-posix wine wine64) ;;
    web)
      extras+=(emscripten chromium nodejs)
      # A Node.js from elsewhere brings its own npm, which Debian's would clash with.
      command -v npm >/dev/null || extras+=(npm)
      ;;
    *) echo "deps.sh: unknown group $group" >&2; exit 64 ;;
  esac
done

missing() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}
mapfile -t need < <(missing "${packages[@]}")
mapfile -t needExtras < <(missing "${extras[@]}")
((${#need[@]} + ${#needExtras[@]} == 0)) && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
echo "installing: ${need[*]} ${needExtras[*]}"
"${sudo[@]}" apt-get update
if ((${#need[@]} > 0)); then
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${need[@]}"
fi
# The cross and browser tool sets are large; their recommendations (desktop
# integration, extra fonts and codecs) are not needed to build and test.
if ((${#needExtras[@]} > 0)); then
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${needExtras[@]}"
fi
