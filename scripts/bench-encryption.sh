#!/usr/bin/env bash
# What encrypting the link costs, between two network namespaces joined over
# veth: a file (default 1 GiB) sent with `quillora send` to a connected
# `quillora serve --auto-accept=any`, over an encrypted link and over a plain one
# (QUILLORA_PLAIN_LINKS=1 on both sides), and the same bytes with socat over
# TLS 1.3 with the same suite (set through OPENSSL_CONF) and over plain TCP.
# Rounds alternate between Quillora and socat; prints medians, the
# encrypted/plain ratio of each, the ratio of encrypted Quillora to socat
# over TLS, sender and receiver CPU per GiB, and the load average (other
# work on the machine moves the figures). Measures and prints; sets no pass
# mark. Needs root, socat, openssl and GNU time.
# Usage: scripts/bench-encryption.sh [SIZE_MIB]   (default 1024)
# BENCH_ROUNDS (default 3); BENCH_SUITE (default TLS_AES_128_GCM_SHA256, or
# TLS_CHACHA20_POLY1305_SHA256) is the suite socat uses, to be compared with
# the one Quillora's peers settle on (the first of TlsContext::cipherSuites).
# Last, the handshake's cost (tests/bench/bench_handshake, built here).
set -u
cd "$(dirname "$0")/.." || exit 1
size_mib=${1:-1024}
rounds=${BENCH_ROUNDS:-3}
suite=${BENCH_SUITE:-TLS_AES_128_GCM_SHA256}
source scripts/bench-lib.sh
bench_number SIZE_MIB "$size_mib" 1
bench_number BENCH_ROUNDS "$rounds" 1 20
command -v openssl >/dev/null || { echo "needs openssl (scripts/install-deps.sh)" >&2; exit 1; }
prefix="qe$$"
bench_prepare "$prefix" 2
work=$BENCH_WORK
ns_send="$prefix-1" ns_recv="$prefix-2"
recv_address=192.0.2.12
bytes=$((size_mib * 1024 * 1024))
limit=$((bytes * 2 / 1048576 + 60))

# socat's TLS: a throwaway Ed25519 certificate, TLS 1.3 with one suite and X25519.
openssl req -x509 -newkey ed25519 -nodes -keyout "$work/socat.key" -out "$work/socat.crt" \
  -subj /CN=bench -days 1 2>/dev/null || { echo "openssl could not make a certificate" >&2; exit 1; }
cat >"$work/openssl.cnf" <<CONF
openssl_conf = default_conf
[default_conf]
ssl_conf = ssl_sect
[ssl_sect]
system_default = system_default_sect
[system_default_sect]
MinProtocol = TLSv1.3
Ciphersuites = $suite
Groups = X25519
CONF
export OPENSSL_CONF="$work/openssl.cnf"

serve_cpu_seconds() {
  local pid
  pid=$(e2e_serve_pid "$1") || { echo 0; return; }
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / hz }' "/proc/$pid/stat"
}

# start_serves SENDER RECEIVER: the two serves, connected; plain when
# QUILLORA_PLAIN_LINKS=1 is set. Each kind of link has homes of its own, so
# keys pinned by the encrypted run do not refuse the plain one.
start_serves() {
  bench_serve_timed "$ns_send" "$1" "$work/sender.log"
  bench_serve_timed "$ns_recv" "$2" "$work/receiver.log" --auto-accept=any
  e2e_wait 30 e2e_peer_state "$work/sender.log" "$2" connected || { echo "serves did not connect" >&2; exit 1; }
  sleep 2
}

stop_serves() {
  local ns pid
  for ns in "$ns_send" "$ns_recv"; do
    pid=$(e2e_serve_pid "$ns") && kill -TERM "$pid"
  done
  e2e_wait 10 bash -c "[ -s '$work/sender.log.time' ] && [ -s '$work/receiver.log.time' ]" || true
  rm -f "$work"/*.log "$work"/*.time
}

# time_quillora SENDER RECEIVER FILE: one timed send; prints seconds.
time_quillora() {
  local sender=$1 receiver=$2 file=$3 name lines t0 t1 recv_dir
  name=$(basename "$file")
  recv_dir="$(e2e_home "$ns_recv" "$receiver")/Downloads/Quillora"
  lines=$(wc -l <"$work/receiver.log")
  bench_prime_memory "$bytes"
  t0=$(bench_now)
  # shellcheck disable=SC2046
  ip netns exec "$ns_send" env $(e2e_instance_env "$ns_send" "$sender") "$QUILLORA" send --to "$receiver" "$file" \
    >"$work/send.out" 2>"$work/send.err" &
  local send_pid=$!
  bench_wait_log "$work/receiver.log" $((lines + 1)) "\"event\":\"received\",\"name\":\"$name\"" 1 "$limit" ||
    echo "  transfer did not finish within $limit s" >&2
  t1=$(bench_now)
  wait "$send_pid" || echo "  send failed: $(head -c 300 "$work/send.err")" >&2
  cmp -s "$file" "$recv_dir/$name" || echo "  received file differs!" >&2
  rm -f "$recv_dir/$name"
  bench_elapsed "$t0" "$t1"
}

# time_socat tls|plain FILE: the same bytes with socat; prints seconds. CPU
# seconds of both ends are appended to socat-<kind>.cpu.
time_socat() {
  local kind=$1 file=$2 listen connect t0 t1
  if [ "$kind" = tls ]; then
    listen="OPENSSL-LISTEN:9000,reuseaddr,cert=$work/socat.crt,key=$work/socat.key,verify=0"
    connect="OPENSSL:$recv_address:9000,verify=0"
  else
    listen="TCP-LISTEN:9000,reuseaddr"
    connect="TCP:$recv_address:9000"
  fi
  ip netns exec "$ns_recv" /usr/bin/time -f '%U %S' -a -o "$work/socat-$kind-recv.cpu" timeout "$limit" \
    socat -u -b 1048576 "$listen" OPEN:"$work/socat.out",creat,trunc &
  local listener=$!
  NETNS_PIDS+=("$listener")
  e2e_wait 5 bash -c "ip netns exec '$ns_recv' ss -ltn | grep -q ':9000 '" || echo "socat did not listen" >&2
  bench_prime_memory "$bytes"
  t0=$(bench_now)
  ip netns exec "$ns_send" /usr/bin/time -f '%U %S' -a -o "$work/socat-$kind-send.cpu" timeout "$limit" \
    socat -u -b 1048576 OPEN:"$file" "$connect"
  wait "$listener"
  t1=$(bench_now)
  cmp -s "$file" "$work/socat.out" || echo "  socat's copy differs!" >&2
  rm -f "$work/socat.out"
  bench_elapsed "$t0" "$t1"
}

per_gib() { awk -v c="$1" -v m="$size_mib" -v r="$rounds" 'BEGIN { printf "%.2f", c / (m * r / 1024) }'; }
cpu_sum() { awk '{ t += $1 + $2 } END { printf "%.2f", t + 0 }' "$1" 2>/dev/null; }

file="$work/big.bin"
head -c "$bytes" /dev/urandom >"$file"
echo "== $size_mib MiB, $rounds rounds; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A median sender_cpu receiver_cpu
for kind in tls plain; do
  if [ "$kind" = tls ]; then
    sender=EncSender receiver=EncReceiver
    unset QUILLORA_PLAIN_LINKS
  else
    sender=PlainSender receiver=PlainReceiver
    export QUILLORA_PLAIN_LINKS=1
  fi
  start_serves "$sender" "$receiver"
  send_before=$(serve_cpu_seconds "$ns_send") recv_before=$(serve_cpu_seconds "$ns_recv")
  q_times=() s_times=()
  for ((round = 1; round <= rounds; round++)); do
    sync
    q_times+=("$(time_quillora "$sender" "$receiver" "$file")")
    sync
    s_times+=("$(time_socat "$kind" "$file")")
    printf '  %-5s round %d: quillora %s s, socat %s s\n' "$kind" "$round" "${q_times[-1]}" "${s_times[-1]}"
  done
  sender_cpu[q$kind]=$(awk -v a="$send_before" -v b="$(serve_cpu_seconds "$ns_send")" 'BEGIN { print b - a }')
  receiver_cpu[q$kind]=$(awk -v a="$recv_before" -v b="$(serve_cpu_seconds "$ns_recv")" 'BEGIN { print b - a }')
  stop_serves
  median[q$kind]=$(bench_mib_per_s "$bytes" "$(bench_median "${q_times[@]}")")
  median[s$kind]=$(bench_mib_per_s "$bytes" "$(bench_median "${s_times[@]}")")
done
unset QUILLORA_PLAIN_LINKS

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '  quillora: encrypted %s MiB/s, plain %s MiB/s (medians); encrypted/plain %s\n' \
  "${median[qtls]}" "${median[qplain]}" "$(ratio "${median[qtls]}" "${median[qplain]}")"
printf '  socat:    TLS %s MiB/s, plain %s MiB/s (medians); TLS/plain %s (suite %s)\n' \
  "${median[stls]}" "${median[splain]}" "$(ratio "${median[stls]}" "${median[splain]}")" "$suite"
printf '  encrypted quillora / socat over TLS: %s (target >= 0.9)\n' "$(ratio "${median[qtls]}" "${median[stls]}")"
for kind in tls plain; do
  printf '  CPU per GiB, %-5s: quillora sender %s s, receiver %s s; socat sender %s s, receiver %s s\n' "$kind" \
    "$(per_gib "${sender_cpu[q$kind]}")" "$(per_gib "${receiver_cpu[q$kind]}")" \
    "$(per_gib "$(cpu_sum "$work/socat-$kind-send.cpu")")" "$(per_gib "$(cpu_sum "$work/socat-$kind-recv.cpu")")"
done
# What the handshake adds to a connection: its CPU and time, both sides in
# one process (a real link adds one round trip), the goal being <= 20 ms.
if cmake -S . -B build -DQUILLORA_BUILD_BENCHMARKS=ON >/dev/null && cmake --build build --target bench_handshake >/dev/null; then
  printf '  %s\n' "$(build/tests/bench/bench_handshake 300)"
else
  echo "  (bench_handshake did not build)"
fi
echo "  load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
