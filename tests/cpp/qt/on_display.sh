#!/usr/bin/env bash
# Runs one test program on an X display of its own (a private Xvfb), so that
# real drags, the clipboard, the pointer and window exposure behave as on a
# desktop. The display number comes from Xvfb itself (-displayfd): parallel
# tests never pick the same one.
set -uo pipefail
ready=$(mktemp -u)
mkfifo "$ready"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1200x24 3>"$ready" >/dev/null 2>&1 &
server=$!
display=""
read -r -t 60 display <"$ready"
rm -f "$ready"
if [ -z "$display" ]; then
  echo "Xvfb did not start" >&2
  kill "$server" 2>/dev/null
  exit 1
fi
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
