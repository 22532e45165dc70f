#!/usr/bin/env bash
# Flood benchmark: how long a running `quillora serve` takes to absorb a
# flood of offers and of texts from one peer, 2,000 and 20,000 of each (the
# target is under 2 s for 20,000, and the time linear in the count). The
# flood comes from quillora-flood (built from tests/hostile) in a second
# network namespace joined over veth; it is timed from its first byte to
# the moment serve closes the connection for the hello with another peer
# id that ends the flood, so every message before it was handled. socat
# moving the same bytes over the same link is the baseline. Also prints
# serve's CPU time and peak RSS. Measures and prints; sets no pass mark.
# Needs root and socat.
# Usage: scripts/bench-flood.sh [COUNTS...]   (default: 2000 20000)
# BENCH_ROUNDS (default 3) sets the rounds per count and kind.
set -u
cd "$(dirname "$0")/.."
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(2000 20000)
QUILLORA=$(realpath "${QUILLORA:-build/bin/quillora}")
FLOOD=$(realpath "${QUILLORA_FLOOD:-build/tests/hostile/quillora-flood}")
[ -x "$QUILLORA" ] && [ -x "$FLOOD" ] || { echo "build quillora and quillora-flood first" >&2; exit 1; }
for tool in socat /usr/bin/time ss; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
source scripts/netns-lib.sh
source tests/e2e/e2e-lib.sh
netns_available || { echo "needs root and ip netns" >&2; exit 1; }
work=$(mktemp -d /tmp/quillora-flood.XXXXXX)
trap 'e2e_cleanup; [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT

prefix="qf$$"
netns_create "$prefix" 2 || { echo "could not create namespaces" >&2; exit 1; }
ns_serve="$prefix-1" ns_flood="$prefix-2"
serve_address=192.0.2.11 serve_port=9100 sink_port=9200

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
listening() { ip netns exec "$1" ss -ltn | grep -q ":$2 "; }

home="$work/home"
mkdir -p "$home/run" && chmod 700 "$home/run"
ip netns exec "$ns_serve" env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
  XDG_RUNTIME_DIR="$home/run" /usr/bin/time -v -o "$work/serve.time" \
  "$QUILLORA" serve --json --dnssd embedded --interface eth0 --port "$serve_port" --name Target \
  >"$work/serve.log" 2>&1 &
NETNS_PIDS+=("$!")
e2e_wait 20 listening "$ns_serve" "$serve_port" || { echo "serve did not start" >&2; exit 1; }

serve_pid=$(e2e_serve_pid "$ns_serve")
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$serve_pid/stat"; }
ticks_per_s=$(getconf CLK_TCK)

# One flood against serve; prints seconds, and serve's CPU seconds after a
# space. CPU time is what the flood cost serve; wall time also shows what
# else the machine does meanwhile.
time_serve() {
  local before seconds
  before=$(cpu_ticks)
  seconds=$(ip netns exec "$ns_flood" "$FLOOD" --host "$serve_address" --port "$serve_port" --kind "$1" --count "$2")
  sleep 0.2 # what serve still does after the close counts too
  echo "$seconds $(awk -v a="$before" -v b="$(cpu_ticks)" -v t="$ticks_per_s" 'BEGIN { printf "%.2f", (b - a) / t }')"
}

# The same bytes into socat, which throws them away; prints seconds.
time_socat() {
  local file=$1 listener t0 t1
  ip netns exec "$ns_serve" socat -u TCP-LISTEN:$sink_port,reuseaddr OPEN:/dev/null &
  listener=$!
  NETNS_PIDS+=("$listener")
  e2e_wait 5 listening "$ns_serve" "$sink_port"
  t0=$(now)
  ip netns exec "$ns_flood" socat -u OPEN:"$file" TCP:$serve_address:$sink_port
  wait "$listener"
  t1=$(now)
  elapsed "$t0" "$t1"
}

rounds=${BENCH_ROUNDS:-3}
for kind in offers texts; do
  for count in "${counts[@]}"; do
    "$FLOOD" --kind "$kind" --count "$count" --dump "$work/flood.bin" || exit 1
    serve_times=() serve_cpu=() socat_times=()
    # Rounds alternate between the two; medians even out the machine's noise.
    for ((round = 1; round <= rounds; round++)); do
      read -r seconds cpu <<<"$(time_serve "$kind" "$count")"
      serve_times+=("$seconds") serve_cpu+=("$cpu")
      socat_times+=("$(time_socat "$work/flood.bin")")
    done
    printf '%-6s x %6d (%4.1f MB): serve %6.3f s (CPU %5.2f s)   socat %6.3f s   (serve rounds: %s)\n' "$kind" \
      "$count" "$(awk -v b="$(stat -c %s "$work/flood.bin")" 'BEGIN { print b / 1e6 }')" \
      "$(median "${serve_times[@]}")" "$(median "${serve_cpu[@]}")" "$(median "${socat_times[@]}")" "${serve_times[*]}"
  done
done

kill -TERM "$(e2e_serve_pid "$ns_serve")" 2>/dev/null
e2e_wait 10 test -s "$work/serve.time" || true
awk -F': ' '/User time|System time/ { t += $2 } /Maximum resident/ { kb = $2 }
  END { printf "serve over all rounds: CPU %.1f s, peak RSS %.1f MiB\n", t, kb / 1024 }' "$work/serve.time"
printf 'serve printed %d lines (%d bytes)\n' "$(wc -l <"$work/serve.log")" "$(wc -c <"$work/serve.log")"
