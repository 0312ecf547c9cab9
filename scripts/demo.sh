#!/usr/bin/env bash
# Sets up, builds and runs the demo program on the native target (add --windows to build the
# windows target too and run the same program under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--windows" ]; then
  bash scripts/setup.sh
  cmake -S . -B build/windows-release -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
        -DCMAKE_BUILD_TYPE=Release -DTARNCORE_BUILD_TESTS=OFF >/dev/null
  cmake --build build/windows-release --target tarncore-demo
  export WINEPREFIX="$PWD/build/windows-release/wineprefix" WINEDEBUG=-all
  wine build/windows-release/bin/tarncore-demo.exe
  wineserver -k 2>/dev/null || true
else
  TARNCORE_NATIVE_ONLY=1 bash scripts/setup.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNCORE_BUILD_TESTS=OFF >/dev/null
  cmake --build build/release --target tarncore-demo
  build/release/bin/tarncore-demo
fi
