#!/bin/sh
# Runs a test program on a virtual X display of its own (no TCP listener) inside a session bus
# of its own, so the window is drawn by a real X server and nothing reaches the desktop's bus.
# The X server picks a free display number itself (-displayfd), so programs started side by side
# never reach for the same one. Without Xvfb or dbus-run-session the program runs offscreen with
# no bus.
set -eu
if command -v Xvfb >/dev/null 2>&1 && command -v dbus-run-session >/dev/null 2>&1; then
  dir=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1600x1100x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  waited=0
  while ! grep -q '[0-9]' "$dir/display" 2>/dev/null; do
    if ! kill -0 "$xvfb" 2>/dev/null || [ "$waited" -ge 300 ]; then
      echo "Xvfb did not start:" >&2
      cat "$dir/xvfb.log" >&2
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  DISPLAY=":$(tr -d '\n' < "$dir/display")"
  export DISPLAY QT_QPA_PLATFORM=xcb
  unset DBUS_SESSION_BUS_ADDRESS
  status=0
  dbus-run-session -- "$@" || status=$?
  exit "$status"
fi
export QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS
exec "$@"
