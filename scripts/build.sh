#!/usr/bin/env bash
# Configures and builds Quillora. Usage: scripts/build.sh [--sanitize] [--fuzz]
#   --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
#   --fuzz      libFuzzer targets with clang in build-fuzz/
set -euo pipefail
cd "$(dirname "$0")/.."

mode=default
case "${1:-}" in
  --sanitize) mode=sanitize ;;
  --fuzz) mode=fuzz ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--fuzz]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh

case "$mode" in
  default)
    dir=build
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORA_WERROR=ON) ;;
  sanitize)
    dir=build-sanitize
    args=(-DCMAKE_BUILD_TYPE=Debug -DQUILLORA_SANITIZE=ON -DQUILLORA_WERROR=ON) ;;
  fuzz)
    dir=build-fuzz
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++
          -DQUILLORA_BUILD_FUZZERS=ON -DQUILLORA_BUILD_TESTS=OFF) ;;
esac

cmake -S . -B "$dir" -G Ninja "${args[@]}"
cmake --build "$dir"

