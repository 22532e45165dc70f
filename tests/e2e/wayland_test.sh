#!/usr/bin/env bash
# The desktop app on a tiling Wayland compositor, as a sway user meets it:
# sway headless with its bar as the tray host, in a network namespace of its
# own, run as an unprivileged user (scripts/sway-lib.sh). wayland_driver.py
# starts the app, checks that the first start's welcome and the panel,
# opened through the tray item's Activate (StatusNotifierItem over D-Bus),
# float at their own size, and that Esc closes each at once.
# Usage: wayland_test.sh QUILLORA_DESKTOP. Exits 77 (skipped, with the
# reason) where sway, namespaces or the user cannot be had.
set -u
here=$(cd "$(dirname "$0")" && pwd)
DESKTOP=$(realpath "$1")
source "$here/../../scripts/netns-lib.sh"
source "$here/../../scripts/sway-lib.sh"

skip() { echo "SKIP: $*"; exit 77; }
reason=$(sway_session_check) || skip "$reason"
cleanup() {
  netns_cleanup
  sway_session_cleanup
}
trap cleanup EXIT
sway_session_prepare || { echo "FAIL: could not make the session's folder"; exit 1; }
netns_create "qw$$" 1 || { echo "FAIL: could not create the namespace"; exit 1; }

# The build tree may lie where the unprivileged user cannot reach it: it
# runs a copy.
install -m 755 "$DESKTOP" "$SWAY_DIR/quillora-desktop"
sway_session_run "qw$$-1" "$SWAY_DIR/quillora-desktop"
