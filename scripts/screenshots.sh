#!/usr/bin/env bash
# Renders the panel in every state (empty, devices, offers waiting, a device
# choice, transfers with a failure, texts, 30 devices, long names, no network,
# the composer, a drop) and the settings window as PNG files, at 1x and 2x,
# in a light and a dark palette, on the offscreen platform; then the panel
# with offers, transfers and a text, and the settings, in German, Arabic,
# Japanese and the pseudo-language (files named -de, -ar, -ja, -en_XA).
#   scripts/screenshots.sh [build-dir] [output-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="${2:-$build/screenshots}"

cmake --build "$build" --target quillora_screenshots
mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen
# Render with the bundled icons and a known font, whatever the host has.
export QT_QPA_FONTDIR="${QT_QPA_FONTDIR:-/usr/share/fonts/truetype/dejavu}"
# Japanese needs a CJK font (DejaVu has Arabic and Hebrew): a small one,
# installed when missing, beside the known one.
cjk=/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf
if [ ! -f "$cjk" ]; then
  SUDO=""; if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends fonts-droid-fallback
fi
fonts="$(mktemp -d)"
trap 'rm -rf "$fonts"' EXIT
ln -s "$QT_QPA_FONTDIR"/*.ttf "$cjk" "$fonts"/
for theme in light dark; do
  QT_SCALE_FACTOR=1 "$build/tests/ui/quillora_screenshots" "$out" "-$theme" "$theme"
  QT_SCALE_FACTOR=2 "$build/tests/ui/quillora_screenshots" "$out" "-$theme@2x" "$theme"
  for language in de ar ja en_XA; do
    QT_QPA_FONTDIR="$fonts" QT_SCALE_FACTOR=1 \
      "$build/tests/ui/quillora_screenshots" "$out" "-$language-$theme" "$theme" "$language"
  done
done
echo "screenshots in $out"
