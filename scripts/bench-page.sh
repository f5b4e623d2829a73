#!/usr/bin/env bash
# Times the page model scripts in Node (reading and fitting rooms, the work behind one edit) and
# the console on the real page in headless Chromium (a full render, one push, each panel's
# rebuild); prints a table of averages, worst calls and goals (met / not met) for each.
set -euo pipefail
cd "$(dirname "$0")/.."
node tests/page/bench/page-bench.js
echo
node tests/page/bench/console-bench.js
echo
node tests/page/bench/strip-bench.js
echo
node tests/page/bench/plot-bench.js
echo
node tests/page/bench/meter-bench.js
