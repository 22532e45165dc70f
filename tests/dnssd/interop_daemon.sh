# Interop and system-backend checks; sourced by netns_discovery_test.sh after
# its embedded checks (uses its helpers, namespaces and running processes:
# beta advertised in N2; embedded browsers browse1 in N1, browse2 in N2).
#
# Namespace 3 gets a private dbus-daemon (its socket in $WORK) and a private
# avahi-daemon on that bus, restricted to eth0, with its runtime directory on
# a tmpfs of its own mount namespace: nothing touches the host's bus or
# daemon.

start_private_daemon() {
  chmod 711 "$WORK" # the unprivileged checks below must reach the bus socket
  netns_private_bus "$N3" "$WORK" || return 1
  BUS=$NETNS_BUS
  run_avahi_daemon
}

run_avahi_daemon() {
  netns_private_avahi "$N3" "$WORK" interop "$BUS"
  local started=$?
  AVAHI_PID=$NETNS_AVAHI_PID
  return $started
}

in_n3_bus() { ip netns exec "$N3" env DBUS_SYSTEM_BUS_ADDRESS="$BUS" "$@"; }

interop_tests() {
  if ! start_private_daemon; then
    fail "private avahi-daemon starts in a namespace" "$WORK/dbus.log" "$WORK/avahi.log"
    return
  fi
  pass "private avahi-daemon starts in a namespace"

  # avahi-browse (through the daemon) sees our embedded advertisement.
  local found=0 tries
  for ((tries = 0; tries < 5 && found == 0; tries++)); do
    in_n3_bus timeout 10 avahi-browse -r -p -t _quillora._tcp >"$WORK/avahi-browse.out" 2>&1
    grep -E "^=;eth0;IPv4;beta;_quillora\._tcp;local;[^;]*;${BETA_ADDR//./\\.};$BETA_PORT;" "$WORK/avahi-browse.out" \
      | grep -q '"peerName=Beta"' && found=1
  done
  if [ "$found" -eq 1 ]; then pass "avahi-browse -r sees our service with name, address, port and TXT"; else fail "avahi-browse sees our service" "$WORK/avahi-browse.out"; fi

  # Our embedded browser sees a service published by avahi-publish.
  netns_spawn "$N3" "$WORK/avahi-publish.log" env DBUS_SYSTEM_BUS_ADDRESS="$BUS" \
    timeout 240 avahi-publish -s viaavahi _quillora._tcp 7777 peerName=ViaAvahi deviceId=VVVV
  if wait_for 30 seen "$WORK/browse2.log" viaavahi --txt peerName=ViaAvahi --txt deviceId=VVVV --address 192.0.2.13 --port 7777; then
    pass "our browser sees a service from avahi-publish"
  else
    fail "our browser sees a service from avahi-publish" "$WORK/avahi-publish.log" "$WORK/browse2.log"
  fi

  # python-zeroconf both ways.
  if ip netns exec "$N1" /usr/bin/python3 -c 'import zeroconf' 2>/dev/null; then
    netns_spawn "$N1" "$WORK/zc-register.log" /usr/bin/python3 "$HERE/zeroconf_peer.py" register viazeroconf 7778 192.0.2.11 peerName=ViaZeroconf
    if wait_for 30 seen "$WORK/browse2.log" viazeroconf --txt peerName=ViaZeroconf --address 192.0.2.11 --port 7778; then
      pass "our browser sees a service from python-zeroconf"
    else
      fail "our browser sees a service from python-zeroconf" "$WORK/zc-register.log" "$WORK/browse2.log"
    fi
    found=0
    for ((tries = 0; tries < 5 && found == 0; tries++)); do
      ip netns exec "$N1" timeout 20 /usr/bin/python3 "$HERE/zeroconf_peer.py" lookup beta 192.0.2.11 >"$WORK/zc-lookup.out" 2>&1 \
        && /usr/bin/python3 - "$WORK/zc-lookup.out" "$BETA_PORT" "$BETA_ADDR" <<'PY' && found=1
import json, sys
r = json.loads(open(sys.argv[1]).read().strip().splitlines()[-1])
ok = r["port"] == int(sys.argv[2]) and sys.argv[3] in r["addresses"] and r["txt"].get("peerName") == "Beta" and r["txt"].get("deviceId") == "BBBB"
sys.exit(0 if ok else 1)
PY
    done
    if [ "$found" -eq 1 ]; then pass "python-zeroconf resolves our service with address, port and TXT"; else fail "python-zeroconf resolves our service" "$WORK/zc-lookup.out"; fi
  else
    echo "SKIP: python3-zeroconf not installed"
  fi

  system_backend_tests
}

system_backend_tests() {
  # Advertising through the daemon.
  netns_spawn "$N3" "$WORK/gamma.log" env DBUS_SYSTEM_BUS_ADDRESS="$BUS" \
    "$TOOL" advertise gamma --interface eth0 --mode system --txt peerName=Gamma --seconds 240
  LONG_RUNNING+=("$NETNS_LAST_PID:$WORK/gamma.log")
  local gamma_port=
  wait_for 30 listener "$WORK/gamma.log" ready && gamma_port=$($EXPECT listener "$WORK/gamma.log" ready)
  if [ -n "$gamma_port" ] && $EXPECT backend "$WORK/gamma.log" system >/dev/null \
    && wait_for 30 seen "$WORK/browse1.log" gamma --txt peerName=Gamma --address 192.0.2.13 --port "$gamma_port"; then
    pass "system backend advertises through avahi-daemon"
  else
    fail "system backend advertises through avahi-daemon" "$WORK/gamma.log" "$WORK/browse1.log"
  fi

  # Browsing through the daemon.
  netns_spawn "$N3" "$WORK/sysbrowse.log" env DBUS_SYSTEM_BUS_ADDRESS="$BUS" \
    "$TOOL" browse --interface eth0 --mode system --seconds 240
  LONG_RUNNING+=("$NETNS_LAST_PID:$WORK/sysbrowse.log")
  if wait_for 30 seen "$WORK/sysbrowse.log" beta --txt peerName=Beta --address "$BETA_ADDR" --port "$BETA_PORT" --scoped-ipv6; then
    pass "system backend browses through avahi-daemon"
  else
    fail "system backend browses through avahi-daemon" "$WORK/sysbrowse.log"
  fi

  # A name the daemon already advertises (gamma, above): reported, and
  # advertised again later under the same name, never renamed.
  netns_spawn "$N3" "$WORK/sysclash.log" env DBUS_SYSTEM_BUS_ADDRESS="$BUS" \
    "$TOOL" advertise gamma --interface eth0 --mode system --seconds 60
  local clash_ok=0 tries
  for ((tries = 0; tries < 150; tries++)); do
    if $EXPECT listener "$WORK/sysclash.log" waiting 2>/dev/null | grep -q "already in use"; then
      clash_ok=1
      break
    fi
    sleep 0.2
  done
  if [ "$clash_ok" -eq 1 ] && ! grep -Eq '"name":"gamma ?[#(]' "$WORK/sysbrowse.log"; then
    pass "system backend reports a name collision, never renamed"
  else
    fail "system backend reports a name collision, never renamed" "$WORK/sysclash.log"
  fi

  # auto: takes the daemon of its own namespace, refuses one of another.
  netns_spawn "$N3" "$WORK/auto-same.log" env DBUS_SYSTEM_BUS_ADDRESS="$BUS" \
    "$TOOL" browse --interface eth0 --mode auto --seconds 30
  netns_spawn "$N2" "$WORK/auto-other.log" env DBUS_SYSTEM_BUS_ADDRESS="$BUS" \
    "$TOOL" browse --interface eth0 --mode auto --seconds 30
  if wait_for 20 backend "$WORK/auto-same.log" system && wait_for 20 backend "$WORK/auto-other.log" embedded \
    && $EXPECT backend "$WORK/auto-other.log" embedded | grep -q "another network namespace" \
    && wait_for 30 seen "$WORK/auto-other.log" beta; then
    pass "auto uses the daemon of its own namespace and falls back to embedded for another one"
  else
    fail "auto picks the right backend" "$WORK/auto-same.log" "$WORK/auto-other.log"
  fi
  # The same without the rights to look at the daemon's process (a desktop
  # user): interface names and indexes match across these namespaces, so
  # only the daemon's address can tell.
  netns_spawn "$N3" "$WORK/auto-same-user.log" env DBUS_SYSTEM_BUS_ADDRESS="$BUS" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$TOOL" browse --interface eth0 --mode auto --seconds 30
  netns_spawn "$N2" "$WORK/auto-other-user.log" env DBUS_SYSTEM_BUS_ADDRESS="$BUS" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$TOOL" browse --interface eth0 --mode auto --seconds 30
  if wait_for 20 backend "$WORK/auto-same-user.log" system && wait_for 20 backend "$WORK/auto-other-user.log" embedded \
    && $EXPECT backend "$WORK/auto-other-user.log" embedded | grep -q "another network namespace"; then
    pass "auto tells the namespaces apart without rights on the daemon's process"
  else
    fail "auto tells the namespaces apart without rights on the daemon's process" "$WORK/auto-same-user.log" "$WORK/auto-other-user.log"
  fi

  # Daemon restart: the browser waits, then recovers and finds the service again.
  kill -TERM "$AVAHI_PID" 2>/dev/null
  wait "$AVAHI_PID" 2>/dev/null
  if wait_for 30 browser "$WORK/sysbrowse.log" waiting; then
    : >"$WORK/avahi.log"
    run_avahi_daemon
    local ready_after_wait=0 tries
    for ((tries = 0; tries < 100 && ready_after_wait == 0; tries++)); do
      awk '/"state":"waiting"/ {w = 1} w && /"state":"ready"/ {r = 1} END {exit !r}' "$WORK/sysbrowse.log" && ready_after_wait=1
      sleep 0.2
    done
    if [ "$ready_after_wait" -eq 1 ] && wait_for 20 seen "$WORK/sysbrowse.log" beta --port "$BETA_PORT"; then
      pass "system browser waits while the daemon is gone and recovers when it returns"
    else
      fail "system browser recovers after a daemon restart" "$WORK/sysbrowse.log" "$WORK/avahi.log"
    fi
  else
    fail "system browser waits while the daemon is gone" "$WORK/sysbrowse.log"
  fi
}
