#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillora. Extra arguments go to the app.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ $# -eq 0 ]; then
  set -- --version
fi
exec build/src/app/quillora "$@"
