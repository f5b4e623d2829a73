#!/usr/bin/env bash
# Configures and builds one build tree against the JUCE that install-deps.sh built.
#   usage: build.sh BUILD_DIR [cmake options...]
#   env:   BUILD_TARGETS="a b"  build only these targets (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
DEPS="${DEPS:-$(bash scripts/deps-dir.sh)}"
DIR="$1"; shift
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
    LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Paths inside the clone are hashed relative to it and the compiler's working directory is
    # left out of the hash, so a clone in another folder reuses the entries an earlier one left
    # (JUCE's sources already sit at one machine-wide path). Debug info of a reused object names
    # the folder of the clone that compiled it first.
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
    export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi
cmake -S . -B "$DIR" -DCMAKE_PREFIX_PATH="$(cat "$DEPS/juce-prefix")" "${LAUNCHER[@]}" "$@" >"$DIR.configure.log" 2>&1 \
    || { tail -60 "$DIR.configure.log" >&2; exit 1; }
TARGETS=()
for t in ${BUILD_TARGETS:-}; do TARGETS+=(--target "$t"); done
cmake --build "$DIR" -j "${JOBS:-$(nproc)}" "${TARGETS[@]}"
