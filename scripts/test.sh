#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then the native tests (plain, under
# ThreadSanitizer and under AddressSanitizer+UBSan), the fuzz targets for a bounded time,
# and the page tests (Node's test runner, headless Chromium). Exits non-zero if any step fails.
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
export JOBS CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$JOBS}"
failed=()
# CPU seconds (user + system) used so far by this script's finished children.
cpu_seconds() { local f; read -r -a f </proc/$$/stat; echo $(( (f[15] + f[16]) / $(getconf CLK_TCK) )); }
step() {
    local name="$1"; shift
    local started=$SECONDS cpu0 result=ok
    cpu0=$(cpu_seconds)
    echo
    echo "=== $name"
    "$@" || { result=FAILED; failed+=("$name"); }
    echo "=== $name: $result ($((SECONDS - started)) s, $(( $(cpu_seconds) - cpu0 )) s CPU)"
}

bash scripts/install-deps.sh || { echo "dependency installation failed"; exit 1; }

# Builds one tree quietly; on failure shows the end of its build log.
build() {
    local dir="$1"; shift
    bash scripts/build.sh "$dir" "$@" >"$dir.build.log" 2>&1 || { tail -80 "$dir.build.log"; return 1; }
}
native() {
    build build-test -DCMAKE_BUILD_TYPE=Release -DTESSARY_EDITOR_PROBE=ON \
        && ctest --test-dir build-test --output-on-failure -LE tsan
}
tsan() {
    BUILD_TARGETS="engine_tests plugin_publish_stress" \
        build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_SANITIZE=thread \
        && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
           ctest --test-dir build-tsan --output-on-failure -L 'engine|tsan'
}
asan() {
    build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_SANITIZE=address -DTESSARY_PLUGIN=OFF \
        && ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
           ctest --test-dir build-asan --output-on-failure -L engine
}
fuzz() { [[ ! -f scripts/fuzz.sh ]] || bash scripts/fuzz.sh; }
page() { node --test tests/page/; }

step "native tests" native
step "engine and stress tests under ThreadSanitizer" tsan
step "engine tests under AddressSanitizer and UndefinedBehaviorSanitizer" asan
step "fuzzing" fuzz
step "page tests" page

echo
if ((${#failed[@]})); then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "all test steps passed"
