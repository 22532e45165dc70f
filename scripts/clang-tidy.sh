#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over every source file of src/,
# using the compile commands of a build tree (default build/, configured by
# scripts/build.sh if missing). Exits non-zero on any finding.
# Usage: scripts/clang-tidy.sh [BUILD_DIR] [FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
tidy=$(command -v clang-tidy || true)
[ -n "$tidy" ] || { bash scripts/install-deps.sh >/dev/null; tidy=$(command -v clang-tidy); }
[ -f "$build/compile_commands.json" ] || bash scripts/build.sh >/dev/null
# The database names GCC's -fcoroutines, which clang does not know (C++20
# turns coroutines on there); clang also needs GCC's include paths, which it
# finds itself. A filtered copy keeps the build tree untouched.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
python3 - "$build/compile_commands.json" "$db/compile_commands.json" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1]))
for e in entries:
    e["command"] = e["command"].replace(" -fcoroutines", "")
json.dump(entries, open(sys.argv[2], "w"))
PY
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'src/*.cpp')
fi
jobs=$(nproc)
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 4 "$tidy" -p "$db" --quiet 2>/dev/null > "$db/out.txt" || true
# clang-tidy reports each header finding once per file that includes it.
findings=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$db/out.txt" | sort -u || true)
if [ -n "$findings" ]; then
  echo "$findings"
  echo "clang-tidy: $(echo "$findings" | wc -l) finding(s)" >&2
  exit 1
fi
echo "clang-tidy: clean (${#files[@]} files)"
