#!/usr/bin/env bash
# Installs what is needed, builds the plug-in and installs "Velmora Tessary.vst3" into ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
mkdir -p build
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DTESSARY_TESTS=OFF
BUNDLE="build/plugin/Tessary_artefacts/Release/VST3/Velmora Tessary.vst3"
if [[ -d "$BUNDLE" ]]; then
    mkdir -p "$HOME/.vst3"
    rm -rf "$HOME/.vst3/Velmora Tessary.vst3"
    cp -r "$BUNDLE" "$HOME/.vst3/"
    echo "installed $HOME/.vst3/Velmora Tessary.vst3"
fi
