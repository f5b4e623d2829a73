#!/usr/bin/env bash
# Times the page model scripts in Node (reading and fitting rooms, the work behind one edit) and
# prints one table of averages, worst calls and goals (met / not met).
set -euo pipefail
cd "$(dirname "$0")/.."
node tests/page/bench/page-bench.js
node tests/page/bench/plot-bench.js
