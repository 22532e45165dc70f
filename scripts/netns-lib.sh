# Network namespaces for discovery tests. Source it, then:
#   netns_create PREFIX COUNT   namespaces PREFIX-1..PREFIX-COUNT, each with
#                               lo and eth0 (192.0.2.<10+i>/24, IPv6 link-local),
#                               all eth0 joined by a bridge inside PREFIX-hub
#   netns_spawn NS LOG CMD...   run CMD inside NS in the background, output to LOG;
#                               its pid is in NETNS_LAST_PID
#   netns_cleanup               stop everything started in the namespaces, delete them
# Nothing is created in the caller's namespace, so no test traffic can reach
# the machine's real interfaces. Call netns_cleanup from an EXIT trap.

NETNS_CREATED=()
NETNS_PIDS=()
NETNS_LAST_PID=

netns_available() {
  [ "$(id -u)" -eq 0 ] || return 1
  command -v ip >/dev/null 2>&1 || return 1
  local probe="qprobe-$$"
  ip netns add "$probe" 2>/dev/null || return 1
  ip netns del "$probe"
}

netns_create() {
  local prefix=$1 count=$2 hub="$1-hub" i ns
  ip netns add "$hub" || return 1
  NETNS_CREATED+=("$hub")
  ip -n "$hub" link set lo up
  # No multicast snooping: mDNS must reach every port without an MLD querier.
  ip -n "$hub" link add br0 type bridge mcast_snooping 0
  ip -n "$hub" link set br0 up
  for ((i = 1; i <= count; i++)); do
    ns="$prefix-$i"
    ip netns add "$ns" || return 1
    NETNS_CREATED+=("$ns")
    ip -n "$ns" link set lo up
    # Skip duplicate address detection so link-local IPv6 is usable at once.
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.default.accept_dad=0 net.ipv6.conf.all.accept_dad=0
    ip link add eth0 netns "$ns" type veth peer name "port$i" netns "$hub" || return 1
    ip -n "$hub" link set "port$i" master br0 up
    ip -n "$ns" addr add "192.0.2.$((10 + i))/24" dev eth0
    ip -n "$ns" link set eth0 up
  done
  # Wait (bounded) until every eth0 has its link-local IPv6 address.
  for ((i = 1; i <= count; i++)); do
    local tries=0
    until ip -n "$prefix-$i" -6 addr show dev eth0 scope link | grep -q 'inet6 fe80'; do
      tries=$((tries + 1))
      [ "$tries" -le 50 ] || return 1
      sleep 0.1
    done
  done
}

netns_spawn() {
  local ns=$1 log=$2
  shift 2
  ip netns exec "$ns" "$@" >"$log" 2>&1 &
  NETNS_LAST_PID=$!
  NETNS_PIDS+=("$NETNS_LAST_PID")
}

netns_cleanup() {
  local pid ns tries
  for pid in "${NETNS_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for ((tries = 0; tries < 30; tries++)); do
    local alive=0
    for pid in "${NETNS_PIDS[@]}"; do
      kill -0 "$pid" 2>/dev/null && alive=1
    done
    [ "$alive" -eq 0 ] && break
    sleep 0.1
  done
  # Whatever still runs inside our namespaces (also daemons that forked) is ours.
  for ns in "${NETNS_CREATED[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null || true
    done
  done
  for pid in "${NETNS_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  for ns in "${NETNS_CREATED[@]}"; do
    ip netns del "$ns" 2>/dev/null || true
  done
  NETNS_CREATED=()
  NETNS_PIDS=()
}
