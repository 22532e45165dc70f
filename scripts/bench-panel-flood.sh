#!/usr/bin/env bash
# How long the desktop panel is busy while 2,000 offers arrive one by one
# (view model, QML view and notifications, no network), median of rounds.
#   scripts/bench-panel-flood.sh [build-dir] [offers] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target quillora_panel_flood
QT_QPA_PLATFORM=offscreen "$build/tests/ui/quillora_panel_flood" "${2:-2000}" "${3:-5}"
