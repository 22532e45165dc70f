#!/usr/bin/env bash
# Checks that includes follow the layers: a folder of src/ includes only from
# itself and the folders below it, and every include of the project's own
# headers names its folder ("engine/TransferManager.h").
#
#   strings < security < protocol < session < engine < control < cli, ui   (cli and ui are siblings)
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    strings) echo 0 ;; security) echo 1 ;; protocol) echo 2 ;; session) echo 3 ;; engine) echo 4 ;;
    control) echo 5 ;; cli | ui) echo 6 ;;
    *) echo -1 ;;
  esac
}

status=0
while IFS= read -r file; do
  layer=${file#src/}
  layer=${layer%%/*}
  own=$(rank "$layer")
  if [ "$own" -lt 0 ]; then
    echo "$file: folder '$layer' is not a known layer"
    status=1
    continue
  fi
  while IFS= read -r target; do
    case "$target" in
      *.moc | moc_*) continue ;;
    esac
    if [[ "$target" != */* ]]; then
      echo "$file: include \"$target\" does not name its folder"
      status=1
      continue
    fi
    to=${target%%/*}
    theirs=$(rank "$to")
    if [ "$theirs" -lt 0 ]; then
      echo "$file: include \"$target\" is outside the layers"
      status=1
    elif [ "$to" != "$layer" ] && [ "$theirs" -ge "$own" ]; then
      echo "$file: $layer may not include from $to (\"$target\")"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src -name '*.h' -o -name '*.cpp' | sort)

[ "$status" -eq 0 ] && echo "layers: every include follows the layers"
exit "$status"
