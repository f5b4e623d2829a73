#!/usr/bin/env bash
# Runs a command under an X server of its own: a fresh Xvfb with no window manager, as on a
# CI machine, on a display number the server picks itself. Exits with the command's status.
#   usage: with-xvfb.sh COMMAND [ARGS...]
#   env:   XVFB_SCREEN  the screen's width x height x depth (default 1600x1200x24)
set -uo pipefail
command -v Xvfb >/dev/null || { echo "with-xvfb.sh: Xvfb is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
FIFO_DIR=$(mktemp -d)
trap 'kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null; rm -rf "$FIFO_DIR"' EXIT
mkfifo "$FIFO_DIR/display"
# -noreset: by default the server resets whenever its last client disconnects, and drops a client
# that is connecting meanwhile (openbox, while with-openbox.sh's readiness probe disconnects).
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1600x1200x24}" -nolisten tcp -noreset 3>"$FIFO_DIR/display" 2>"$FIFO_DIR/xvfb.log" &
XVFB_PID=$!
if ! read -r -t 60 NUMBER <"$FIFO_DIR/display"; then
    echo "with-xvfb.sh: Xvfb did not start" >&2
    cat "$FIFO_DIR/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$NUMBER"
unset WAYLAND_DISPLAY
"$@"
