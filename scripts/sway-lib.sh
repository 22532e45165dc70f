# A headless sway session for the desktop app, as a sway user meets it:
# sway with swaybar as the tray host and a private session bus, run as an
# unprivileged user (sway refuses root) inside a network namespace, so the
# app's discovery stays there. tests/e2e/wayland_driver.py starts sway, then
# the app on it, and checks what it is asked to.
#   source scripts/netns-lib.sh; source scripts/sway-lib.sh
#   reason=$(sway_session_check) || skip "$reason"
#   sway_session_prepare || fail      # SWAY_DIR: a folder the user reaches
#   sway_session_run NAMESPACE PROGRAM [DRIVER_OPTION...]
#   sway_session_cleanup
SWAY_USER=quillora-test
SWAY_DIR=""
SWAY_DRIVER="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/e2e/wayland_driver.py"

# Says why a sway session cannot be had here and fails; silent when it can.
sway_session_check() {
  local tool
  for tool in sway swaymsg swaybar wtype dbus-run-session runuser; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)"; return 1; }
  done
  /usr/bin/python3 -c "import gi; gi.require_version('Gio', '2.0')" 2>/dev/null ||
    { echo "needs python3-gi"; return 1; }
  netns_available || { echo "needs root and ip netns"; return 1; }
  if ! id -u "$SWAY_USER" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$SWAY_USER" 2>/dev/null ||
      { echo "cannot create the user $SWAY_USER that runs sway"; return 1; }
  fi
}

# A folder the user can reach, with its runtime and home folders and a copy
# of the driver: the source tree may lie where only root may enter.
sway_session_prepare() {
  SWAY_DIR=$(mktemp -d /tmp/quillora-wayland.XXXXXX) || return 1
  chmod 755 "$SWAY_DIR"
  mkdir -m 700 "$SWAY_DIR/run" "$SWAY_DIR/home"
  chown "$SWAY_USER": "$SWAY_DIR/run" "$SWAY_DIR/home"
  install -m 644 "$SWAY_DRIVER" "$SWAY_DIR/wayland_driver.py"
}

# Runs the driver for PROGRAM (a path the user can reach: an installed
# program, or a copy in SWAY_DIR) in NAMESPACE, bounded in time; its exit
# status (0 passed, 1 failed, 77 sway cannot run here).
sway_session_run() {
  local namespace=$1 program=$2
  shift 2
  local lsan_options=${LSAN_OPTIONS:-} suppressions asan_options status
  if [[ "$lsan_options" == *suppressions=* ]]; then
    suppressions=${lsan_options#*suppressions=}
    suppressions=${suppressions%%:*}
    install -m 644 "$suppressions" "$SWAY_DIR/lsan.supp"
    lsan_options=${lsan_options//"$suppressions"/"$SWAY_DIR/lsan.supp"}
  fi
  # Under ASan: libxkbcommon hands strndup a keymap name that is not
  # NUL-terminated within its buffer (reads stop at the length given), which
  # strict string checks report inside Qt's start-up, not in our code.
  asan_options=${ASAN_OPTIONS:-}
  asan_options=${asan_options//strict_string_checks=1/strict_string_checks=0}
  timeout 100 ip netns exec "$namespace" runuser -u "$SWAY_USER" -- env -i PATH=/usr/bin:/bin \
    HOME="$SWAY_DIR/home" XDG_RUNTIME_DIR="$SWAY_DIR/run" XDG_CONFIG_HOME="$SWAY_DIR/home/.config" \
    XDG_DATA_HOME="$SWAY_DIR/home/.local/share" XDG_CACHE_HOME="$SWAY_DIR/home/.cache" \
    LANG=C.UTF-8 LANGUAGE=en ASAN_OPTIONS="$asan_options" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    LSAN_OPTIONS="$lsan_options" \
    dbus-run-session -- /usr/bin/python3 "$SWAY_DIR/wayland_driver.py" "$program" "$@"
  status=$?
  [ "$status" -eq 124 ] && echo "FAIL: the Wayland session did not end in time"
  return "$status"
}

sway_session_cleanup() {
  [ -n "$SWAY_DIR" ] && rm -rf "$SWAY_DIR"
  SWAY_DIR=""
}
