#!/usr/bin/env bash
# The desktop side of desktop_test.sh, run inside its network namespace by
# dbus-run-session: an X server of its own, the desktop app with its
# accessibility switched on, then the driver. Everything started here is
# stopped here.
set -u
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT

# -displayfd picks a free display; its socket lives in this namespace.
exec 3>"$E2E_DIR/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >"$E2E_DIR/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for ((tries = 0; tries < 100; tries++)); do
  [ -s "$E2E_DIR/display" ] && break
  sleep 0.1
done
[ -s "$E2E_DIR/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$E2E_DIR/display")"

# A plain X server has no tray: the panel is the app's window.
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
export QT_QPA_FONTDIR=/usr/share/fonts/truetype/dejavu
# Under ASan: libxkbcommon-x11 hands strndup a keymap name that is not
# NUL-terminated within its buffer (reads stop at the length given), which
# strict string checks report inside Qt's X11 start-up, not in our code.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
fi
"$DESKTOP" --dnssd embedded --interface eth0 >"$E2E_DIR/desktop.log" 2>&1 &
desktop_pid=$!
pids+=("$desktop_pid")

here=$(cd "$(dirname "$0")" && pwd)
"$PYTHON" "$here/desktop_driver.py" "$desktop_pid"
