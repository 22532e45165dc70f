# Helpers for end-to-end tests that run `quillora serve` in network
# namespaces. Source after scripts/netns-lib.sh; set QUILLORA to the binary.

E2E_DIR=$(mktemp -d /tmp/quillora-e2e.XXXXXX)
E2E_FAILURES=0

e2e_cleanup() {
  netns_cleanup
  if [ "$E2E_FAILURES" -eq 0 ]; then rm -rf "$E2E_DIR"; else echo "logs kept in $E2E_DIR"; fi
}

# e2e_serve NS NAME [ARGS...]: starts serve with its own home; log in $E2E_DIR/NAME.log
e2e_serve() {
  local ns=$1 name=$2
  shift 2
  local home="$E2E_DIR/home-$name-$ns"
  mkdir -p "$home"
  netns_spawn "$ns" "$E2E_DIR/$name.log" env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    "$QUILLORA" serve --json --dnssd "${E2E_DNSSD:-embedded}" --interface eth0 --name "$name" "$@"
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
