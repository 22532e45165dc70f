# shellcheck shell=bash
# Helpers of the benchmarks that run `quillora serve` instances in network
# namespaces. Source from the top of the repository (it sources the
# namespace, instance and mesh helpers), then call bench_prepare.
#   bench_prepare PREFIX COUNT     checks, namespaces, BENCH_WORK, cleanup on exit
#   bench_now                      seconds since the epoch, with nanoseconds
#   bench_elapsed A B              B - A, three decimals
#   bench_mib_per_s BYTES SECONDS  throughput, one decimal
#   bench_median VALUES...         the median (the lower middle of an even count)
#   bench_number NAME VALUE MIN [MAX]
#                                  VALUE is a whole number in MIN..MAX, else exits
#   bench_prime_memory BYTES       see below
#   bench_serve_timed NS NAME LOG [ARGS...]
#                                  serve under GNU time (report in LOG.time)
#   bench_wait_connected LOG COUNT SECONDS
#                                  the serve of LOG is connected to COUNT devices
#   bench_stop_serves PREFIX COUNT SIGTERM to the serve in each of PREFIX-1..COUNT
#   bench_time_report LOG.time     "peak RSS <MiB> MiB, CPU <s> s" of a GNU time report
#   bench_wait_log LOG FROM PATTERN COUNT SECONDS
#                                  waits until COUNT lines of LOG from line FROM
#                                  on contain PATTERN (fixed string)
#   bench_socat_listen NS OUT SECONDS [CPU_FILE]
#   bench_socat_send NS ADDRESS FILE SECONDS [CPU_FILE]
#                                  socat file to file over port 9000 (below)

source scripts/netns-lib.sh
source tests/e2e/e2e-lib.sh
source tests/mesh/mesh-lib.sh

# bench_prepare PREFIX COUNT: checks what the benchmarks need (root and ip
# netns, socat, GNU time, python3, QUILLORA: the binary, default
# build/bin/quillora), makes the namespaces PREFIX-1..COUNT on one bridge
# (netns_create) and BENCH_WORK, a folder in BENCH_TMP (default /var/tmp). The
# instances' homes (receive folders, private copies) move beside it, so that
# BENCH_TMP=/dev/shm keeps every byte off the disk. On exit the namespaces
# and both folders go; with BENCH_FAILED set to 1 the logs (BENCH_WORK/*.log*)
# are kept in /tmp.
bench_prepare() {
  local tool
  QUILLORA=$(realpath "${QUILLORA:-build/bin/quillora}")
  [ -x "$QUILLORA" ] || { echo "build quillora first (or set QUILLORA)" >&2; exit 1; }
  for tool in socat /usr/bin/time python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
  done
  netns_available || { echo "needs root and ip netns" >&2; exit 1; }
  rmdir "$E2E_DIR" && E2E_DIR=$(mktemp -d "${BENCH_TMP:-/var/tmp}/quillora-e2e.XXXXXX") || exit 1
  BENCH_WORK=$(mktemp -d "${BENCH_TMP:-/var/tmp}/quillora-bench.XXXXXX") || exit 1
  BENCH_FAILED=0
  trap bench_finish EXIT
  netns_create "$1" "$2" || { echo "could not create namespaces" >&2; exit 1; }
}

bench_finish() {
  local kept
  if [ "$BENCH_FAILED" -ne 0 ] && kept=$(mktemp -d /tmp/quillora-bench-logs.XXXXXX); then
    cp "$BENCH_WORK"/*.log* "$kept/" 2>/dev/null
    echo "logs kept in $kept"
  fi
  e2e_cleanup
  rm -rf "$BENCH_WORK"
}

bench_now() { date +%s.%N; }
bench_elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
bench_mib_per_s() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.1f", bytes / 1048576 / s }'; }
bench_median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

bench_number() {
  if ! [[ $2 =~ ^(0|[1-9][0-9]*)$ ]] || [ "$2" -lt "$3" ] || [ "$2" -gt "${4:-$2}" ]; then
    echo "$1 must be a whole number >= $3${4:+ and <= $4} (is \"$2\")" >&2
    exit 2
  fi
}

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

bench_connected_at_least() { [ "$(mesh_connected_count "$1")" -ge "$2" ]; }

bench_wait_connected() {
  local log=$1 count=$2 limit=$3
  e2e_wait "$limit" bench_connected_at_least "$log" "$count" && return 0
  echo "$(basename "$log" .log) was not connected to all $count devices within $limit s:" \
    "$(mesh_connected_count "$log") connected" >&2
  return 1
}

bench_stop_serves() {
  local i pid
  for ((i = 1; i <= $2; i++)); do
    pid=$(e2e_serve_pid "$1-$i") && kill -TERM "$pid"
  done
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

# bench_socat_listen NS OUT SECONDS [CPU_FILE]: socat in NS, in the
# background (pid in BENCH_LISTENER), takes one connection on port 9000 and
# writes what comes to OUT; it is listening when this returns. Its CPU
# seconds ("user system") are appended to CPU_FILE.
bench_socat_listen() {
  local ns=$1 out=$2 limit=$3 timer=()
  [ -z "${4:-}" ] || timer=(/usr/bin/time -f '%U %S' -a -o "$4")
  ip netns exec "$ns" "${timer[@]}" timeout "$limit" \
    socat -u -b 1048576 TCP-LISTEN:9000,reuseaddr OPEN:"$out",creat,trunc &
  BENCH_LISTENER=$!
  NETNS_PIDS+=("$BENCH_LISTENER")
  e2e_wait 5 bash -c "ip netns exec '$ns' ss -ltn | grep -q ':9000 '" ||
    { echo "socat did not listen in $ns" >&2; return 1; }
}

# bench_socat_send NS ADDRESS FILE SECONDS [CPU_FILE]: sends FILE from NS to
# the listener at ADDRESS.
bench_socat_send() {
  local ns=$1 address=$2 file=$3 limit=$4 timer=()
  [ -z "${5:-}" ] || timer=(/usr/bin/time -f '%U %S' -a -o "$5")
  ip netns exec "$ns" "${timer[@]}" timeout "$limit" socat -u -b 1048576 OPEN:"$file" TCP:"$address":9000
}
