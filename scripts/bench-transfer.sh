#!/usr/bin/env bash
# Transfer benchmarks between two network namespaces joined over veth:
#  - throughput: a file (default 1 GiB) sent with `quillora send`, handed to
#    a running, connected `quillora serve`, to `quillora serve --auto-accept`,
#    timed from the start of send until the received file is complete;
#    against socat moving the same file over the same link; prints the ratio
#    (target >= 0.8);
#  - memory: peak RSS of both serve processes during transfers of 1 GiB and
#    4 GiB (target < 64 MiB each);
#  - many small files: 1,000 files of 10 KiB, files per second, against tar
#    through socat.
# Measures and prints; sets no pass mark. Needs root, socat and GNU time.
# Usage: scripts/bench-transfer.sh [SIZES_MIB...]   (default: 1024 4096;
#        "none" moves only the small files)
# BENCH_SMALL_FILES (default 1000) sets how many small files are sent (0: none);
# BENCH_SMALL_ROUNDS (default 3) how many times; tar through socat moves
# them too, round by round. Each round prints the CPU time per file of the
# sending and the receiving serve, and the load average.
# QUILLORA_BENCH_BASELINE: another quillora binary (say one built from an
# older commit in a build folder of its own); its small-file rounds run
# first, with tar's again, so one run prints before and after.
# BENCH_PERF: a folder; the rounds of each size and the small-file rounds are
# then profiled with perf (cpu-clock samples of both serves), and the
# functions that took the most of each side's samples are printed, with the
# profiles kept there.
# BENCH_PERF_ARGS: more options of perf record (say "--call-graph dwarf").
# BENCH_ROUNDS (default 5) sets how many times each size is moved by each.
# Big files and the instances' homes live in a temporary folder (BENCH_TMP,
# default /var/tmp; /dev/shm keeps the disk out of the figures) and are
# deleted afterwards.
set -u
cd "$(dirname "$0")/.." || exit 1
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1024 4096)
[ "${sizes[*]}" != none ] || sizes=()
source scripts/bench-lib.sh
prefix="qb$$"
bench_prepare "$prefix" 2
work=$BENCH_WORK
ns_send="$prefix-1" ns_recv="$prefix-2"
recv_address=192.0.2.12
recv_dir="$(e2e_home "$ns_recv" Receiver)/Downloads/Quillora"
sender_env=$(e2e_instance_env "$ns_send" Sender)

start_serves() {
  bench_serve_timed "$ns_send" Sender "$work/sender.log"
  bench_serve_timed "$ns_recv" Receiver "$work/receiver.log" --auto-accept=any
  e2e_wait 20 e2e_peer_state "$work/sender.log" Receiver connected || { echo "serves did not connect" >&2; exit 1; }
  # Let the sender's set of devices settle, as a long-running instance has.
  sleep 2
}

# Stops both serves and prints their peak RSS.
stop_serves() {
  local label=$1 ns pid
  for ns in "$ns_send" "$ns_recv"; do
    pid=$(e2e_serve_pid "$ns") && kill -TERM "$pid"
  done
  e2e_wait 10 bash -c "[ -s '$work/sender.log.time' ] && [ -s '$work/receiver.log.time' ]" || true
  for side in sender receiver; do
    local kb
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/$side.log.time")
    cpu=$(awk -F': ' '/User time|System time/ { t += $2 } END { print t + 0 }' "$work/$side.log.time")
    printf '  %-8s peak RSS during %s: %.1f MiB (CPU %s s)\n' "$side" "$label" \
      "$(awk -v k="${kb:-0}" 'BEGIN { print k / 1024 }')" "$cpu"
  done
  rm -f "$work"/*.log "$work"/*.time
}

received_count() { grep -c '"event":"received"' "$work/receiver.log" 2>/dev/null || true; }

# quillora_send ARGS...: `quillora send` as the sender's user, handed to its serve.
# The environment is made beforehand, so the timing starts at the command.
quillora_send() {
  # shellcheck disable=SC2086
  ip netns exec "$ns_send" env $sender_env "$QUILLORA" send --to Receiver "$@" \
    >"$work/send.out" 2>"$work/send.err"
}

# transfer_limit BYTES: how long a transfer of BYTES may take, in seconds.
transfer_limit() { echo $(($1 * 2 / 1048576 + 60)); }

# One timed `quillora send` of FILE to the running serves; prints seconds.
time_quillora() {
  local file=$1 bytes=$2 name limit lines t0 t1
  name=$(basename "$file")
  limit=$(transfer_limit "$bytes")
  lines=$(wc -l <"$work/receiver.log")
  # The received file's fresh memory where BENCH_TMP is a tmpfs, as for
  # socat. The sender leases the file there rather than copying it.
  bench_prime_memory "$bytes"
  t0=$(bench_now)
  quillora_send "$file" &
  local send_pid=$!
  # The file is complete when the receiver lists it as received, seen as
  # soon as that line is written.
  bench_wait_log "$work/receiver.log" $((lines + 1)) "\"event\":\"received\",\"name\":\"$name\"" 1 "$limit" ||
    echo "  transfer did not finish within $limit s" >&2
  t1=$(bench_now)
  wait "$send_pid" || echo "  send failed: $(head -c 300 "$work/send.err")" >&2
  cmp -s "$file" "$recv_dir/$name" || echo "  received file differs!" >&2
  rm -f "$recv_dir/$name"
  bench_elapsed "$t0" "$t1"
}

# The same bytes over the same link, file to file, with socat; prints seconds.
time_socat() {
  local file=$1 bytes=$2 t0 t1 limit
  limit=$(transfer_limit "$bytes")
  bench_socat_listen "$ns_recv" "$work/socat.out" "$limit" "$work/socat-recv.cpu"
  bench_prime_memory "$bytes"
  t0=$(bench_now)
  bench_socat_send "$ns_send" "$recv_address" "$file" "$limit"
  wait "$BENCH_LISTENER"
  t1=$(bench_now)
  rm -f "$work/socat.out"
  bench_elapsed "$t0" "$t1"
}

# serve_cpu_seconds NS: CPU seconds the serve in NS has used so far.
serve_cpu_seconds() {
  local pid
  pid=$(e2e_serve_pid "$1") || { echo 0; return; }
  # Fields 14 and 15 of /proc/PID/stat: user and system time in clock ticks.
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / hz }' "/proc/$pid/stat"
}

# profile_start LABEL / profile_stop: with BENCH_PERF set, perf samples both
# serves in between (BENCH_PERF/LABEL-sender.data, …-receiver.data) and
# prints the top of each profile.
profiles=()
profile_start() {
  profiles=()
  [ -n "${BENCH_PERF:-}" ] || return 0
  command -v perf >/dev/null || { echo "  BENCH_PERF needs perf (linux-perf)" >&2; return 0; }
  mkdir -p "$BENCH_PERF"
  local side ns pid
  for side in sender receiver; do
    ns=$ns_send
    [ "$side" = receiver ] && ns=$ns_recv
    pid=$(e2e_serve_pid "$ns") || continue
    # shellcheck disable=SC2086
    perf record -q -e cpu-clock -F 4000 ${BENCH_PERF_ARGS:-} -p "$pid" -o "$BENCH_PERF/$1-$side.data" 2>/dev/null &
    profiles+=("$!:$BENCH_PERF/$1-$side.data")
  done
  sleep 1 # perf attaches
}
profile_stop() {
  local entry
  for entry in "${profiles[@]}"; do
    kill -INT "${entry%%:*}" && wait "${entry%%:*}" 2>/dev/null
    echo "  profile ${entry#*:}:"
    perf report -i "${entry#*:}" --stdio --no-children --sort dso,symbol 2>/dev/null |
      grep -v '^#' | grep -v '^$' | head -n 25 | sed 's/^/    /'
  done
  profiles=()
}

# Rounds alternate between the two, each starting with no dirty pages
# pending, so neither is throttled by writeback of the data written before
# it; medians even out what the machine does meanwhile.
rounds=${BENCH_ROUNDS:-5}
for size_mib in "${sizes[@]}"; do
  file="$work/big-$size_mib.bin"
  bytes=$((size_mib * 1024 * 1024))
  head -c "$bytes" /dev/urandom >"$file"
  echo "== $size_mib MiB, $rounds rounds"
  start_serves
  # The receiver's CPU over the rounds alone, without its start and its
  # discovery: what socat's receivers are measured over too.
  recv_cpu_before=$(serve_cpu_seconds "$ns_recv")
  profile_start "$size_mib-MiB"
  quillora_times=() socat_times=()
  for ((round = 1; round <= rounds; round++)); do
    sync
    quillora_times+=("$(time_quillora "$file" "$bytes")")
    sync
    socat_times+=("$(time_socat "$file" "$bytes")")
    printf '  round %d: quillora %s s, socat %s s\n' "$round" "${quillora_times[-1]}" "${socat_times[-1]}"
  done
  recv_cpu=$(awk -v a="$recv_cpu_before" -v b="$(serve_cpu_seconds "$ns_recv")" 'BEGIN { print b - a }')
  profile_stop
  stop_serves "$size_mib MiB"
  rm -f "$file"
  gib=$(awk -v m="$size_mib" -v r="$rounds" 'BEGIN { print m * r / 1024 }')
  socat_cpu=$(awk '{ t += $1 + $2 } END { print t + 0 }' "$work/socat-recv.cpu")
  rm -f "$work/socat-recv.cpu"
  printf '  receiver CPU per GiB over the rounds: quillora %s s, socat %s s\n' \
    "$(awk -v c="$recv_cpu" -v g="$gib" 'BEGIN { printf "%.2f", c / g }')" \
    "$(awk -v c="$socat_cpu" -v g="$gib" 'BEGIN { printf "%.2f", c / g }')"

  q=$(bench_mib_per_s "$bytes" "$(bench_median "${quillora_times[@]}")")
  s=$(bench_mib_per_s "$bytes" "$(bench_median "${socat_times[@]}")")
  printf '  quillora: %s MiB/s (median)\n  socat:    %s MiB/s (median)\n  ratio:    %s (target >= 0.95)\n' \
    "$q" "$s" "$(awk -v a="$q" -v b="$s" 'BEGIN { printf "%.2f", a / b }')"
done

small_count=${BENCH_SMALL_FILES:-1000}
small_rounds=${BENCH_SMALL_ROUNDS:-3}
[ "$small_count" -gt 0 ] || exit 0
echo "== $small_count files of 10 KiB, $small_rounds rounds"
mkdir -p "$work/small"
for ((i = 0; i < small_count; i++)); do head -c 10240 /dev/urandom >"$work/small/f$i.bin"; done

# One timed `quillora send` of every small file; prints seconds. Done when
# the receiver has listed the last of them as received (followed with tail,
# so seen as soon as it is written).
time_quillora_small() {
  local lines t0 t1 send_pid arrived
  lines=$(wc -l <"$work/receiver.log")
  t0=$(bench_now)
  quillora_send "$work"/small/*.bin &
  send_pid=$!
  bench_wait_log "$work/receiver.log" $((lines + 1)) '"event":"received"' "$small_count" 600 ||
    echo "  the files did not all arrive within 600 s" >&2
  t1=$(bench_now)
  wait "$send_pid" || echo "  send failed: $(head -c 300 "$work/send.err")" >&2
  arrived=$(find "$recv_dir" -name 'f*.bin' -size 10k | wc -l)
  [ "$arrived" -eq "$small_count" ] || echo "  $arrived files of 10 KiB in the receive folder" >&2
  rm -f "$recv_dir"/f*.bin
  bench_elapsed "$t0" "$t1"
}

# The same files over the same link with tar through socat; prints seconds.
time_socat_small() {
  local listener t0 t1
  rm -rf "$work/small-out" && mkdir "$work/small-out"
  ip netns exec "$ns_recv" sh -c "socat -u TCP-LISTEN:9001,reuseaddr - | tar x -C '$work/small-out'" &
  listener=$!
  NETNS_PIDS+=("$listener")
  e2e_wait 5 bash -c "ip netns exec '$ns_recv' ss -ltn | grep -q ':9001'"
  t0=$(bench_now)
  tar c -C "$work/small" . | ip netns exec "$ns_send" socat -u - TCP:$recv_address:9001
  wait "$listener"
  t1=$(bench_now)
  rm -rf "$work/small-out"
  bench_elapsed "$t0" "$t1"
}

files_per_s() { awk -v n="$small_count" -v s="$1" 'BEGIN { printf "%.0f", n / s }'; }
# cpu_per_file BEFORE AFTER: microseconds of CPU per small file.
cpu_per_file() { awk -v a="$1" -v b="$2" -v n="$small_count" 'BEGIN { printf "%.0f", (b - a) / n * 1e6 }'; }

# small_rounds LABEL: the small-file rounds with the serves of $QUILLORA.
small_rounds() {
  local label=$1 round s0 r0 small_times=() tar_times=() send_cpu=() recv_cpu=()
  echo "  -- $label ($QUILLORA)"
  start_serves
  profile_start "$label"
  for ((round = 1; round <= small_rounds; round++)); do
    sync
    s0=$(serve_cpu_seconds "$ns_send") r0=$(serve_cpu_seconds "$ns_recv")
    small_times+=("$(time_quillora_small)")
    send_cpu+=("$(cpu_per_file "$s0" "$(serve_cpu_seconds "$ns_send")")")
    recv_cpu+=("$(cpu_per_file "$r0" "$(serve_cpu_seconds "$ns_recv")")")
    sync
    tar_times+=("$(time_socat_small)")
    printf '  round %d: quillora %s s (%s files/s; CPU per file: sender %s us, receiver %s us), socat + tar %s s (%s files/s); load %s\n' \
      "$round" "${small_times[-1]}" "$(files_per_s "${small_times[-1]}")" "${send_cpu[-1]}" "${recv_cpu[-1]}" \
      "${tar_times[-1]}" "$(files_per_s "${tar_times[-1]}")" "$(cut -d' ' -f1 /proc/loadavg)"
  done
  profile_stop
  local small_s tar_s
  small_s=$(bench_median "${small_times[@]}")
  tar_s=$(bench_median "${tar_times[@]}")
  printf '  %s: quillora %s files/s, socat + tar %s files/s (medians), ratio %s (target >= 0.5 for 1,000 files, 0.6 for 10,000); CPU per file (medians): sender %s us, receiver %s us\n' \
    "$label" "$(files_per_s "$small_s")" "$(files_per_s "$tar_s")" \
    "$(awk -v a="$tar_s" -v b="$small_s" 'BEGIN { printf "%.2f", a / b }')" \
    "$(bench_median "${send_cpu[@]}")" "$(bench_median "${recv_cpu[@]}")"
  stop_serves "$small_count small files ($label)"
}

if [ -n "${QUILLORA_BENCH_BASELINE:-}" ]; then
  current=$QUILLORA
  QUILLORA=$(realpath "$QUILLORA_BENCH_BASELINE")
  small_rounds before
  QUILLORA=$current
fi
small_rounds now
