#!/usr/bin/env bash
# The desktop app on a tiling Wayland compositor, as a sway user meets it:
# sway headless with its bar as the tray host, in a network namespace of its
# own (the app's discovery stays there), run as an unprivileged user (sway
# refuses root). wayland_driver.py starts the app, checks that the first
# start's welcome and the panel, opened through the tray item's Activate
# (StatusNotifierItem over D-Bus), float at their own size, and that Esc
# closes each at once.
# Usage: wayland_test.sh QUILLORA_DESKTOP. Exits 77 (skipped, with the
# reason) where sway, namespaces or the user cannot be had.
set -u
here=$(cd "$(dirname "$0")" && pwd)
DESKTOP=$(realpath "$1")
source "$here/../../scripts/netns-lib.sh"

skip() { echo "SKIP: $*"; exit 77; }
for tool in sway swaymsg swaybar wtype dbus-run-session runuser; do
  command -v "$tool" >/dev/null || skip "needs $tool (scripts/install-deps.sh)"
done
/usr/bin/python3 -c "import gi; gi.require_version('Gio', '2.0')" 2>/dev/null || skip "needs python3-gi"
netns_available || skip "needs root and ip netns"
user=quillora-test
if ! id -u "$user" >/dev/null 2>&1; then
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" 2>/dev/null ||
    skip "cannot create the user $user that runs sway"
fi

dir=$(mktemp -d /tmp/quillora-wayland.XXXXXX)
cleanup() {
  netns_cleanup
  rm -rf "$dir"
}
trap cleanup EXIT
chmod 755 "$dir"
mkdir -m 700 "$dir/run" "$dir/home"
chown "$user": "$dir/run" "$dir/home"
netns_create "qw$$" 1 || { echo "FAIL: could not create the namespace"; exit 1; }

# The source and build trees may lie where the unprivileged user cannot
# reach them (a home only root may enter): it runs copies.
install -m 755 "$DESKTOP" "$dir/quillora-desktop"
install -m 644 "$here/wayland_driver.py" "$dir/wayland_driver.py"
lsan_options=${LSAN_OPTIONS:-}
if [[ "$lsan_options" == *suppressions=* ]]; then
  suppressions=${lsan_options#*suppressions=}
  suppressions=${suppressions%%:*}
  install -m 644 "$suppressions" "$dir/lsan.supp"
  lsan_options=${lsan_options//"$suppressions"/"$dir/lsan.supp"}
fi
# Under ASan: libxkbcommon hands strndup a keymap name that is not
# NUL-terminated within its buffer (reads stop at the length given), which
# strict string checks report inside Qt's start-up, not in our code.
asan_options=${ASAN_OPTIONS:-}
asan_options=${asan_options//strict_string_checks=1/strict_string_checks=0}

timeout 100 ip netns exec "qw$$-1" runuser -u "$user" -- env -i PATH=/usr/bin:/bin \
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config" \
  XDG_DATA_HOME="$dir/home/.local/share" XDG_CACHE_HOME="$dir/home/.cache" \
  LANG=C.UTF-8 LANGUAGE=en ASAN_OPTIONS="$asan_options" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
  LSAN_OPTIONS="$lsan_options" \
  dbus-run-session -- /usr/bin/python3 "$dir/wayland_driver.py" "$dir/quillora-desktop"
status=$?
[ "$status" -eq 124 ] && echo "FAIL: the Wayland session did not end in time"
exit "$status"
