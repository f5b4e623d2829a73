#!/usr/bin/env bash
# Runs a command under a fresh Xvfb (with-xvfb.sh) managed by Debian's openbox, as a desktop
# runs a host: the window manager decorates, places and focuses the host's windows. Exits with
# the command's status.
#   usage: with-openbox.sh COMMAND [ARGS...]
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
if [[ "${1:-}" != "--inside" ]]; then
    command -v openbox >/dev/null || { echo "with-openbox.sh: openbox is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
    exec bash "$HERE/with-xvfb.sh" bash "$HERE/with-openbox.sh" --inside "$@"
fi
shift
CONFIG_DIR=$(mktemp -d)
openbox --sm-disable >"$CONFIG_DIR/openbox.log" 2>&1 &
WM_PID=$!
# A test can hold the window manager (SIGSTOP) to play one that answers late.
export TESSARY_WM_PID="$WM_PID"
trap 'kill "$WM_PID" 2>/dev/null; wait "$WM_PID" 2>/dev/null; rm -rf "$CONFIG_DIR"' EXIT
# A window manager announces itself on the root window once it manages the screen.
for _ in $(seq 1 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$WM_PID" 2>/dev/null || { echo "with-openbox.sh: openbox ended" >&2; cat "$CONFIG_DIR/openbox.log" >&2; exit 1; }
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
    || { echo "with-openbox.sh: openbox did not start" >&2; cat "$CONFIG_DIR/openbox.log" >&2; exit 1; }
"$@"
