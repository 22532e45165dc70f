#!/usr/bin/env bash
# Screenshots of the desktop app as users meet it on two real desktops, sway
# (Wayland, swaybar's tray) and Xfce (X11, xfce4-panel's systray), each in a
# light and a dark appearance: the first start's welcome, the panel opened
# through the tray with two devices (`quillora serve` in network namespaces
# of their own) and the settings. For a developer to look at; not run in CI.
# Installs what it lacks with apt-get; needs root (namespaces, the user that
# runs sway).
#   scripts/desktop-screenshots.sh [build-dir] [output-dir]
# DESKTOPS="sway" or "xfce" takes one desktop's only; THEMES="dark" likewise.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build}")"
out="$(realpath -m "${2:-$build/desktop-screenshots}")"
[ "$(id -u)" -eq 0 ] || { echo "run as root: it makes network namespaces and a user for sway" >&2; exit 1; }

# The desktops, qt6ct (a sway user's way to a dark Qt) and the GTK themes
# Xfce's appearance settings choose from.
wanted=(sway grim wtype xvfb imagemagick xdotool at-spi2-core python3-gi gir1.2-atspi-2.0
  xfce4-panel xfwm4 xfce4-settings xfce4-notifyd xfconf qt6ct qt6-gtk-platformtheme gnome-themes-extra
  fonts-dejavu-core)
missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed' || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake --build "$build" --target quillora quillora-desktop

source "$root/scripts/netns-lib.sh"
source "$root/scripts/sway-lib.sh"
QUILLORA="$build/bin/quillora"
source "$root/tests/e2e/e2e-lib.sh"
cleanup() {
  sway_session_cleanup
  e2e_cleanup
}
trap cleanup EXIT
reason=$(sway_session_check) || { echo "no sway session here: $reason" >&2; exit 1; }
mkdir -p "$out"
prefix="qs$$"
netns_create "$prefix" 3 || { echo "could not create the namespaces" >&2; exit 1; }
e2e_serve_own "$prefix-2" Anna
e2e_serve_own "$prefix-3" Bruno

for theme in ${THEMES:-light dark}; do
  for desktop in ${DESKTOPS:-sway xfce}; do
  if [ "$desktop" = sway ]; then
  # sway, as its unprivileged user, from a fresh home (so the welcome shows).
  sway_session_prepare
  install -m 755 "$build/bin/quillora-desktop" "$SWAY_DIR/quillora-desktop"
  install -m 644 "$root/scripts/desktop_screenshots.py" "$SWAY_DIR/desktop_screenshots.py"
  mkdir -m 755 "$SWAY_DIR/shots"
  chown "$SWAY_USER": "$SWAY_DIR/shots"
  timeout 120 ip netns exec "$prefix-1" runuser -u "$SWAY_USER" -- env -i PATH=/usr/bin:/bin \
    HOME="$SWAY_DIR/home" XDG_RUNTIME_DIR="$SWAY_DIR/run" XDG_CONFIG_HOME="$SWAY_DIR/home/.config" \
    XDG_DATA_HOME="$SWAY_DIR/home/.local/share" XDG_CACHE_HOME="$SWAY_DIR/home/.cache" \
    LANG=C.UTF-8 LANGUAGE=en QT_QPA_FONTDIR=/usr/share/fonts/truetype/dejavu \
    dbus-run-session -- /usr/bin/python3 "$SWAY_DIR/desktop_screenshots.py" \
    sway "$SWAY_DIR/quillora-desktop" "$SWAY_DIR/shots" "$theme" || echo "sway ($theme) ended with $?"
  cp "$SWAY_DIR"/shots/* "$out"/ 2>/dev/null || true
  sway_session_cleanup
  else
  # Xfce, as root in a fresh home of its own.
  xfce_home="$E2E_DIR/xfce-$theme"
  mkdir -p "$xfce_home/runtime"
  chmod 700 "$xfce_home/runtime"
  timeout 120 ip netns exec "$prefix-1" env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin \
    HOME="$xfce_home" XDG_RUNTIME_DIR="$xfce_home/runtime" XDG_CONFIG_HOME="$xfce_home/.config" \
    XDG_DATA_HOME="$xfce_home/.local/share" XDG_CACHE_HOME="$xfce_home/.cache" \
    LANG=C.UTF-8 LANGUAGE=en QT_QPA_FONTDIR=/usr/share/fonts/truetype/dejavu \
    ${XFCE_QT_THEME:+XFCE_QT_THEME="$XFCE_QT_THEME"} \
    dbus-run-session -- /usr/bin/python3 "$root/scripts/desktop_screenshots.py" \
    xfce "$build/bin/quillora-desktop" "$out" "$theme" || echo "xfce ($theme) ended with $?"
  fi
  done
done
echo "screenshots in $out"
ls "$out"
