#!/usr/bin/env bash
# How long `quillora send` takes from exec to reaching the running instance
# (connect() on its control socket), against socat connecting to the same
# socket, measured the same way in the same run: strace stops each program
# only at execve and connect (seccomp filter), so the rest runs at full
# speed. Rounds alternate; prints medians and the spread.
# Usage: scripts/bench-startup.sh   (BENCH_ROUNDS, default 21)
# Needs root (its own network namespace), strace and socat.
set -u
cd "$(dirname "$0")/.." || exit 1
command -v strace >/dev/null || { echo "needs strace" >&2; exit 1; }
source scripts/bench-lib.sh
rounds=${BENCH_ROUNDS:-21}
bench_number BENCH_ROUNDS "$rounds" 1
bench_prepare "qbs$$" 1
ns="qbs$$-1"
instance_env=$(e2e_instance_env "$ns" Bench)
# shellcheck disable=SC2086
ip netns exec "$ns" env $instance_env "$QUILLORA" serve --json --dnssd embedded --interface eth0 --name Bench \
  >"$BENCH_WORK/serve.log" 2>&1 &
NETNS_PIDS+=("$!")
socket="$(e2e_home "$ns" Bench)/runtime/quillora-control"
e2e_wait 10 test -S "$socket" || { echo "the instance did not start" >&2; BENCH_FAILED=1; exit 1; }
echo x >"$BENCH_WORK/file"

# exec_to_connect_ms COMMAND...: milliseconds from its execve to its first
# connect() on a Unix socket.
exec_to_connect_ms() {
  # shellcheck disable=SC2086
  ip netns exec "$ns" env $instance_env strace --seccomp-bpf -f -ttt -e trace=execve,connect \
    -o "$BENCH_WORK/trace" "$@" >/dev/null 2>&1
  awk '/execve\(/ && !s { s = $2 } /connect\(.*sun_path/ && !c { c = $2 }
       END { if (s && c) printf "%.1f\n", (c - s) * 1000; else print "nan" }' "$BENCH_WORK/trace"
}

spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }

quillora_ms=() socat_ms=()
for ((round = 1; round <= rounds; round++)); do
  # A device nobody has: the command reaches the instance, which answers at once.
  quillora_ms+=("$(exec_to_connect_ms "$QUILLORA" send --to nobody --wait 0 "$BENCH_WORK/file")")
  socat_ms+=("$(exec_to_connect_ms socat -u /dev/null UNIX-CONNECT:"$socket")")
done
echo "== exec to connect on the control socket, $rounds rounds (load $(cut -d' ' -f1-3 /proc/loadavg))"
printf '  quillora send: %s ms median (%s)\n' "$(bench_median "${quillora_ms[@]}")" "$(spread "${quillora_ms[@]}")"
printf '  socat:         %s ms median (%s)\n' "$(bench_median "${socat_ms[@]}")" "$(spread "${socat_ms[@]}")"
printf '  quillora send loads %s shared libraries\n' "$(ldd "$QUILLORA" | grep -c '=>')"
