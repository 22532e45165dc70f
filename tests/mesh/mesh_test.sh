#!/usr/bin/env bash
# Eight `quillora serve` instances on one bridge, started together, must all
# connect to each other (every pair "connected" on both sides) within 10 s.
# Several rounds in a row, since a lost advertisement shows only sometimes.
# Usage: mesh_test.sh QUILLORA [embedded|system] [ROUNDS]
# Exits 77 (skipped) where namespaces cannot be made.
set -u
here=$(cd "$(dirname "$0")" && pwd)
QUILLORA=$1
E2E_DNSSD=${2:-embedded}
rounds=${3:-3}
count=8
source "$here/../../scripts/netns-lib.sh"
source "$here/../e2e/e2e-lib.sh"
source "$here/mesh-lib.sh"

if ! netns_available; then
  echo "SKIP: needs root and ip netns"
  exit 77
fi
trap e2e_cleanup EXIT

for ((round = 1; round <= rounds; round++)); do
  echo "== round $round: $count devices ($E2E_DNSSD)"
  mesh_start "qm$$-$round" "$count" || { echo "FAIL: could not start the devices"; E2E_FAILURES=1; exit 1; }
  if took=$(mesh_wait_full "$count" 10); then
    echo "ok: full mesh after $took s"
  else
    echo "FAIL: no full mesh within 10 s"
    mesh_report "$count"
    E2E_FAILURES=$((E2E_FAILURES + 1))
    mkdir -p "$E2E_DIR/round-$round" && cp "$E2E_DIR"/Node*.log "$E2E_DIR/round-$round/"
  fi
  mesh_stop
done

if [ "$E2E_FAILURES" -gt 0 ]; then
  echo "$E2E_FAILURES round(s) failed"
  exit 1
fi
echo "all rounds passed"
