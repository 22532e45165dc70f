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
  ip netns exec "$ns" ${NETNS_SPAWN_NICE:+nice -n "$NETNS_SPAWN_NICE"} "$@" >"$log" 2>&1 &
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

# netns_private_bus NS DIR: a private system D-Bus inside NS, its socket in
# DIR (log DIR/dbus.log). Sets NETNS_BUS to its address. The host's bus is
# never used, so nothing we start can reach the host's avahi-daemon.
netns_private_bus() {
  local ns=$1 dir=$2 tries
  NETNS_BUS="unix:path=$dir/system_bus_socket"
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$NETNS_BUS</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  netns_spawn "$ns" "$dir/dbus.log" dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile
  for ((tries = 0; tries < 50; tries++)); do
    [ -S "$dir/system_bus_socket" ] && return 0
    sleep 0.1
  done
  return 1
}

# netns_private_avahi NS DIR HOSTNAME BUS: an avahi-daemon inside NS on the
# private bus BUS, restricted to eth0, with its runtime directory on a tmpfs
# of its own mount namespace (log DIR/avahi.log). Sets NETNS_AVAHI_PID.
netns_private_avahi() {
  local ns=$1 dir=$2 host=$3 bus=$4 tries
  cat >"$dir/avahi-daemon.conf" <<CONF
[server]
host-name=$host
use-ipv4=yes
use-ipv6=yes
allow-interfaces=eth0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
CONF
  : >"$dir/avahi.log"
  netns_spawn "$ns" "$dir/avahi.log" env DBUS_SYSTEM_BUS_ADDRESS="$bus" \
    unshare --mount --propagation private sh -c \
    'mount -t tmpfs quillora-test /run && mkdir -p /run/avahi-daemon && exec avahi-daemon -f "$1" --no-drop-root --no-chroot --no-rlimits --no-proc-title' \
    sh "$dir/avahi-daemon.conf"
  NETNS_AVAHI_PID=$NETNS_LAST_PID
  for ((tries = 0; tries < 100; tries++)); do
    grep -q "Server startup complete" "$dir/avahi.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
