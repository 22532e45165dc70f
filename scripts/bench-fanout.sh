#!/usr/bin/env bash
# Fan-out benchmark: one device sends one file to N devices at once, each in
# a network namespace of its own, all joined by one bridge.
#  - quillora: a `quillora serve` sends, N `quillora serve --auto-accept`
#    receive (embedded DNS-SD). Once the sender is connected to all N,
#    `quillora send FILE` (to every connected device) is handed to the
#    running sender, timed from its start until every receiver has logged
#    the file as received; the received copies are compared with the file;
#  - socat: N listeners, one in each receiving namespace, each writing a
#    file, and N senders in parallel from the sending namespace, timed until
#    every listener has exited.
# Rounds alternate between the two. Prints the median aggregate throughput
# (N x size / time) of each and their ratio, the sending side's CPU seconds
# per round (the sending serve against the N socat senders together), and
# the peak RSS and CPU of every serve over the whole run (GNU time).
# Measures and prints; sets no pass mark. Needs root, socat and GNU time.
# Usage: scripts/bench-fanout.sh, set through the environment:
#   BENCH_FANOUT_PEERS  receiving devices (default 8)
#   BENCH_FANOUT_MIB    file size in MiB (default 256)
#   BENCH_ROUNDS        rounds of each tool (default 3)
#   BENCH_TMP           folder of the file, the received copies and the
#                       instances' homes (default /var/tmp; /dev/shm keeps the
#                       disk out of the figures); all deleted afterwards
set -u
cd "$(dirname "$0")/.." || exit 1
source scripts/bench-lib.sh
peers=${BENCH_FANOUT_PEERS:-8} size_mib=${BENCH_FANOUT_MIB:-256} rounds=${BENCH_ROUNDS:-3}
# One address per namespace in 192.0.2.0/24 (netns-lib gives 10 + i).
bench_number BENCH_FANOUT_PEERS "$peers" 1 200
bench_number BENCH_FANOUT_MIB "$size_mib" 1
bench_number BENCH_ROUNDS "$rounds" 1
prefix="qbf$$"
bench_prepare "$prefix" $((peers + 1))
work=$BENCH_WORK
ns_send="$prefix-1"
receiver_name() { printf 'Receiver%02d' "$1"; }
receiver_ns() { echo "$prefix-$(($1 + 1))"; }
receiver_address() { echo "192.0.2.$((11 + $1))"; }
receiver_log() { echo "$work/$(receiver_name "$1").log"; }
receiver_dir() { echo "$(e2e_home "$(receiver_ns "$1")" "$(receiver_name "$1")")/Downloads/Quillora"; }
sender_env=$(e2e_instance_env "$ns_send" Sender)

bench_serve_timed "$ns_send" Sender "$work/Sender.log"
for ((i = 1; i <= peers; i++)); do
  bench_serve_timed "$(receiver_ns "$i")" "$(receiver_name "$i")" "$(receiver_log "$i")" --auto-accept=any
done
bench_wait_connected "$work/Sender.log" "$peers" $((30 + peers)) || { BENCH_FAILED=1; exit 1; }
# Let the set of devices settle, as on a long-running instance.
sleep 2
sender_pid=$(e2e_serve_pid "$ns_send") || { echo "the sending serve is gone" >&2; BENCH_FAILED=1; exit 1; }

file="$work/fanout.bin"
name=$(basename "$file")
bytes=$((size_mib * 1048576))
total=$((peers * bytes))
# 20 MiB/s in all is far below any working run.
limit=$((peers * size_mib / 20 + 60))
head -c "$bytes" /dev/urandom >"$file"

# One `quillora send` to every receiver: sets round_seconds and round_cpu
# (the sending serve's CPU seconds).
time_quillora() {
  local i ticks0 ticks1 t0 t1 send_pid waiters=() from
  rm -f "$work"/done-*
  # The waiters follow each receiver's log from its current end; they are
  # started first, so that the time from t0 holds nothing but the transfer.
  for ((i = 1; i <= peers; i++)); do
    from=$(($(wc -l <"$(receiver_log "$i")") + 1))
    (bench_wait_log "$(receiver_log "$i")" "$from" "\"event\":\"received\",\"name\":\"$name\"" 1 "$limit" &&
      bench_now >"$work/done-$i") &
    waiters+=("$!")
  done
  bench_prime_memory "$total"
  ticks0=$(mesh_cpu_ticks "$sender_pid")
  t0=$(bench_now)
  # shellcheck disable=SC2086
  timeout "$limit" ip netns exec "$ns_send" env $sender_env "$QUILLORA" send "$file" \
    >"$work/send.out" 2>"$work/send.err" &
  send_pid=$!
  wait "${waiters[@]}"
  wait "$send_pid" || { echo "  send failed: $(head -c 300 "$work/send.err")" >&2; BENCH_FAILED=1; }
  ticks1=$(mesh_cpu_ticks "$sender_pid")
  t1=$t0
  for ((i = 1; i <= peers; i++)); do
    if [ -s "$work/done-$i" ]; then
      t1=$(printf '%s\n' "$t1" "$(cat "$work/done-$i")" | sort -g | tail -n 1)
    else
      echo "  $(receiver_name "$i") did not receive the file within $limit s" >&2
      BENCH_FAILED=1
    fi
    cmp -s "$file" "$(receiver_dir "$i")/$name" || { echo "  $(receiver_name "$i"): received file differs!" >&2; BENCH_FAILED=1; }
    rm -f "$(receiver_dir "$i")/$name"
  done
  round_seconds=$(bench_elapsed "$t0" "$t1")
  round_cpu=$(awk -v t=$((ticks1 - ticks0)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }')
}

# The same bytes over the same links with socat, file to file: sets
# round_seconds and round_cpu (the socat senders' CPU seconds together).
time_socat() {
  local i listeners=() senders=() t0 t1
  rm -f "$work"/socat-*
  for ((i = 1; i <= peers; i++)); do
    bench_socat_listen "$(receiver_ns "$i")" "$work/socat-$i.out" "$limit" || BENCH_FAILED=1
    listeners+=("$BENCH_LISTENER")
  done
  bench_prime_memory "$total"
  t0=$(bench_now)
  for ((i = 1; i <= peers; i++)); do
    bench_socat_send "$ns_send" "$(receiver_address "$i")" "$file" "$limit" "$work/socat-send-$i.cpu" &
    senders+=("$!")
  done
  wait "${listeners[@]}"
  t1=$(bench_now)
  wait "${senders[@]}"
  for ((i = 1; i <= peers; i++)); do
    [ "$(stat -c %s "$work/socat-$i.out" 2>/dev/null)" = "$bytes" ] ||
      { echo "  socat to $(receiver_name "$i") did not finish within $limit s" >&2; BENCH_FAILED=1; }
  done
  rm -f "$work"/socat-*.out
  round_seconds=$(bench_elapsed "$t0" "$t1")
  round_cpu=$(cat "$work"/socat-send-*.cpu | awk '{ t += $1 + $2 } END { printf "%.2f", t }')
}

echo "== fan-out of $size_mib MiB from one device to $peers, $rounds rounds"
quillora_times=() quillora_cpu=() socat_times=() socat_cpu=()
for ((round = 1; round <= rounds; round++)); do
  # Each tool starts with no dirty pages of the other pending.
  sync
  time_quillora
  quillora_times+=("$round_seconds") quillora_cpu+=("$round_cpu")
  sync
  time_socat
  socat_times+=("$round_seconds") socat_cpu+=("$round_cpu")
  printf '  round %d: quillora %s s (sender CPU %s s), socat %s s (senders CPU %s s)\n' "$round" \
    "${quillora_times[-1]}" "${quillora_cpu[-1]}" "${socat_times[-1]}" "${socat_cpu[-1]}"
done
rm -f "$file"

q=$(bench_mib_per_s "$total" "$(bench_median "${quillora_times[@]}")")
s=$(bench_mib_per_s "$total" "$(bench_median "${socat_times[@]}")")
printf '  aggregate throughput (%d x %d MiB / time, median):\n' "$peers" "$size_mib"
printf '    quillora: %s MiB/s\n    socat:    %s MiB/s\n    ratio:    %s\n' \
  "$q" "$s" "$(awk -v a="$q" -v b="$s" 'BEGIN { printf "%.2f", a / b }')"
printf '  sending CPU per round (median): quillora serve %s s, socat senders %s s\n' \
  "$(bench_median "${quillora_cpu[@]}")" "$(bench_median "${socat_cpu[@]}")"

# Stopped by SIGTERM, so that GNU time writes every report.
bench_stop_serves "$prefix" $((peers + 1))
echo "  every serve over the whole run (GNU time):"
for ((i = 0; i <= peers; i++)); do
  if [ "$i" -eq 0 ]; then log="$work/Sender.log" label=Sender; else log=$(receiver_log "$i") label=$(receiver_name "$i"); fi
  e2e_wait 10 test -s "$log.time" || { echo "    $label: no report (did not stop within 10 s)"; continue; }
  printf '    %-12s %s\n' "$label" "$(bench_time_report "$log.time")"
done
[ "$BENCH_FAILED" -eq 0 ]
