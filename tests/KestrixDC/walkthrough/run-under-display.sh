#!/bin/sh
# Runs a test program on a virtual X display of its own (no TCP listener) inside a session bus
# of its own, so the window is drawn by a real X server and nothing reaches the desktop's bus.
# Without Xvfb or dbus-run-session the program runs offscreen with no bus.
set -eu
if command -v xvfb-run >/dev/null 2>&1 && command -v dbus-run-session >/dev/null 2>&1; then
  export QT_QPA_PLATFORM=xcb
  unset DBUS_SESSION_BUS_ADDRESS
  exec dbus-run-session -- xvfb-run --auto-servernum --server-args="-screen 0 1600x1100x24 -nolisten tcp" "$@"
fi
export QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS
exec "$@"
