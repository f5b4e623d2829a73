#!/usr/bin/env bash
# Builds the benchmarks in build-bench (Release) and runs them all; prints one table of
# averages, worst calls and goals (met / not met), then the test run's timings as last measured
# (bench/ci-timings.txt). Extra arguments go to the benchmark executable
# (e.g. --benchmark_filter=fft).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}" bash scripts/build.sh build-bench \
    -DCMAKE_BUILD_TYPE=Release -DTESSARY_BENCH=ON -DTESSARY_TESTS=OFF -DTESSARY_PLUGIN=OFF >/dev/null
build-bench/bench/ostrel_bench "$@"
if [[ -f bench/ci-timings.txt ]]; then
    echo
    cat bench/ci-timings.txt
fi
