#!/usr/bin/env bash
# Many devices on one bridge, all started within a second: how long until
# every pair is connected, how much memory each instance holds, and how much
# CPU each one uses while nothing happens, and how many mDNS packets cross
# the bridge meanwhile (queries among them; with tcpdump installed; without
# it, every packet the devices sent, from the bridge's port counters: an
# idle mesh sends nothing but mDNS).
# Usage: scripts/bench-mesh.sh [--devices "2 4 8 16 32"] [--runs N] [--idle SECONDS]
#                              [--settle SECONDS (after the full mesh, before the idle time; 15)]
#                              [--dnssd embedded|system|both] [--timeout SECONDS]
# Prints one line per run and a summary per responder and device count.
# QUILLORA_BENCH_BASELINE: another quillora binary (say one built from an
# older commit in a build folder of its own); each run then starts the mesh
# with it first and with this tree's build next, so one run prints before
# and after, rounds alternating.
# Needs root (it makes its own namespaces; no traffic leaves them).
set -u
cd "$(dirname "$0")/.."
devices="2 4 8 16 32"
runs=3
idle=20
settle=15
responders="embedded system"
timeout=60
while [ $# -gt 0 ]; do
  case "$1" in
    --devices) devices=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --dnssd) [ "$2" = both ] && responders="embedded system" || responders=$2; shift 2 ;;
    *) sed -n '2,11p' "$0" >&2; exit 2 ;;
  esac
done
QUILLORA=${QUILLORA:-build/bin/quillora}
[ -x "$QUILLORA" ] || bash scripts/build.sh >/dev/null
source scripts/netns-lib.sh
source tests/e2e/e2e-lib.sh
source tests/mesh/mesh-lib.sh
netns_available || { echo "needs root and ip netns" >&2; exit 1; }
trap e2e_cleanup EXIT
hz=$(getconf CLK_TCK)

# Packets the devices of the mesh PREFIX (COUNT of them) have sent so far:
# what the bridge received on their ports.
sent_packets() {
  local i total=0
  for ((i = 1; i <= $2; i++)); do
    total=$((total + $(ip netns exec "$1-hub" cat "/sys/class/net/port$i/statistics/rx_packets")))
  done
  echo "$total"
}

# cpu_seconds PID...: CPU seconds the processes used so far, together.
cpu_seconds() {
  local pid ticks=0
  for pid in "$@"; do ticks=$((ticks + $(mesh_cpu_ticks "$pid"))); done
  awk -v t="$ticks" -v hz="$hz" 'BEGIN { printf "%.1f", t / hz }'
}

median() {
  sort -n | awk '{a[NR]=$1} END { if (NR == 0) print "-"; else print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2 }'
}

builds=("$QUILLORA")
labels=("")
if [ -n "${QUILLORA_BENCH_BASELINE:-}" ]; then
  builds=("$QUILLORA_BENCH_BASELINE" "$QUILLORA")
  labels=("before " "after ")
fi
summary=()
for E2E_DNSSD in $responders; do
  for count in $devices; do
    declare -A all_startcpu=() all_times=() all_rss=() all_cpu=() all_responder=() all_packets=() all_reached=()
    for ((run = 1; run <= runs; run++)); do
      for build in "${!builds[@]}"; do
        QUILLORA=${builds[$build]}
        label=${labels[$build]}
        times=() rss=() cpu=() responder=() packets=() startcpu=() reached=0
        prefix="qbm$$-$count-$run-$build"
        mesh_start "$prefix" "$count" || exit 1
        if took=$(mesh_wait_full "$count" "$timeout"); then
          reached=$((reached + 1))
          times+=("$took")
          startcpu+=("$(cpu_seconds "${MESH_PIDS[@]}")")
          line="full mesh after $took s, the instances' CPU until then ${startcpu[-1]} s"
          [ "${#MESH_RESPONDER_PIDS[@]}" -eq 0 ] ||
            line+=", their avahi-daemons' since they started $(cpu_seconds "${MESH_RESPONDER_PIDS[@]}") s"
        else
          line="NO full mesh within $timeout s"
          mesh_report "$count"
          kept="$E2E_DIR/failed-$E2E_DNSSD-$count-$run-$build"
          mkdir -p "$kept" && cp "$E2E_DIR"/Node*.log "$kept/"
          E2E_FAILURES=$((E2E_FAILURES + 1)) # keeps the logs
          line+=" (logs in $kept)"
        fi
        if [ "$idle" -gt 0 ]; then
          # The last handshakes, announcements and first lookups of a large
          # mesh go on for several seconds after it is complete.
          sleep "$settle"
          declare -A before=()
          for pid in "${MESH_PIDS[@]}" "${MESH_RESPONDER_PIDS[@]}"; do before[$pid]=$(mesh_cpu_ticks "$pid"); done
          capture=
          if command -v tcpdump >/dev/null; then
            capture="$E2E_DIR/idle.pcap"
            ip netns exec "$prefix-hub" timeout "$idle" tcpdump -i br0 -n -q -w "$capture" udp port 5353 2>/dev/null &
            capture_pid=$!
          else
            sent_before=$(sent_packets "$prefix" "$count")
          fi
          sleep "$idle"
          run_cpu=() run_rss=() run_responder=()
          percent() { awk -v t=$(($(mesh_cpu_ticks "$1") - before[$1])) -v hz="$hz" -v s="$idle" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }
          for pid in "${MESH_PIDS[@]}"; do
            run_cpu+=("$(percent "$pid")")
            run_rss+=("$(mesh_rss_kib "$pid")")
          done
          # With the system responder the mDNS work is the daemon's: count it too.
          for pid in "${MESH_RESPONDER_PIDS[@]}"; do run_responder+=("$(percent "$pid")"); done
          unset before
          c=$(printf '%s\n' "${run_cpu[@]}" | median)
          cmax=$(printf '%s\n' "${run_cpu[@]}" | sort -n | tail -n 1)
          r=$(printf '%s\n' "${run_rss[@]}" | median)
          cpu+=("$c") rss+=("$r")
          line+="; idle CPU per instance median $c % (max $cmax %)"
          if [ "${#run_responder[@]}" -gt 0 ]; then
            d=$(printf '%s\n' "${run_responder[@]}" | median)
            responder+=("$d")
            line+=", its avahi-daemon $d %"
          fi
          line+="; RSS median $((r / 1024)) MiB"
          if [ -n "$capture" ]; then
            wait "$capture_pid" 2>/dev/null
            total=$(tcpdump -n -r "$capture" 2>/dev/null | wc -l)
            queries=$(tcpdump -n -r "$capture" 2>/dev/null | grep -c '? ')
            packets+=("$total")
            line+="; mDNS packets over the idle time $total ($queries with questions)"
            rm -f "$capture"
          else
            total=$(($(sent_packets "$prefix" "$count") - sent_before))
            packets+=("$total")
            line+="; packets sent over the idle time $total"
          fi
        fi
        printf '%s%s, %2d devices, run %d: %s\n' "$label" "$E2E_DNSSD" "$count" "$run" "$line"
        mesh_stop
        all_times[$build]+="${times[*]} " all_rss[$build]+="${rss[*]} " all_cpu[$build]+="${cpu[*]} "
        all_responder[$build]+="${responder[*]} " all_packets[$build]+="${packets[*]} "
        all_startcpu[$build]+="${startcpu[*]} "
        all_reached[$build]=$((${all_reached[$build]:-0} + reached))
      done
    done
    for build in "${!builds[@]}"; do
      label=${labels[$build]}
      read -ra times <<<"${all_times[$build]}"
      read -ra rss <<<"${all_rss[$build]}"
      read -ra cpu <<<"${all_cpu[$build]}"
      read -ra responder <<<"${all_responder[$build]}"
      read -ra packets <<<"${all_packets[$build]}"
      read -ra startcpu <<<"${all_startcpu[$build]}"
      reached=${all_reached[$build]}
      t=$(printf '%s\n' "${times[@]}" | median)
      tmin=$(printf '%s\n' "${times[@]}" | sort -n | head -n 1)
      tmax=$(printf '%s\n' "${times[@]}" | sort -n | tail -n 1)
      s=$(printf '%s%-8s %3d devices: full mesh %d/%d runs, time median %s s (%s-%s)' \
        "$label" "$E2E_DNSSD" "$count" "$reached" "$runs" "$t" "${tmin:--}" "${tmax:--}")
      s+=", CPU of all instances until then median $(printf '%s\n' "${startcpu[@]}" | median) s"
      if [ "$idle" -gt 0 ]; then
        [ "${#responder[@]}" -gt 0 ] && s+=$(printf ', idle CPU per avahi-daemon %s %%' "$(printf '%s\n' "${responder[@]}" | median)")
        s+=$(printf ', idle CPU per instance %s %%, RSS per instance %s MiB' \
          "$(printf '%s\n' "${cpu[@]}" | median)" "$(( $(printf '%s\n' "${rss[@]}" | median | cut -d. -f1) / 1024 ))")
        [ "${#packets[@]}" -gt 0 ] && s+=$(printf ', %s per %s s idle %s' "$([ -n "$capture" ] && echo "mDNS packets" || echo "packets")" "$idle" "$(printf '%s\n' "${packets[@]}" | median)")
      fi
      summary+=("$s")
    done
    unset all_startcpu all_times all_rss all_cpu all_responder all_packets all_reached
  done
done
echo "== summary"
printf '%s\n' "${summary[@]}"
