#!/usr/bin/env bash
# Builds the libFuzzer targets (scripts/build.sh --fuzz) and runs each one for
# SECONDS (default 60) on its corpus in fuzz-corpus/<target>/, which starts
# from the seeds in tests/fuzz/seeds/<target>/. Crash inputs land in
# fuzz-corpus/crashes/<target>/. Exits non-zero when any target fails.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

if ! bash scripts/build.sh --fuzz; then
  # The fuzzers need only their own libraries; don't let an unrelated target
  # that clang rejects block them.
  echo "full fuzz build failed; building the fuzz targets alone" >&2
  cmake --build build-fuzz --target quillora_fuzzers
fi

# Qt is not instrumented; its one-time allocations are not leaks of ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export QT_QPA_PLATFORM=offscreen

shopt -s nullglob
targets=(build-fuzz/fuzzers/*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in build-fuzz/fuzzers" >&2
  exit 1
fi

failed=()
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  corpus="fuzz-corpus/$name"
  crashes="fuzz-corpus/crashes/$name"
  mkdir -p "$corpus" "$crashes"
  if [ -d "tests/fuzz/seeds/$name" ]; then
    cp -n "tests/fuzz/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  fi
  echo "== $name: ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$crashes/" -print_final_stats=1 "$corpus"; then
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in fuzz-corpus/crashes/)" >&2
  exit 1
fi
echo "all fuzz targets ran ${seconds}s without a finding"
