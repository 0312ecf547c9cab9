#!/usr/bin/env bash
# Sets up, builds (optimised, no sanitizers) and runs the benchmarks; extra arguments go to
# Google Benchmark (for example --benchmark_filter=RandomSizes).
set -euo pipefail
cd "$(dirname "$0")/.."
TARNCORE_NATIVE_ONLY=1 bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNCORE_BUILD_TESTS=OFF -DTARNCORE_BUILD_BENCH=ON >/dev/null
cmake --build build/bench --target tarncore_bench
build/bench/bin/tarncore_bench "$@"
