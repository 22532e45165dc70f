#!/usr/bin/env bash
# Renders the panel in every state (empty, devices, offers waiting, a device
# choice, transfers with a failure, texts, 30 devices, long names, no network,
# the composer, a drop) and the settings window as PNG files, at 1x and 2x,
# in a light and a dark palette, on the offscreen platform.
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
for theme in light dark; do
  QT_SCALE_FACTOR=1 "$build/tests/ui/quillora_screenshots" "$out" "-$theme" "$theme"
  QT_SCALE_FACTOR=2 "$build/tests/ui/quillora_screenshots" "$out" "-$theme@2x" "$theme"
done
echo "screenshots in $out"
