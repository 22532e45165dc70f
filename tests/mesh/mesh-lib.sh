# Helpers for many `quillora serve` instances on one bridge, all started at
# once. Source after scripts/netns-lib.sh and tests/e2e/e2e-lib.sh; set
# QUILLORA and E2E_DNSSD (embedded|system).
#   mesh_start PREFIX COUNT   namespaces PREFIX-1..COUNT, one instance NodeI in
#                             each (responders first with E2E_DNSSD=system);
#                             pids in MESH_PIDS, start time in MESH_STARTED,
#                             the avahi-daemons' pids in MESH_RESPONDER_PIDS
#   mesh_wait_full COUNT SECS waits (bounded) until every instance lists every
#                             other as connected at once; prints seconds
#                             since MESH_STARTED, returns 1 on timeout
#                             (MESH_TIMELINE=1: each device's times on stderr)
#   mesh_report COUNT         who lists whom, for a failed run
#   mesh_stop                 stops everything and deletes the namespaces

MESH_PIDS=()
MESH_RESPONDER_PIDS=()
MESH_STARTED=

mesh_name() {
  printf 'Node%02d' "$1"
}

mesh_start() {
  local prefix=$1 count=$2 i
  netns_create "$prefix" "$count" || { echo "could not create namespaces" >&2; return 1; }
  rm -f "$E2E_DIR"/Node*.log
  MESH_RESPONDER_PIDS=()
  if [ "${E2E_DNSSD:-embedded}" = system ]; then
    for ((i = 1; i <= count; i++)); do
      e2e_system_responder "$prefix-$i" || { echo "no avahi-daemon in $prefix-$i" >&2; return 1; }
      MESH_RESPONDER_PIDS+=("$NETNS_AVAHI_PID")
    done
  fi
  MESH_PIDS=()
  local names=()
  for ((i = 1; i <= count; i++)); do names[i]=$(mesh_name "$i"); done
  # Started as close together as the machine allows: the devices, busy
  # starting up, must not hold back the shell that starts the next ones
  # (at equal priority 32 starts took 3.7 s), so the shell runs at a higher
  # priority than the devices while it starts them.
  renice -n -10 -p $$ >/dev/null
  MESH_STARTED=$(date +%s.%N)
  for ((i = 1; i <= count; i++)); do
    NETNS_SPAWN_NICE=10 e2e_serve "$prefix-$i" "${names[i]}"
    MESH_PIDS+=("$E2E_LAST_PID")
  done
  renice -n 0 -p $$ >/dev/null
}

# mesh_connected_count LOG: how many peers the newest peers event lists connected.
mesh_connected_count() {
  e2e_last_peers "$1" | grep -o '"state":"connected"' | wc -l
}

# The watcher reads only what each log gained, at a higher priority than the
# devices: with many devices the watching would otherwise load the machine
# it measures, or lag behind it.
mesh_wait_full() {
  nice -n -10 python3 "$(dirname "${BASH_SOURCE[0]}")/mesh_watch.py" "$E2E_DIR" "$1" "$2" "$MESH_STARTED" ${MESH_TIMELINE:+--timeline}
}

mesh_report() {
  local count=$1 i j log
  for ((i = 1; i <= count; i++)); do
    log="$E2E_DIR/$(mesh_name "$i").log"
    local missing="" states
    states=$(e2e_last_peers "$log")
    for ((j = 1; j <= count; j++)); do
      [ "$i" -eq "$j" ] && continue
      local name
      name=$(mesh_name "$j")
      if ! grep -q "\"name\":\"$name\",\"state\":\"connected\"" <<<"$states"; then
        if grep -q "\"name\":\"$name\"" <<<"$states"; then
          missing+=" $name($(grep -o "\"name\":\"$name\",\"state\":\"[a-z]*\"" <<<"$states" | sed 's/.*state":"//;s/"//'))"
        else
          missing+=" $name(absent)"
        fi
      fi
    done
    echo "  $(mesh_name "$i"): connected to $(mesh_connected_count "$log")/$((count - 1))${missing:+; not:$missing}"
    grep -E '"event":"(error|service)"' "$log" | tail -n 3 | sed 's/^/    /'
  done
}

# mesh_cpu_ticks PID: user + system clock ticks the process used so far.
mesh_cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0
}

# mesh_rss_kib PID: resident set size in KiB.
mesh_rss_kib() {
  awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0
}

mesh_stop() {
  netns_cleanup
  MESH_PIDS=()
  MESH_RESPONDER_PIDS=()
  rm -rf "$E2E_DIR"/responder-* "$E2E_DIR"/home-*
}
