#!/usr/bin/env bash
# Discovery and handshake between `quillora serve` instances in network
# namespaces joined by a bridge. Usage: serve_discovery_test.sh QUILLORA [embedded|system]
# Exits 77 (skipped) where namespaces cannot be made.
set -u
here=$(cd "$(dirname "$0")" && pwd)
QUILLORA=$1
E2E_DNSSD=${2:-embedded}
source "$here/../../scripts/netns-lib.sh"
source "$here/e2e-lib.sh"

if ! netns_available; then
  echo "SKIP: needs root and ip netns"
  exit 77
fi
trap e2e_cleanup EXIT
prefix="qe$$"

echo "== two hosts connect; only the first name opens the connection"
netns_create "$prefix" 4 || { echo "FAIL: could not create namespaces"; exit 1; }
e2e_serve "$prefix-1" Alpha
alpha_pid=$E2E_LAST_PID
e2e_serve "$prefix-2" Beta
e2e_check "Alpha lists Beta connected" e2e_wait 10 e2e_peer_state "$E2E_DIR/Alpha.log" Beta connected
e2e_check "Beta lists Alpha connected" e2e_wait 10 e2e_peer_state "$E2E_DIR/Beta.log" Alpha connected
e2e_check "Alpha opened the connection" grep -q '"name":"Beta","state":"connecting"' "$E2E_DIR/Alpha.log"
e2e_check "Beta never connected itself" bash -c "! grep -q '\"state\":\"connecting\"' '$E2E_DIR/Beta.log'"
e2e_check "Beta counts one device" e2e_wait 5 grep -q '"event":"status","message":"Connected to 1' "$E2E_DIR/Beta.log"

echo "== a third host joins: full mesh"
e2e_serve "$prefix-3" Gamma
gamma_pid=$E2E_LAST_PID
for name in Alpha Beta Gamma; do
  for other in Alpha Beta Gamma; do
    [ "$name" = "$other" ] && continue
    e2e_check "$name lists $other connected" e2e_wait 10 e2e_peer_state "$E2E_DIR/$name.log" "$other" connected
  done
done

echo "== a killed peer goes back to discovered"
kill -KILL "$gamma_pid"
for name in Alpha Beta; do
  e2e_check "$name lists Gamma discovered" e2e_wait 10 e2e_peer_state "$E2E_DIR/$name.log" Gamma discovered
done

echo "== equal names get suffixes"
e2e_serve "$prefix-4" Beta
e2e_check "Alpha tells the two Betas apart" e2e_wait 10 bash -c \
  "grep '\"event\":\"peers\"' '$E2E_DIR/Alpha.log' | tail -n 1 | grep -Eq '\"name\":\"Beta-[0-9A-F]{4}\".*\"name\":\"Beta-[0-9A-F]{4}\"'"

echo "== stop on SIGTERM"
kill -TERM "$alpha_pid"
e2e_check "Alpha exits cleanly" e2e_wait 5 bash -c "! kill -0 $alpha_pid 2>/dev/null"

if [ "$E2E_FAILURES" -gt 0 ]; then
  echo "$E2E_FAILURES check(s) failed"
  for log in "$E2E_DIR"/*.log; do echo "--- $log"; tail -n 20 "$log"; done
  exit 1
fi
echo "all checks passed"
