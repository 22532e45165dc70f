#!/usr/bin/env bash
# The system avahi-daemon stops answering while an instance needs it: its
# interface gains an address, so the instance advertises anew, and another
# device appears meanwhile. The instance must keep answering on its control
# socket all along, and once the daemon answers again every pair connects.
# Usage: daemon_stall_test.sh QUILLORA
# Exits 77 (skipped) where namespaces cannot be made.
set -u
here=$(cd "$(dirname "$0")" && pwd)
QUILLORA=$1
E2E_DNSSD=system
source "$here/../../scripts/netns-lib.sh"
source "$here/../e2e/e2e-lib.sh"
source "$here/mesh-lib.sh"

if ! netns_available; then
  echo "SKIP: needs root and ip netns"
  exit 77
fi
frozen=
trap '[ -n "$frozen" ] && kill -CONT "$frozen"; e2e_cleanup' EXIT

prefix="qst$$"
# A stalled event loop answers after the daemon's D-Bus timeout (25 s) at the
# earliest; a working one within milliseconds (plus starting the client).
answer_limit_ms=1500

# answer_ms NS NAME: how long `quillora devices` takes against the running
# instance NAME; 99999 when it gives no list within 5 s.
answer_ms() {
  local start end
  start=$(date +%s%N)
  # shellcheck disable=SC2046
  if timeout 5 ip netns exec "$1" env $(e2e_instance_env "$1" "$2") "$QUILLORA" devices --json >"$E2E_DIR/out" 2>&1 \
    && grep -q '"event":"devices"' "$E2E_DIR/out"; then
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
  else
    echo 99999
  fi
}

# stall_serve NS NAME: serve with its own control socket, on NS's daemon.
stall_serve() {
  local ns=$1 name=$2
  # shellcheck disable=SC2046
  ip netns exec "$ns" env $(e2e_instance_env "$ns" "$name") \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$E2E_DIR/responder-$ns/system_bus_socket" \
    "$QUILLORA" serve --json --dnssd system --interface eth0 --name "$name" >>"$E2E_DIR/$name.log" 2>&1 &
  NETNS_PIDS+=("$!")
}

netns_create "$prefix" 4 || { echo "FAIL: could not create namespaces"; exit 1; }
for i in 1 2 3 4; do
  e2e_system_responder "$prefix-$i" || { echo "FAIL: no avahi-daemon in $prefix-$i"; E2E_FAILURES=1; exit 1; }
  pids[$i]=$NETNS_AVAHI_PID
done
MESH_STARTED=$(date +%s.%N)
for i in 1 2 3; do stall_serve "$prefix-$i" "$(mesh_name "$i")"; done
e2e_check "three devices connect" mesh_wait_full 3 20
e2e_check "the control socket answers" test "$(answer_ms "$prefix-1" Node01)" -lt "$answer_limit_ms"

frozen=${pids[1]}
kill -STOP "$frozen"
ip -n "$prefix-1" addr add 192.0.2.201/24 dev eth0
stall_serve "$prefix-4" Node04
# A stalled event loop makes every probe slow for as long as it waits on the
# daemon; a single slow probe is the machine, not the instance (it has been
# seen to take longer than the probe's own 5 s timeout), so the check is on
# the second slowest answer.
answers=()
for ((probe = 0; probe < 6; probe++)); do
  sleep 0.5
  answers+=("$(answer_ms "$prefix-1" Node01)")
done
echo "answers while the daemon was stopped (ms): ${answers[*]}"
second_slowest=$(printf '%s\n' "${answers[@]}" | sort -n | tail -n 2 | head -n 1)
e2e_check "the control socket answers while the daemon is stopped" test "$second_slowest" -lt "$answer_limit_ms"
kill -CONT "$frozen"
frozen=

MESH_STARTED=$(date +%s.%N)
e2e_check "all four devices connect once the daemon answers again" mesh_wait_full 4 30
e2e_check "the advertisement is established again" \
  e2e_wait 10 sh -c "grep '\"event\":\"service\"' '$E2E_DIR/Node01.log' | tail -n 1 | grep -q '\"state\":\"ready\"'"
[ "$E2E_FAILURES" -eq 0 ] || mesh_report 4

if [ "$E2E_FAILURES" -gt 0 ]; then
  echo "$E2E_FAILURES check(s) failed"
  exit 1
fi
echo "all checks passed"
