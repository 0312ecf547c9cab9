#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each for a bounded time, starting from its seed corpus in fuzz/corpus/<target>; new inputs go
# to build/fuzz/corpus/<target>, crashes to build/fuzz/crashes/.
#   bash scripts/fuzz.sh [seconds per target, default 60]
#   bash scripts/fuzz.sh --seeds      (only replays the seed corpora: a quick regression run)
set -euo pipefail
cd "$(dirname "$0")/.."
TARNCORE_NATIVE_ONLY=1 bash scripts/setup.sh
cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTARNCORE_FUZZ=ON -DTARNCORE_SANITIZE=address -DTARNCORE_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz
mkdir -p build/fuzz/crashes
for target in serialised_forms read_object inflate language_pack shell_link pe_version profile expression http_response; do
  binary=build/fuzz/bin/fuzz_$target
  if [ "${1:-}" = "--seeds" ]; then
    echo "==> fuzz_$target: seed corpus"
    "$binary" -runs=0 fuzz/corpus/$target
  else
    mkdir -p build/fuzz/corpus/$target
    echo "==> fuzz_$target: ${1:-60} s"
    "$binary" -max_total_time="${1:-60}" -rss_limit_mb=2048 -artifact_prefix=build/fuzz/crashes/$target- \
              build/fuzz/corpus/$target fuzz/corpus/$target
  fi
done
