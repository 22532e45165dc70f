#!/usr/bin/env bash
# Devices that find each other but cannot connect: with TCP to the listening
# port dropped in both namespaces (mDNS passes), each instance lists the
# other as not answering, with the reason, and raises the "visible but do
# not answer" hint within 30 s; once the rule goes, they connect within 10 s
# by themselves. Both listen on the default port, 47800, which is free there.
# Usage: unanswered_test.sh QUILLORA [embedded|system]. Exits 77 (skipped)
# where namespaces or nft cannot be used.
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
prefix="qu$$"
netns_create "$prefix" 2 || { echo "FAIL: could not create namespaces"; exit 1; }
ns_a="$prefix-1" ns_b="$prefix-2"

for ns in "$ns_a" "$ns_b"; do
  ip netns exec "$ns" nft -f - <<'RULES' || { echo "FAIL: could not add the drop rule"; exit 1; }
table inet quillora_test {
  chain input { type filter hook input priority 0; tcp dport 47800 drop; }
}
RULES
done

not_answering_in() {
  e2e_last_peers "$E2E_DIR/$1.log" | grep -q "\"name\":\"$2\",\"notAnswering\":true,\"notAnsweringReason\":\"[^\"]*47800"
}
connected_in() { e2e_peer_state "$E2E_DIR/$1.log" "$2" connected; }
hint_in() { grep -q '"hint":"networkIsolation"' "$E2E_DIR/$1.log"; }

start=$SECONDS
e2e_serve_own "$ns_a" Alpha
e2e_serve_own "$ns_b" Beta

echo "== both listen on the default port"
e2e_check "Alpha listens on 47800" e2e_wait 5 bash -c "ip netns exec $ns_a ss -ltn | grep -q ':47800 '"
e2e_check "Beta listens on 47800" e2e_wait 5 bash -c "ip netns exec $ns_b ss -ltn | grep -q ':47800 '"

echo "== found, but not answering, with the reason and the hint"
e2e_check "Alpha lists Beta as not answering" e2e_wait 30 not_answering_in Alpha Beta
e2e_check "Beta lists Alpha as not answering" e2e_wait 30 not_answering_in Beta Alpha
e2e_check "Alpha raises the hint" e2e_wait 5 hint_in Alpha
e2e_check "Beta raises the hint" e2e_wait 5 hint_in Beta
echo "   (after $((SECONDS - start)) s)"

echo "== the path opens: they connect by themselves"
for ns in "$ns_a" "$ns_b"; do ip netns exec "$ns" nft delete table inet quillora_test; done
opened=$SECONDS
e2e_check "Alpha lists Beta connected within 10 s" e2e_wait 10 connected_in Alpha Beta
e2e_check "Beta lists Alpha connected within 10 s" e2e_wait 10 connected_in Beta Alpha
echo "   (connected $((SECONDS - opened)) s after the rule went; $((SECONDS - start)) s in all)"

if [ "$E2E_FAILURES" -gt 0 ]; then
  echo "$E2E_FAILURES check(s) failed"
  for log in "$E2E_DIR"/*.log; do echo "--- $log"; tail -n 15 "$log" | cut -c1-400; done
  exit 1
fi
echo "all checks passed"
