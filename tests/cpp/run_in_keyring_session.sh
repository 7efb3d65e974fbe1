#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked
# gnome-keyring (Secret Service), so keyring tests never touch the user's.
#   tests/cpp/run_in_keyring_session.sh CMD [ARGS...]
set -eu
# The build lists the tests through this too, before the suite's fixture
# has made its temporary folder.
mkdir -p "${TMPDIR:-/tmp}"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
unset XDG_DATA_HOME XDG_CONFIG_HOME GNOME_KEYRING_CONTROL DISPLAY WAYLAND_DISPLAY
status=0
dbus-run-session -- sh -c '
  # A non-empty password makes the daemon create and unlock the login
  # collection without asking anyone.
  printf "quorvel-test" | gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$XDG_RUNTIME_DIR/keyring.log" 2>&1 &
  keyring=$!
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
    i=$((i + 1))
    if [ "$i" -gt 100 ]; then echo "gnome-keyring did not start" >&2; cat "$XDG_RUNTIME_DIR/keyring.log" >&2; exit 1; fi
    sleep 0.1
  done
  QUORVEL_KEYRING_SESSION=1 "$@"
  status=$?
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  exit $status
' keyring-session "$@" || status=$?
exit $status
