#!/usr/bin/env bash
# Sets up, builds and runs every test on both targets:
#   native  - x86-64 Linux under AddressSanitizer + UndefinedBehaviorSanitizer (all tests),
#             then under ThreadSanitizer (the tests that use threads);
#   windows - 32-bit TARNCORE.dll built with MinGW-w64, tests run under Wine.
# Build trees go to build/<config>. Exit status is non-zero when any step fails.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || exit 1

failed=()
step() {  # step <name> <command...>
  local name=$1
  shift
  echo "==> $name"
  if ! "$@"; then failed+=("$name"); fi
}

configure_and_build() {  # <build dir> <cmake args...>
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DTARNCORE_TEST_HOOKS=ON "$@" >/dev/null && cmake --build "$dir"
}

step "native build (ASan+UBSan)" configure_and_build build/native-asan -DCMAKE_BUILD_TYPE=Debug -DTARNCORE_SANITIZE=address
step "native tests (ASan+UBSan)" ctest --test-dir build/native-asan -j "$(nproc)" --output-on-failure

step "fuzz targets over their seed corpora" bash scripts/fuzz.sh --seeds

step "native build (TSan)" configure_and_build build/native-tsan -DCMAKE_BUILD_TYPE=Debug -DTARNCORE_SANITIZE=thread
step "native thread tests (TSan)" ctest --test-dir build/native-tsan --output-on-failure

if [ "${TARNCORE_NATIVE_ONLY:-0}" != 1 ]; then
  # The same private Wine home as the tests' (tests/CMakeLists.txt): nothing reaches the real one.
  export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
  export HOME="$PWD/build/windows/winehome" XDG_CONFIG_HOME="$PWD/build/windows/winehome/.config" \
         XDG_DATA_HOME="$PWD/build/windows/winehome/.local/share" XDG_CACHE_HOME="$PWD/build/windows/winehome/.cache"
  mkdir -p "$HOME"
  step "windows build (MinGW-w64, i686)" configure_and_build build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
  step "windows tests (Wine)" ctest --test-dir build/windows --output-on-failure
  wineserver -k 2>/dev/null || true  # no Wine server may outlive the run
fi

if [ ${#failed[@]} -ne 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all builds and tests passed"
