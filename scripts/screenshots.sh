#!/usr/bin/env bash
# Renders the panel in its main states and the settings window as PNG files,
# at 1x and 2x, on the offscreen platform.
#   scripts/screenshots.sh [build-dir] [output-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-ui}"
out="${2:-$build/screenshots}"

cmake --build "$build" --target quillora_screenshots -j2
mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen
# Render with the bundled icons and a known font, whatever the host has.
export QT_QPA_FONTDIR="${QT_QPA_FONTDIR:-/usr/share/fonts/truetype/dejavu}"
QT_SCALE_FACTOR=1 "$build/tests/ui/quillora_screenshots" "$out" ""
QT_SCALE_FACTOR=2 "$build/tests/ui/quillora_screenshots" "$out" "@2x"
echo "screenshots in $out"
