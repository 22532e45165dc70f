# shellcheck shell=bash
# Helpers of the benchmarks that run `quillora serve` instances in network
# namespaces. Source after scripts/netns-lib.sh and tests/e2e/e2e-lib.sh;
# set QUILLORA to the binary.
#   bench_now                      seconds since the epoch, with nanoseconds
#   bench_elapsed A B              B - A, three decimals
#   bench_mib_per_s BYTES SECONDS  throughput, one decimal
#   bench_median VALUES...         the median (the lower middle of an even count)
#   bench_prime_memory BYTES       see below
#   bench_serve_timed NS NAME LOG [ARGS...]
#                                  serve under GNU time (report in LOG.time)
#   bench_time_report LOG.time     "peak RSS <MiB> MiB, CPU <s> s" of a GNU time report
#   bench_wait_log LOG FROM PATTERN COUNT SECONDS
#                                  waits until COUNT lines of LOG from line FROM
#                                  on contain PATTERN (fixed string)
#   bench_number NAME VALUE MIN    VALUE is a whole number >= MIN, else exits

bench_now() { date +%s.%N; }
bench_elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
bench_mib_per_s() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.1f", bytes / 1048576 / s }'; }
bench_median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# bench_prime_memory BYTES: writes and deletes BYTES right before a timed run,
# so every run writes into memory the system has just freed. A VM that hands
# freed memory back to its host charges about a second per GiB for the first
# touch of fresh memory, which would otherwise fall on whichever run is first.
# Anonymous memory, so no dirty pages are left to write back.
bench_prime_memory() {
  python3 -c "import sys; b = b'\x01' * int(sys.argv[1])" "$1"
}

# bench_serve_timed NS NAME LOG [ARGS...]: serve with its own home and
# runtime directory (e2e_instance_env), embedded DNS-SD on eth0, under GNU
# time; its events in LOG, the time report in LOG.time.
bench_serve_timed() {
  local ns=$1 name=$2 log=$3
  shift 3
  # shellcheck disable=SC2046
  ip netns exec "$ns" env $(e2e_instance_env "$ns" "$name") /usr/bin/time -v -o "$log.time" \
    "$QUILLORA" serve --json --dnssd embedded --interface eth0 --name "$name" "$@" >"$log" 2>&1 &
  NETNS_PIDS+=("$!")
}

bench_time_report() {
  awk -F': ' '/Maximum resident set size/ { kib = $2 } /User time|System time/ { cpu += $2 }
    END { printf "peak RSS %.1f MiB, CPU %.2f s", kib / 1024, cpu }' "$1" 2>/dev/null
}

# bench_wait_log LOG FROM PATTERN COUNT SECONDS: tail -F follows LOG as it
# grows, so the COUNTth line is seen as soon as it is written, without
# polling. Returns 1 when they did not all come within SECONDS.
bench_wait_log() {
  local log=$1 from=$2 pattern=$3 count=$4 limit=$5 found
  found=$(
    timeout "$limit" grep -c -m "$count" -F -- "$pattern" <(exec tail -F -n +"$from" "$log" 2>/dev/null)
    kill "$!" 2>/dev/null # the tail
  )
  [ "${found:-0}" -ge "$count" ]
}

bench_number() {
  [[ $2 =~ ^(0|[1-9][0-9]*)$ ]] && [ "$2" -ge "$3" ] || { echo "$1 must be a whole number >= $3 (is \"$2\")" >&2; exit 2; }
}
