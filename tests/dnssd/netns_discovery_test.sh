#!/usr/bin/env bash
# Discovery between network namespaces with the embedded mDNS stack, plus
# interop with avahi-daemon/avahi-utils and python3-zeroconf, and the system
# backend against a private avahi-daemon on a private system bus.
# Usage: netns_discovery_test.sh PATH/TO/dnssd_tool
# Exit 77 (skipped) when not root or network namespaces are unavailable.
set -uo pipefail

TOOL=$1
HERE=$(cd "$(dirname "$0")" && pwd)
EXPECT="/usr/bin/python3 $HERE/dnssd_expect.py"
# shellcheck source=../../scripts/netns-lib.sh
source "$HERE/../../scripts/netns-lib.sh"

if ! netns_available; then
  echo "SKIP: needs root and 'ip netns'"
  exit 77
fi

WORK=$(mktemp -d /tmp/quillora-dnssd.XXXXXX)
PREFIX="qdn$$"
cleanup() {
  netns_cleanup
  if [ -n "${QUILLORA_KEEP_TEST_LOGS:-}" ]; then echo "logs kept in $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

PASSED=0
FAILED=0
LONG_RUNNING=()
pass() { echo "PASS: $1"; PASSED=$((PASSED + 1)); }
fail() {
  echo "FAIL: $1"
  FAILED=$((FAILED + 1))
  shift
  for log in "$@"; do echo "--- $log"; cut -c1-1000 "$log" | tail -n 4; done
}

# Polls a dnssd_expect.py check every 0.2 s for at most $1 seconds.
wait_for() {
  local seconds=$1 tries
  shift
  for ((tries = 0; tries < seconds * 5; tries++)); do
    $EXPECT "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

# advertise NS NAME LOG [extra args...]; sets PID and PORT (empty when not ready)
advertise() {
  local ns=$1 name=$2 log=$3
  shift 3
  netns_spawn "$ns" "$log" "$TOOL" advertise "$name" --interface eth0 --seconds 240 "$@"
  PID=$NETNS_LAST_PID
  LONG_RUNNING+=("$PID:$log")
  PORT=
  if wait_for 30 listener "$log" ready; then
    PORT=$($EXPECT listener "$log" ready)
  fi
}

browse() {
  local ns=$1 log=$2
  shift 2
  netns_spawn "$ns" "$log" "$TOOL" browse --interface eth0 --json --seconds 240 "$@"
  PID=$NETNS_LAST_PID
  LONG_RUNNING+=("$PID:$log")
}

# Stops every advertiser and browser that still runs; each must withdraw and
# exit cleanly (no crash on teardown, no sanitizer report).
check_clean_exits() {
  local entry pid log rc bad=0
  for entry in "${LONG_RUNNING[@]}"; do
    pid=${entry%%:*} log=${entry#*:}
    kill -0 "$pid" 2>/dev/null || continue
    kill -TERM "$pid"
    wait "$pid"
    rc=$?
    if [ "$rc" -ne 0 ] || grep -Eq "Sanitizer|runtime error:" "$log"; then
      fail "clean exit of $(basename "$log" .log) (rc $rc)" "$log"
      bad=1
    fi
  done
  [ "$bad" -eq 0 ] && pass "every advertiser and browser exits cleanly"
}

netns_create "$PREFIX" 3 || { echo "FAIL: could not create namespaces"; exit 1; }
N1="$PREFIX-1" N2="$PREFIX-2" N3="$PREFIX-3"

# --- embedded stack between namespaces -------------------------------------
advertise "$N1" alpha "$WORK/alpha.log" --mode embedded --txt peerName=Alpha --txt deviceId=AAAA
ALPHA_PID=$PID ALPHA_PORT=$PORT
advertise "$N2" beta "$WORK/beta.log" --mode embedded --txt peerName=Beta --txt deviceId=BBBB
BETA_PORT=$PORT
if [ -n "$ALPHA_PORT" ] && [ -n "$BETA_PORT" ]; then pass "advertisers ready"; else fail "advertisers ready" "$WORK/alpha.log" "$WORK/beta.log"; fi

browse "$N1" "$WORK/browse1.log" --mode embedded
browse "$N2" "$WORK/browse2.log" --mode embedded --connect alpha
if wait_for 30 seen "$WORK/browse1.log" beta --txt peerName=Beta --txt deviceId=BBBB --address 192.0.2.12 --port "$BETA_PORT" --scoped-ipv6 \
  && wait_for 30 seen "$WORK/browse2.log" alpha --txt peerName=Alpha --txt deviceId=AAAA --address 192.0.2.11 --port "$ALPHA_PORT" --scoped-ipv6; then
  pass "advertisers in two namespaces see each other with name, TXT, address and port"
else
  fail "advertisers in two namespaces see each other" "$WORK/browse1.log" "$WORK/browse2.log"
fi
if wait_for 20 connected "$WORK/browse2.log" alpha "quillora-test alpha"; then
  pass "browse result leads to the advertiser's TCP listener"
else
  fail "browse result leads to the advertiser's TCP listener" "$WORK/browse2.log" "$WORK/alpha.log"
fi

# A second embedded stack in the same namespace: both must stay visible.
browse "$N3" "$WORK/browse3.log" --mode embedded
advertise "$N1" alpha-two "$WORK/alpha-two.log" --mode embedded --txt peerName=AlphaTwo
ALPHA2_PID=$PID ALPHA2_PORT=$PORT
if [ -n "$ALPHA2_PORT" ] && wait_for 30 seen "$WORK/browse3.log" alpha-two --address 192.0.2.11 --port "$ALPHA2_PORT" \
  && wait_for 5 seen "$WORK/browse3.log" alpha --address 192.0.2.11 --port "$ALPHA_PORT"; then
  pass "two advertisers in one namespace are both visible"
else
  fail "two advertisers in one namespace are both visible" "$WORK/alpha-two.log" "$WORK/browse3.log"
fi

kill -TERM "$ALPHA2_PID" 2>/dev/null
if wait_for 30 absent "$WORK/browse3.log" alpha-two && $EXPECT seen "$WORK/browse3.log" alpha >/dev/null; then
  pass "a stopped advertiser disappears, the other stays"
else
  fail "a stopped advertiser disappears" "$WORK/browse3.log"
fi

# The address of a restricted interface changes (say, a new DHCP lease):
# advertised anew, and the TCP server listens on the new address, same port.
# (Deleted first: deleting a primary IPv4 address also drops its secondaries.)
ip -n "$N2" addr del 192.0.2.12/24 dev eth0
ip -n "$N2" addr add 192.0.2.112/24 dev eth0
BETA_ADDR=192.0.2.112
browse "$N3" "$WORK/browse-moved.log" --mode embedded --connect beta
# A browser that resolved beta before learns the new address when it
# resolves the service again: within 40 s +/- 10 s.
if wait_for 60 seen "$WORK/browse1.log" beta --address "$BETA_ADDR" --port "$BETA_PORT" \
  && wait_for 30 connected "$WORK/browse-moved.log" beta "quillora-test beta" \
  && grep -q "\"address\":\"$BETA_ADDR\"" "$WORK/browse-moved.log"; then
  pass "a changed interface address is advertised and listened on, same port"
else
  fail "a changed interface address is advertised and listened on, same port" "$WORK/beta.log" "$WORK/browse1.log" "$WORK/browse-moved.log"
fi

# Same name from another namespace: reported, and advertised again later
# under the same name, never a renamed service. The established one normally
# wins; on a heavily loaded host it may answer the newcomer's probes too late
# and lose the tie-break instead (mDNS rules), so either side may be the one
# that waits. Later checks use beta, not alpha.
netns_spawn "$N2" "$WORK/clash.log" "$TOOL" advertise alpha --interface eth0 --mode embedded --seconds 60
clash_reported() {
  local log
  for log in "$WORK/clash.log" "$WORK/alpha.log"; do
    $EXPECT listener "$log" waiting 2>/dev/null | grep -q "already in use" && return 0
  done
  return 1
}
CLASH_OK=0
for ((tries = 0; tries < 150; tries++)); do
  clash_reported && { CLASH_OK=1; break; }
  sleep 0.2
done
if [ "$CLASH_OK" -eq 1 ] && wait_for 20 seen "$WORK/browse3.log" alpha \
  && ! grep -Eq '"name":"alpha ?[#(]' "$WORK/browse3.log"; then
  pass "name collision is reported, never renamed"
else
  fail "name collision is reported, never renamed" "$WORK/clash.log" "$WORK/alpha.log" "$WORK/browse3.log"
fi

# A name that is not a DNS label: clear error, nothing advertised.
netns_spawn "$N2" "$WORK/long.log" "$TOOL" advertise "$(printf 'x%.0s' {1..64})" --interface eth0 --mode embedded --seconds 30
if wait_for 20 listener "$WORK/long.log" failed && $EXPECT listener "$WORK/long.log" failed | grep -q "63 bytes"; then
  pass "instance name over 63 bytes is refused"
else
  fail "instance name over 63 bytes is refused" "$WORK/long.log"
fi

netns_spawn "$N2" "$WORK/noif.log" "$TOOL" browse --interface nosuchif0 --mode embedded --seconds 30
if wait_for 20 browser "$WORK/noif.log" failed && grep -q 'nosuchif0' "$WORK/noif.log"; then
  pass "unknown interface gives a clear browser failure"
else
  fail "unknown interface gives a clear browser failure" "$WORK/noif.log"
fi

# --- a private avahi-daemon on a private system bus in namespace 3 ---------
if command -v avahi-daemon >/dev/null && command -v dbus-daemon >/dev/null; then
  # shellcheck source=interop_daemon.sh
  source "$HERE/interop_daemon.sh"
  interop_tests
else
  echo "SKIP: avahi-daemon or dbus-daemon not installed; interop and system backend not tested"
fi

check_clean_exits
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
