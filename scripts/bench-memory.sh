#!/usr/bin/env bash
# Memory benchmark: whether a long-running `quillora serve` stays flat in
# memory while many devices send it many files. A hub (`serve --auto-accept`)
# and P peers, each in a network namespace of its own on one bridge
# (embedded DNS-SD). Once the hub is connected to every peer:
#  1. small files: F files of 10 KiB in all, spread over the peers, every
#     peer sending its share with one `quillora send --to Hub` at the same
#     time; timed until the hub has logged all F as received;
#  2. big files: G GiB in all, one 1 GiB file sent G times, one transfer
#     after the other, by the peers in turn; each timed from the start of
#     send until the hub logs it received, then compared and deleted (the
#     peers' private copies are deleted by quillora itself: any left over is
#     reported).
# The hub's VmRSS is sampled every second. Prints the RSS of the hub and of
# the median peer after connecting, after the small files, after the big
# ones and at their peak (VmHWM); the throughput of each phase; and socat's
# throughput for one 1 GiB transfer between two of the namespaces, as the
# reference. Measures and prints; sets no pass mark. Needs root and socat.
# Usage: scripts/bench-memory.sh, set through the environment:
#   BENCH_MEMORY_PEERS  peers (default 16)
#   BENCH_MEMORY_FILES  small files in all (default 10000; 0 skips them)
#   BENCH_MEMORY_GIB    GiB in all (default 20; 0 skips them)
#   BENCH_TMP           folder of the files, the received ones and the
#                       instances' homes (default /var/tmp; /dev/shm keeps the
#                       disk out of the figures); all deleted afterwards. It
#                       holds up to 3 GiB at once (the file, a private copy,
#                       the received file) and the small files twice.
set -u
cd "$(dirname "$0")/.." || exit 1
source scripts/bench-lib.sh
peers=${BENCH_MEMORY_PEERS:-16} files=${BENCH_MEMORY_FILES:-10000} gib=${BENCH_MEMORY_GIB:-20}
# One address per namespace in 192.0.2.0/24 (netns-lib gives 10 + i).
bench_number BENCH_MEMORY_PEERS "$peers" 1 200
bench_number BENCH_MEMORY_FILES "$files" 0
bench_number BENCH_MEMORY_GIB "$gib" 0
prefix="qbr$$"
bench_prepare "$prefix" $((peers + 1))
work=$BENCH_WORK
ns_hub="$prefix-1"
hub_address=192.0.2.11
hub_log="$work/Hub.log"
hub_dir="$(e2e_home "$ns_hub" Hub)/Downloads/Quillora"
peer_name() { printf 'Peer%02d' "$1"; }
peer_ns() { echo "$prefix-$(($1 + 1))"; }
peer_log() { echo "$work/$(peer_name "$1").log"; }
peer_cache() { echo "$(e2e_home "$(peer_ns "$1")" "$(peer_name "$1")")/.cache/quillora"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
status_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# peer_send I LIMIT FILES...: `quillora send --to Hub` as peer I, handed to its
# serve, in the background (pid in $!); its output in $work/send-I.{out,err}.
peer_send() {
  local i=$1 limit=$2
  shift 2
  # shellcheck disable=SC2046
  timeout "$limit" ip netns exec "$(peer_ns "$i")" env $(e2e_instance_env "$(peer_ns "$i")" "$(peer_name "$i")") \
    "$QUILLORA" send --to Hub "$@" >"$work/send-$i.out" 2>"$work/send-$i.err" &
}

# wait_sends PIDS...: reports every send that failed.
wait_sends() {
  local pid
  for pid in "$@"; do
    wait "$pid" && continue
    echo "  a send failed: $(head -c 300 "$work"/send-*.err | tr '\n' ' ')" >&2
    BENCH_FAILED=1
    return
  done
}

connect_started=$(bench_now)
bench_serve_timed "$ns_hub" Hub "$hub_log" --auto-accept=any
for ((i = 1; i <= peers; i++)); do
  bench_serve_timed "$(peer_ns "$i")" "$(peer_name "$i")" "$(peer_log "$i")"
done
connect_limit=$((30 + peers))
bench_wait_connected "$hub_log" "$peers" "$connect_limit" || { BENCH_FAILED=1; exit 1; }
connect_seconds=$(bench_elapsed "$connect_started" "$(bench_now)")
hub_pid=$(e2e_serve_pid "$ns_hub") || { echo "the hub's serve is gone" >&2; BENCH_FAILED=1; exit 1; }
peer_pids=()
for ((i = 1; i <= peers; i++)); do
  pid=$(e2e_serve_pid "$(peer_ns "$i")") || { echo "$(peer_name "$i")'s serve is gone" >&2; BENCH_FAILED=1; exit 1; }
  peer_pids+=("$pid")
done

small_limit=$((files / 20 + 120)) # 20 files/s is far below any working run
big_limit=120                     # per GiB; 9 MiB/s is far below any working run

# The hub's VmRSS every second, with the phase it was taken in, until the
# end (bounded by the time every phase may take; stopped on exit with the
# serves).
echo connected >"$work/phase"
sample_hub() {
  local t limit=$((connect_limit + small_limit + gib * (big_limit + 30) + 300))
  for ((t = 0; t < limit; t++)); do
    kill -0 "$hub_pid" 2>/dev/null || return
    echo "$(cat "$work/phase") $(status_kib "$hub_pid" VmRSS)" >>"$work/samples"
    sleep 1
  done
}
sample_hub &
sampler=$!
NETNS_PIDS+=("$sampler")

# snapshot LABEL: the hub's and the median peer's VmRSS (VmHWM for "peak"),
# after two seconds of settling.
declare -A hub_kib=() peer_kib=() peer_max_kib=()
snapshot() {
  local label=$1 key=VmRSS pid values=()
  if [ "$label" = peak ]; then key=VmHWM; else sleep 2; fi
  hub_kib[$label]=$(status_kib "$hub_pid" "$key")
  for pid in "${peer_pids[@]}"; do values+=("$(status_kib "$pid" "$key")"); done
  peer_kib[$label]=$(bench_median "${values[@]}")
  peer_max_kib[$label]=$(printf '%s\n' "${values[@]}" | sort -g | tail -n 1)
}
snapshot connected

echo "== hub and $peers peers on one bridge: $files files of 10 KiB, then $gib x 1 GiB"
echo "  hub connected to every peer after $connect_seconds s"

if [ "$files" -gt 0 ]; then
  echo small >"$work/phase"
  # Each peer's share in a folder of its own, names unique over all peers.
  for ((i = 1; i <= peers; i++)); do
    count=$((files / peers + (i <= files % peers ? 1 : 0)))
    mkdir -p "$work/small/$i"
    [ "$count" -gt 0 ] || continue
    head -c $((count * 10240)) /dev/urandom |
      split -b 10240 -d -a 6 --additional-suffix=.bin - "$work/small/$i/$(peer_name "$i")-"
  done
  from=$(($(wc -l <"$hub_log") + 1))
  sends=()
  t0=$(bench_now)
  for ((i = 1; i <= peers; i++)); do
    [ -n "$(ls -A "$work/small/$i")" ] || continue
    peer_send "$i" "$small_limit" "$work/small/$i"/*.bin
    sends+=("$!")
  done
  if bench_wait_log "$hub_log" "$from" '"event":"received"' "$files" "$small_limit"; then
    t1=$(bench_now)
  else
    t1=
    echo "  the hub did not receive all $files files within $small_limit s:" \
      "$(tail -n +"$from" "$hub_log" | grep -c '"event":"received"') arrived" >&2
    BENCH_FAILED=1
  fi
  wait_sends "${sends[@]}"
  # The same names and the same bytes in the same order.
  sent_sum=$(cd "$work/small" && find . -name '*.bin' -printf '%f %p\n' | sort | cut -d' ' -f2 | xargs -r cat | md5sum)
  received_sum=$(cd "$hub_dir" && find . -name '*.bin' -printf '%f\n' | sort | xargs -r cat | md5sum)
  [ "$sent_sum" = "$received_sum" ] || { echo "  the received small files differ from the sent ones!" >&2; BENCH_FAILED=1; }
  find "$hub_dir" -maxdepth 1 -name 'Peer*.bin' -delete
  rm -rf "$work/small"
  if [ -n "$t1" ]; then
    small_seconds=$(bench_elapsed "$t0" "$t1")
    printf '  small files: %d in %s s: %s files/s, %s MiB/s\n' "$files" "$small_seconds" \
      "$(awk -v n="$files" -v s="$small_seconds" 'BEGIN { printf "%.0f", n / s }')" \
      "$(bench_mib_per_s $((files * 10240)) "$small_seconds")"
  fi
fi
snapshot small

# One 1 GiB file for the big files and for socat.
big="$work/big.bin"
bytes=$((1 << 30))
head -c "$bytes" /dev/urandom >"$big"
if [ "$gib" -gt 0 ]; then
  echo big >"$work/phase"
  big_times=()
  for ((round = 1; round <= gib; round++)); do
    i=$(((round - 1) % peers + 1))
    from=$(($(wc -l <"$hub_log") + 1))
    bench_prime_memory "$bytes"
    t0=$(bench_now)
    peer_send "$i" "$big_limit" "$big"
    send_pid=$!
    if ! bench_wait_log "$hub_log" "$from" '"event":"received","name":"big.bin"' 1 "$big_limit"; then
      echo "  1 GiB from $(peer_name "$i") (round $round) did not arrive within $big_limit s" >&2
      BENCH_FAILED=1
      break
    fi
    big_times+=("$(bench_elapsed "$t0" "$(bench_now)")")
    wait_sends "$send_pid"
    cmp -s "$big" "$hub_dir/big.bin" || { echo "  round $round: received file differs!" >&2; BENCH_FAILED=1; }
    rm -f "$hub_dir/big.bin"
  done
  if [ "${#big_times[@]}" -gt 0 ]; then
    big_seconds=$(printf '%s\n' "${big_times[@]}" | awk '{ t += $1 } END { printf "%.3f", t }')
    printf '  big files: %d GiB in %s s (the transfers added up; median %s s each): %s MiB/s\n' \
      "${#big_times[@]}" "$big_seconds" "$(bench_median "${big_times[@]}")" \
      "$(bench_mib_per_s $((${#big_times[@]} * bytes)) "$big_seconds")"
  fi
fi
snapshot big
snapshot peak
kill "$sampler" 2>/dev/null
wait "$sampler" 2>/dev/null

leftover=0
for ((i = 1; i <= peers; i++)); do
  leftover=$((leftover + $(find "$(peer_cache "$i")" -type f 2>/dev/null | wc -l)))
done
[ "$leftover" -eq 0 ] || echo "  private copies left in the peers' caches: $leftover" >&2

printf '  RSS in MiB               hub   median peer   largest peer\n'
for label in connected small big peak; do
  case $label in
    connected) text="after connecting" ;;
    small) text="after the small files" ;;
    big) text="after the big files" ;;
    peak) text="peak (VmHWM)" ;;
  esac
  printf '    %-22s %6s   %11s   %12s\n' "$text" "$(mib "${hub_kib[$label]}")" \
    "$(mib "${peer_kib[$label]}")" "$(mib "${peer_max_kib[$label]}")"
done
printf '  hub RSS sampled every second, highest (MiB):'
for phase in connected small big; do
  printf ' %s %s' "$phase" "$(awk -v p="$phase" '$1 == p && $2 > m { m = $2 } END { printf "%.1f", m / 1024 }' "$work/samples")"
done
printf ' (%d samples)\n' "$(wc -l <"$work/samples")"

# The reference: the same link, file to file, with the serves stopped.
bench_stop_serves "$prefix" $((peers + 1))
if e2e_wait 10 test -s "$hub_log.time"; then
  echo "  hub over the whole run (GNU time): $(bench_time_report "$hub_log.time")"
else
  echo "  the hub did not stop within 10 s" >&2
fi
bench_socat_listen "$ns_hub" "$work/socat.out" "$big_limit"
bench_prime_memory "$bytes"
t0=$(bench_now)
bench_socat_send "$(peer_ns 1)" "$hub_address" "$big" "$big_limit"
wait "$BENCH_LISTENER"
t1=$(bench_now)
if cmp -s "$big" "$work/socat.out"; then
  socat_seconds=$(bench_elapsed "$t0" "$t1")
  printf '  socat, 1 GiB from %s to the hub: %s s, %s MiB/s\n' "$(peer_name 1)" "$socat_seconds" \
    "$(bench_mib_per_s "$bytes" "$socat_seconds")"
else
  echo "  socat did not move 1 GiB within $big_limit s" >&2
  BENCH_FAILED=1
fi
rm -f "$big" "$work/socat.out"
[ "$BENCH_FAILED" -eq 0 ]
