#!/usr/bin/env bash
# Reaching a device when multicast DNS is blocked: with UDP 5353 dropped in
# one network namespace the two instances do not find each other;
# `quillora connect` by address joins them and a file moves; after both
# restart, the remembered device reconnects with mDNS still blocked; bad
# addresses fail with one line and exit 1; `doctor` names the blocked port
# there and passes in the clean namespace.
# Usage: reach_test.sh QUILLORA [embedded|system]. Exits 77 (skipped) where
# namespaces or nft cannot be used.
set -u
here=$(cd "$(dirname "$0")" && pwd)
QUILLORA=$(realpath "$1")
E2E_DNSSD=${2:-embedded}
source "$here/../../scripts/netns-lib.sh"
source "$here/e2e-lib.sh"

if ! netns_available; then
  echo "SKIP: needs root and ip netns"
  exit 77
fi
if ! command -v nft >/dev/null; then
  echo "SKIP: needs nft (nftables)"
  exit 77
fi
trap 'e2e_cleanup' EXIT
prefix="qr$$"
netns_create "$prefix" 2 || { echo "FAIL: could not create namespaces"; exit 1; }
ns_a="$prefix-1" ns_b="$prefix-2"
port_a=47101 port_b=47102

# mDNS dropped both ways in A's namespace only.
ip netns exec "$ns_a" nft -f - <<'RULES' || { echo "FAIL: could not add the drop rule"; exit 1; }
table inet quillora_test {
  chain input { type filter hook input priority 0; udp dport 5353 drop; }
  chain output { type filter hook output priority 0; udp dport 5353 drop; }
}
RULES

stop_serve() {
  local pid
  pid=$(e2e_serve_pid "$1") || return 0
  kill -TERM "$pid"
  e2e_wait 5 bash -c "! kill -0 $pid 2>/dev/null" || kill -KILL "$pid"
}
connected_in() { e2e_peer_state "$E2E_DIR/$1.log" "$2" connected; }
# e2e_quillora's exit code, then standard error as one line
run() {
  e2e_quillora "$@"
  status=$?
}

e2e_serve_own "$ns_a" Alpha --port "$port_a"
e2e_serve_own "$ns_b" Beta --port "$port_b" --auto-accept=any

echo "== with mDNS dropped, neither finds the other"
sleep 4
e2e_check "Alpha does not list Beta" bash -c "! grep -q '\"name\":\"Beta\"' '$E2E_DIR/Alpha.log'"
e2e_check "Beta does not list Alpha" bash -c "! grep -q '\"name\":\"Alpha\"' '$E2E_DIR/Beta.log'"

echo "== bad addresses"
run "$ns_a" Alpha connect "[fe80::1"
e2e_check "unclosed bracket: exit 2 (got $status)" test "$status" -eq 2
run "$ns_a" Alpha connect nosuchhost.invalid:$port_b
e2e_check "unresolvable: exit 1 (got $status)" test "$status" -eq 1
e2e_check "unresolvable: one line naming the host" bash -c \
  "[ \$(wc -l <'$E2E_DIR/err') -eq 1 ] && grep -q 'nosuchhost.invalid' '$E2E_DIR/err'"
run "$ns_a" Alpha connect 192.0.2.12:1
e2e_check "refused: exit 1 (got $status)" test "$status" -eq 1
e2e_check "refused: one line" bash -c "[ \$(wc -l <'$E2E_DIR/err') -eq 1 ] && grep -qi 'refused' '$E2E_DIR/err'"
# A listener that never speaks is no Quillora device.
ip netns exec "$ns_b" timeout 30 socat TCP-LISTEN:47103,reuseaddr,fork SYSTEM:'sleep 20' &
NETNS_PIDS+=("$!")
e2e_wait 5 bash -c "ip netns exec $ns_b ss -ltn | grep -q ':47103 '"
run "$ns_a" Alpha connect 192.0.2.12:47103
e2e_check "silent listener: exit 1 (got $status)" test "$status" -eq 1
e2e_check "silent listener: says it is no Quillora device" grep -qi 'hello' "$E2E_DIR/err"
run "$ns_a" Alpha connect 192.0.2.99:$port_b
e2e_check "no such host on the link: exit 1 (got $status)" test "$status" -eq 1
e2e_check "no such host: one line" test "$(wc -l <"$E2E_DIR/err")" -eq 1

echo "== connect by address through the running instance"
run "$ns_a" Alpha connect 192.0.2.12:$port_b
e2e_check "connect exits 0 (got $status: $(head -c 300 "$E2E_DIR/err"))" test "$status" -eq 0
e2e_check "connect names Beta" grep -q 'Connected to Beta' "$E2E_DIR/out"
e2e_check "Alpha lists Beta connected" e2e_wait 5 connected_in Alpha Beta
e2e_check "Beta lists Alpha connected" e2e_wait 5 connected_in Beta Alpha
head -c 200000 /dev/urandom >"$E2E_DIR/by-address.bin"
run "$ns_a" Alpha send --to Beta "$E2E_DIR/by-address.bin"
e2e_check "send exits 0 (got $status: $(head -c 300 "$E2E_DIR/err"))" test "$status" -eq 0
e2e_check "file arrives intact" e2e_wait 10 cmp -s "$E2E_DIR/by-address.bin" \
  "$(e2e_home "$ns_b" Beta)/Downloads/Quillora/by-address.bin"
run "$ns_a" Alpha devices --json
e2e_check "Alpha remembers Beta with its port" grep -q "\"name\":\"Beta\".*\"port\":$port_b" "$E2E_DIR/out"
run "$ns_b" Beta devices --json
e2e_check "Beta remembers Alpha at its address" grep -q '"addresses":\["192.0.2.11"' "$E2E_DIR/out"

echo "== after restarting both, the remembered device reconnects"
stop_serve "$ns_a"
stop_serve "$ns_b"
: >"$E2E_DIR/Alpha.log"
: >"$E2E_DIR/Beta.log"
e2e_serve_own "$ns_b" Beta --port "$port_b" --auto-accept=any
e2e_serve_own "$ns_a" Alpha --port "$port_a"
e2e_check "Alpha lists Beta connected again" e2e_wait 10 connected_in Alpha Beta
e2e_check "Beta lists Alpha connected again" e2e_wait 10 connected_in Beta Alpha

echo "== devices --forget"
beta_id=$(e2e_quillora "$ns_a" Alpha devices --json; python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["devices"][0]["id"])' "$E2E_DIR/out")
run "$ns_a" Alpha devices --forget "$beta_id"
e2e_check "forget exits 0 (got $status)" test "$status" -eq 0
run "$ns_a" Alpha devices --json
e2e_check "Beta is forgotten" bash -c "! grep -q '\"name\":\"Beta\"' '$E2E_DIR/out'"
run "$ns_a" Alpha devices --forget "$beta_id"
e2e_check "forgetting twice: exit 1 (got $status)" test "$status" -eq 1

echo "== doctor"
run "$ns_a" Alpha doctor
e2e_check "doctor finds a problem where mDNS is dropped: exit 1 (got $status)" test "$status" -eq 1
e2e_check "doctor names UDP 5353" grep -q '5353' "$E2E_DIR/out"
run "$ns_b" Beta doctor --json
e2e_check "doctor passes in the clean namespace: exit 0 (got $status: $(head -c 600 "$E2E_DIR/out"))" test "$status" -eq 0

if [ "$E2E_FAILURES" -gt 0 ]; then
  echo "$E2E_FAILURES check(s) failed"
  for log in "$E2E_DIR"/*.log "$E2E_DIR/err"; do echo "--- $log"; tail -n 15 "$log" | cut -c1-400; done
  exit 1
fi
echo "all checks passed"
