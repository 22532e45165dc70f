#!/usr/bin/env bash
# How long the desktop panel is busy while offers arrive one by one (view
# model, QML view and notifications, no network), median of rounds: 2,000
# separate offers, or the given count; then, without a count, a drop of
# 1,000 files and one of 10,000 (each one batch, one card).
#   scripts/bench-panel-flood.sh [build-dir] [offers] [rounds] [drop|separate]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target quillora_panel_flood
bench="$build/tests/ui/quillora_panel_flood"
if [ -n "${2:-}" ]; then
  QT_QPA_PLATFORM=offscreen "$bench" "$2" "${3:-5}" "${4:-separate}"
  exit
fi
QT_QPA_PLATFORM=offscreen "$bench" 2000 "${3:-5}" separate
QT_QPA_PLATFORM=offscreen "$bench" 10000 "${3:-5}" separate
QT_QPA_PLATFORM=offscreen "$bench" 1000 "${3:-5}" drop
QT_QPA_PLATFORM=offscreen "$bench" 10000 "${3:-5}" drop
