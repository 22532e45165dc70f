#!/usr/bin/env bash
# Measures how long two `quillora serve` instances in two network namespaces
# take from start until both list each other as connected. Prints each run
# and the median. Usage: scripts/bench-discovery.sh [RUNS] [embedded|system]
# Needs root (it makes its own namespaces; no traffic leaves them).
set -u
cd "$(dirname "$0")/.."
runs=${1:-7}
E2E_DNSSD=${2:-embedded}
QUILLORA=${QUILLORA:-build/bin/quillora}
[ -x "$QUILLORA" ] || bash scripts/build.sh >/dev/null
source scripts/netns-lib.sh
source tests/e2e/e2e-lib.sh
netns_available || { echo "needs root and ip netns" >&2; exit 1; }
trap e2e_cleanup EXIT

both_connected() {
  e2e_peer_state "$E2E_DIR/Alpha.log" Beta connected && e2e_peer_state "$E2E_DIR/Beta.log" Alpha connected
}

times=()
for ((run = 1; run <= runs; run++)); do
  netns_create "qb$$-$run" 2 || { echo "could not create namespaces" >&2; exit 1; }
  rm -f "$E2E_DIR"/*.log
  start=$(date +%s.%N)
  e2e_serve "qb$$-$run-1" Alpha
  e2e_serve "qb$$-$run-2" Beta
  tries=0
  until both_connected; do
    tries=$((tries + 1))
    if [ "$tries" -gt 1500 ]; then echo "run $run: no connection within 30 s" >&2; exit 1; fi
    sleep 0.02
  done
  end=$(date +%s.%N)
  elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  printf 'run %d: %.3f s\n' "$run" "$elapsed"
  times+=("$elapsed")
  netns_cleanup
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
printf 'median of %d runs (%s): %.3f s\n' "$runs" "$E2E_DNSSD" "$median"
