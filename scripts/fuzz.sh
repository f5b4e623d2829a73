#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each from the seed corpus in
# tests/fuzz/corpus/ for a fixed number of inputs from a fixed seed (FUZZ_SEED, default 1), so a
# run is repeatable, and at most FUZZ_SECONDS (default 60) each. Exits non-zero when a
# target crashes, leaks or trips a sanitizer; the reproducer is left in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
DEPS="${DEPS:-$(bash scripts/deps-dir.sh)}"
BUILD="${FUZZ_BUILD_DIR:-build-fuzz}"
SECONDS_EACH="${FUZZ_SECONDS:-60}"
SEED="${FUZZ_SEED:-1}"
TARGETS=(parse_state set_state)
declare -A RUNS=([parse_state]="${FUZZ_RUNS_PARSE:-300000}" [set_state]="${FUZZ_RUNS_STATE:-30000}")

# Through build.sh, so the fuzz tree shares the compiler cache with the other trees.
CC=clang CXX=clang++ DEPS="$DEPS" BUILD_TARGETS="${TARGETS[*]/#/fuzz_}" bash scripts/build.sh "$BUILD" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_FUZZ=ON -DTESSARY_PLUGIN=OFF -DTESSARY_TESTS=ON \
    >"$BUILD.build.log" 2>&1 || { tail -60 "$BUILD.build.log" >&2; exit 1; }

failed=()
for name in "${TARGETS[@]}"; do
    corpus="$BUILD/corpus/$name"
    artifacts="$BUILD/artifacts/$name/"
    mkdir -p "$corpus" "$artifacts"
    echo "=== fuzzing $name: ${RUNS[$name]} inputs from seed $SEED, at most ${SECONDS_EACH}s"
    # New inputs go to the first (writable) corpus folder; the checked-in seeds stay untouched.
    if ! "$BUILD/tests/fuzz/fuzz_$name" "$corpus" "tests/fuzz/corpus/$name" \
            -seed="$SEED" -runs="${RUNS[$name]}" -max_total_time="$SECONDS_EACH" -rss_limit_mb=4096 -max_len=65536 \
            -artifact_prefix="$artifacts" -print_final_stats=1 >"$BUILD/$name.log" 2>&1; then
        tail -80 "$BUILD/$name.log"
        failed+=("$name")
    else
        grep -E '^(Done|stat::number_of_executed_units)' "$BUILD/$name.log" || true
    fi
done

if ((${#failed[@]})); then
    echo "fuzz targets that failed: ${failed[*]}" >&2
    exit 1
fi
echo "all fuzz targets ran clean"
