#!/usr/bin/env bash
# Runs a test program on a private X display (Xvfb: no window manager, no
# compositing manager) with Qt's X11 platform, and stops the display after.
set -euo pipefail
fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$fifo" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$fifo"' EXIT
# Xvfb writes the display number once it accepts clients.
read -r number <"$fifo"
[ -n "$number" ] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$number" QT_QPA_PLATFORM=xcb "$@"
