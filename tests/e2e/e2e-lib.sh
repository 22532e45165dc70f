# Helpers for end-to-end tests that run `quillora serve` in network
# namespaces. Source after scripts/netns-lib.sh; set QUILLORA to the binary.

E2E_DIR=$(mktemp -d /tmp/quillora-e2e.XXXXXX)
E2E_FAILURES=0

e2e_cleanup() {
  netns_cleanup
  if [ "$E2E_FAILURES" -eq 0 ]; then rm -rf "$E2E_DIR"; else echo "logs kept in $E2E_DIR"; fi
}

# e2e_system_responder NS: with E2E_DNSSD=system, every namespace gets its own
# private system bus and avahi-daemon (once). Sets E2E_BUS to its address.
e2e_system_responder() {
  local ns=$1 dir="$E2E_DIR/responder-$1"
  E2E_BUS="unix:path=$dir/system_bus_socket"
  [ -d "$dir" ] && return 0
  mkdir -p "$dir"
  netns_private_bus "$ns" "$dir" && netns_private_avahi "$ns" "$dir" "$(echo "$ns" | tr -cd 'a-z0-9')" "$NETNS_BUS"
}

# e2e_serve NS NAME [ARGS...]: starts serve with its own home; log in
# $E2E_DIR/NAME.log, pid in E2E_LAST_PID.
e2e_serve() {
  local ns=$1 name=$2 bus=""
  shift 2
  local home="$E2E_DIR/home-$name-$ns"
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  if [ "${E2E_DNSSD:-embedded}" = system ]; then
    e2e_system_responder "$ns" || { echo "FAIL: no avahi-daemon in $ns"; return 1; }
    bus=$E2E_BUS
  fi
  netns_spawn "$ns" "$E2E_DIR/$name.log" env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
    ${bus:+DBUS_SYSTEM_BUS_ADDRESS="$bus"} \
    "$QUILLORA" serve --json --dnssd "${E2E_DNSSD:-embedded}" --interface eth0 --name "$name" "$@"
  E2E_LAST_PID=$NETNS_LAST_PID
}

# The newest "peers" event of a log.
e2e_last_peers() {
  grep '"event":"peers"' "$1" 2>/dev/null | tail -n 1
}

# e2e_wait SECONDS COMMAND...: polls (every 0.1 s, bounded) until COMMAND succeeds.
e2e_wait() {
  local limit=$1 tries=0
  shift
  while ! "$@"; do
    tries=$((tries + 1))
    [ "$tries" -le $((limit * 10)) ] || return 1
    sleep 0.1
  done
}

# e2e_peer_state LOG NAME STATE: the newest peers event lists NAME in STATE.
e2e_peer_state() {
  e2e_last_peers "$1" | grep -q "\"name\":\"$2\",\"state\":\"$3\""
}

e2e_check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAIL: $what"
    E2E_FAILURES=$((E2E_FAILURES + 1))
  fi
}

# --- Instances with their own runtime directory, for tests of `send`. ---
# A control socket lives in the runtime directory, and sockets on the file
# system are shared between network namespaces: each instance needs its own.

# e2e_home NS NAME: the home of instance NAME in NS (as e2e_serve makes it).
e2e_home() {
  echo "$E2E_DIR/home-$2-$1"
}

# e2e_instance_env NS NAME: env assignments of instance NAME in NS.
e2e_instance_env() {
  local home
  home=$(e2e_home "$1" "$2")
  mkdir -p "$home/runtime"
  chmod 700 "$home/runtime"
  echo "HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/runtime"
}

# e2e_serve_own NS NAME [ARGS...]: like e2e_serve, with its own runtime
# directory. The log ($E2E_DIR/NAME.log) is appended to, so a restarted
# instance keeps the earlier lines.
e2e_serve_own() {
  local ns=$1 name=$2
  shift 2
  # shellcheck disable=SC2046
  ip netns exec "$ns" env $(e2e_instance_env "$ns" "$name") \
    "$QUILLORA" serve --json --dnssd "${E2E_DNSSD:-embedded}" --interface eth0 --name "$name" "$@" \
    >>"$E2E_DIR/$name.log" 2>&1 &
  NETNS_LAST_PID=$!
  NETNS_PIDS+=("$NETNS_LAST_PID")
}

# e2e_serve_tty NS NAME INPUT_FIFO [ARGS...]: serve on a terminal (a pty
# made by script), reading what the test writes into INPUT_FIFO.
e2e_serve_tty() {
  local ns=$1 name=$2 fifo=$3
  shift 3
  local command
  command="env $(e2e_instance_env "$ns" "$name") $(printf '%q ' "$QUILLORA" serve --json \
    --dnssd "${E2E_DNSSD:-embedded}" --interface eth0 --name "$name" "$@")"
  ip netns exec "$ns" script -qfec "$command" "$E2E_DIR/$name.log" <"$fifo" >/dev/null 2>&1 &
  NETNS_LAST_PID=$!
  NETNS_PIDS+=("$NETNS_LAST_PID")
}

# e2e_quillora NS NAME ARGS...: runs quillora as instance NAME in NS in the
# foreground (bounded by timeout), its output in $E2E_DIR/out and
# $E2E_DIR/err; returns its exit code.
e2e_quillora() {
  local ns=$1 name=$2
  shift 2
  # shellcheck disable=SC2046
  timeout 120 ip netns exec "$ns" env $(e2e_instance_env "$ns" "$name") "$QUILLORA" "$@" \
    >"$E2E_DIR/out" 2>"$E2E_DIR/err"
}

# e2e_serve_pid NS: the pid of the (single) serve process in NS.
e2e_serve_pid() {
  local pid
  for pid in $(ip netns pids "$1"); do
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "^$QUILLORA serve"; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}

# e2e_event_count LOG PATTERN: how many lines of LOG match PATTERN (fixed string).
e2e_event_count() {
  grep -cF -- "$2" "$1" 2>/dev/null || true
}
