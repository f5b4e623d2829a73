#!/usr/bin/env bash
# Copies the thirteen page files (they live in plugin/ui/ and ui/js/) into one folder, as the
# plug-in serves them, and prints the address to open in a browser. The page then runs with its
# audio preview. Usage: bash scripts/stage-page.sh [folder]   (default: build-page/)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build-page}"
mkdir -p "$out"
node -e '
  const fs = require("node:fs"), path = require("node:path");
  const { fileNames, pathOf } = require("./scripts/page-files.js");
  const out = process.argv[1];
  for (const name of fileNames()) fs.copyFileSync(pathOf(name), path.join(out, name));
' "$out"
echo "file://$(cd "$out" && pwd)/index.html"
