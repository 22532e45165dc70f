#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillora: the desktop app, or
# with arguments the command line (for example: scripts/run.sh serve --json).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec build/bin/quillora "$@"
