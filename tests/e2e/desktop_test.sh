#!/usr/bin/env bash
# The desktop app end to end, as a keyboard and screen-reader user meets it:
# quillora-desktop under Xvfb, with a private session bus and accessibility
# bus, in one network namespace; two `quillora serve` devices (Anna and
# Bruno, accepting everything) in two others. desktop_driver.py meets the
# first start's welcome (every control named, dismissed by keyboard, gone
# at the next start), reads the panel over AT-SPI, checks that every control has a name and a role, walks
# the panel by keyboard alone and sends files to one chosen device of the
# two, by the device row and through "Send with Quillora"
# (`quillora send --choose-device`), and verifies Anna: Verify on her row,
# the code her `quillora verify --answer` shows typed into the dialog, her
# row then "Encrypted · verified". A second start only shows the panel.
# Usage: desktop_test.sh QUILLORA QUILLORA_DESKTOP. Exits 77 (skipped) where
# namespaces cannot be made or the desktop tools are missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
QUILLORA=$(realpath "$1")
DESKTOP=$(realpath "$2")
source "$here/../../scripts/netns-lib.sh"
source "$here/e2e-lib.sh"

if ! netns_available; then
  echo "SKIP: needs root and ip netns"
  exit 77
fi
# The system Python carries the GObject bindings (scripts/install-deps.sh).
python=/usr/bin/python3
for tool in Xvfb xdotool dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool (scripts/install-deps.sh)"; exit 77; }
done
if ! "$python" -c "import gi; gi.require_version('Atspi', '2.0')" 2>/dev/null; then
  echo "SKIP: needs python3-gi and gir1.2-atspi-2.0 (scripts/install-deps.sh)"
  exit 77
fi
trap e2e_cleanup EXIT
prefix="qd$$"
netns_create "$prefix" 3 || { echo "FAIL: could not create namespaces"; exit 1; }
ns_desk="$prefix-1" ns_anna="$prefix-2" ns_bruno="$prefix-3"

e2e_serve_own "$ns_anna" Anna --auto-accept=any
e2e_serve_own "$ns_bruno" Bruno --auto-accept=any

files="$E2E_DIR/files"
mkdir -p "$files"
echo "chosen by keyboard" >"$files/for-bruno.txt"
echo "handed over by a file manager" >"$files/for-anna.txt"

# Everything of the desktop side runs in its namespace, in one session.
# shellcheck disable=SC2046
timeout 240 ip netns exec "$ns_desk" env $(e2e_instance_env "$ns_desk" Desk) \
  QUILLORA="$QUILLORA" DESKTOP="$DESKTOP" PYTHON="$python" E2E_DIR="$E2E_DIR" \
  ANNA_DIR="$(e2e_home "$ns_anna" Anna)/Downloads/Quillora" \
  BRUNO_DIR="$(e2e_home "$ns_bruno" Bruno)/Downloads/Quillora" \
  FILES="$files" ANNA_LOG="$E2E_DIR/Anna.log" \
  ANNA_VERIFY="ip netns exec $ns_anna env $(e2e_instance_env "$ns_anna" Anna) $QUILLORA verify --answer --json --wait 60" \
  dbus-run-session -- bash "$here/desktop_session.sh"
status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the desktop session ended with $status"
  E2E_FAILURES=$((E2E_FAILURES + 1))
  tail -n 40 "$E2E_DIR/desktop.log" 2>/dev/null
fi
[ "$E2E_FAILURES" -eq 0 ] && echo "PASS" || { echo "$E2E_FAILURES failures"; exit 1; }
