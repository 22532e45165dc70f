#!/usr/bin/env bash
# Measures how long two `quillora serve` instances in two network namespaces
# take from start until both list each other as connected: first cold (found
# by DNS-SD only), then, in the same run, restarted as remembered devices
# (dialed directly). Prints each run and the medians.
# Usage: scripts/bench-discovery.sh [RUNS] [embedded|system]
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

# time_until_connected: starts Alpha and Beta (fixed ports, so that the
# remembered ones stay right); ELAPSED is the seconds until both list the other.
# Not run in a subshell: the instances' pids must reach NETNS_PIDS.
time_until_connected() {
  local ns=$1 start end tries=0
  rm -f "$E2E_DIR"/*.log
  start=$(date +%s.%N)
  e2e_serve "$ns-1" Alpha --port 47201
  e2e_serve "$ns-2" Beta --port 47202
  until both_connected; do
    tries=$((tries + 1))
    if [ "$tries" -gt 1500 ]; then echo "no connection within 30 s" >&2; return 1; fi
    sleep 0.01
  done
  end=$(date +%s.%N)
  ELAPSED=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
}

stop_both() {
  local pid
  for pid in "${NETNS_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${NETNS_PIDS[@]}"; do
    for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  NETNS_PIDS=()
}

median() {
  printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}

cold=()
remembered=()
for ((run = 1; run <= runs; run++)); do
  netns_create "qb$$-$run" 2 || { echo "could not create namespaces" >&2; exit 1; }
  time_until_connected "qb$$-$run" || exit 1
  first=$ELAPSED
  stop_both
  time_until_connected "qb$$-$run" || exit 1
  again=$ELAPSED
  printf 'run %d: cold discovery %.3f s, remembered device %.3f s\n' "$run" "$first" "$again"
  cold+=("$first")
  remembered+=("$again")
  netns_cleanup
  NETNS_CREATED=()
done
printf 'median of %d runs (%s): cold discovery %.3f s, remembered device %.3f s\n' "$runs" "$E2E_DNSSD" \
  "$(median "${cold[@]}")" "$(median "${remembered[@]}")"
