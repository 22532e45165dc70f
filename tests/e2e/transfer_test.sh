#!/usr/bin/env bash
# Files and texts end to end: `quillora send` handed to a running serve in
# one network namespace, serve instances receiving in others. Checks that
# files arrive byte for byte, names stay unique, rejections and overlong
# texts fail the send, a sender killed mid-file leaves nothing behind,
# history and received files survive restarts, and a receiver killed
# mid-file leaves no file under the offered name.
# Usage: transfer_test.sh QUILLORA [embedded|system]. Exits 77 (skipped)
# where namespaces cannot be made.
set -u
here=$(cd "$(dirname "$0")" && pwd)
QUILLORA=$(realpath "$1")
E2E_DNSSD=${2:-embedded}
source "$here/../../scripts/netns-lib.sh"
source "$here/e2e-lib.sh"

if ! netns_available; then
  echo "SKIP: needs root and ip netns"
  exit 77
fi
if ! command -v script >/dev/null; then
  echo "SKIP: needs script (bsdutils)"
  exit 77
fi
trap 'exec 7>&- 2>/dev/null; e2e_cleanup' EXIT
prefix="qt$$"
files="$E2E_DIR/files"
mkdir -p "$files"

netns_create "$prefix" 3 || { echo "FAIL: could not create namespaces"; exit 1; }
ns_send="$prefix-1" ns_recv="$prefix-2" ns_picky="$prefix-3"
recv_dir="$(e2e_home "$ns_recv" Receiver)/Downloads/Quillora"
picky_dir="$(e2e_home "$ns_picky" Picky)/Downloads/Quillora"

# Picky answers offers on a terminal; the test types into this fifo.
mkfifo "$E2E_DIR/picky-input"
exec 7<>"$E2E_DIR/picky-input"

e2e_serve_own "$ns_send" Sender
e2e_serve_own "$ns_recv" Receiver --auto-accept=any
e2e_serve_tty "$ns_picky" Picky "$E2E_DIR/picky-input"
for peer in Receiver Picky; do
  e2e_check "Sender lists $peer connected" e2e_wait 15 e2e_peer_state "$E2E_DIR/Sender.log" "$peer" connected
done

# The receiver lists a file as received, and has written it completely.
received() { grep -q "\"event\":\"received\",\"name\":\"$1\"" "$E2E_DIR/Receiver.log"; }
same_file() { cmp -s "$1" "$2"; }

echo "== files of 0, 1, 65,536, 65,537 bytes and 3 MiB arrive intact"
head -c 0 /dev/urandom >"$files/zero.bin"
head -c 1 /dev/urandom >"$files/one.bin"
head -c 65536 /dev/urandom >"$files/frame.bin"
head -c 65537 /dev/urandom >"$files/frame-plus-one.bin"
head -c $((3 * 1024 * 1024)) /dev/urandom >"$files/three-mib.bin"
(cd "$files" && e2e_quillora "$ns_send" Sender send --to Receiver zero.bin one.bin frame.bin frame-plus-one.bin three-mib.bin)
status=$?
e2e_check "send exits 0 (got $status: $(head -c 300 "$E2E_DIR/err"))" test "$status" -eq 0
e2e_check "send was handed to the running serve" grep -q '"direction":"sending".*"name":"three-mib.bin"' "$E2E_DIR/Sender.log"
e2e_check "send printed a line per file" test "$(grep -c '^completed' "$E2E_DIR/out")" -eq 5
for f in zero.bin one.bin frame.bin frame-plus-one.bin three-mib.bin; do
  e2e_check "$f received" e2e_wait 10 received "$f"
  e2e_check "$f identical" same_file "$files/$f" "$recv_dir/$f"
done
# Accepted on arrival: nothing waits for an answer, so no offer is listed.
e2e_check "receiver listed no offer as waiting" test "$(e2e_event_count "$E2E_DIR/Receiver.log" '"event":"offer"')" -eq 0
e2e_check "receiver records completed" test \
  "$(grep '"event":"transfer"' "$E2E_DIR/Receiver.log" | grep -c '"direction":"receiving".*"state":"completed"')" -ge 5

echo "== two files of the same name get two names"
mkdir -p "$files/a" "$files/b"
echo first >"$files/a/same"
echo second >"$files/b/same"
e2e_quillora "$ns_send" Sender send --to Receiver "$files/a/same" "$files/b/same"
status=$?
e2e_check "send exits 0 (got $status)" test "$status" -eq 0
e2e_check "same-1 received" e2e_wait 10 received same-1
e2e_check "both contents kept" bash -c "cat '$recv_dir/same' '$recv_dir/same-1' | sort | tr '\n' ' ' | grep -qx 'first second '"

echo "== a declined offer fails the send"
echo "not wanted" >"$files/declined.txt"
e2e_quillora "$ns_send" Sender send --to Picky "$files/declined.txt" &
send_pid=$!
if e2e_wait 15 grep -q "Accept declined.txt (11 bytes) from Sender? \[y/N\]" "$E2E_DIR/Picky.log"; then
  echo "ok: Picky asks"
  echo n >&7
else
  echo "FAIL: Picky asks"
  E2E_FAILURES=$((E2E_FAILURES + 1))
fi
wait "$send_pid"
status=$?
e2e_check "send exits 1 (got $status)" test "$status" -eq 1
e2e_check "reason on standard error" grep -q "declined.txt to Picky: The device declined the file." "$E2E_DIR/err"
e2e_check "nothing written at Picky" bash -c "[ ! -e '$picky_dir/declined.txt' ]"

echo "== texts up to 10,000 characters"
long_text=$(python3 -c 'print("👍🏽" * 10000, end="")')
e2e_quillora "$ns_send" Sender send --to Receiver --text "$long_text"
status=$?
e2e_check "10,000 emoji: send exits 0 (got $status: $(head -c 300 "$E2E_DIR/err"))" test "$status" -eq 0
text_arrived() {
  grep '"event":"text"' "$E2E_DIR/Receiver.log" |
    python3 -c 'import json,sys; sys.exit(0 if any(json.loads(l)["text"] == "👍🏽" * 10000 for l in sys.stdin) else 1)'
}
e2e_check "10,000 emoji arrive unchanged" e2e_wait 10 text_arrived
e2e_quillora "$ns_send" Sender send --to Receiver --text "${long_text}x"
status=$?
e2e_check "10,001 characters: send exits 1 (got $status)" test "$status" -eq 1
e2e_check "10,001 characters: reason names the limit" grep -Eq '10[,.]?000' "$E2E_DIR/err"

echo "== a standalone send (no running instance) delivers too"
echo "standalone" >"$files/standalone.txt"
e2e_quillora "$ns_picky" Loner send --to Receiver --wait 20 "$files/standalone.txt"
status=$?
e2e_check "standalone send exits 0 (got $status: $(head -c 300 "$E2E_DIR/err"))" test "$status" -eq 0
e2e_check "standalone file identical" e2e_wait 10 same_file "$files/standalone.txt" "$recv_dir/standalone.txt"
e2e_quillora "$ns_picky" Loner send --to Nobody --wait 2 --text hello
status=$?
e2e_check "no such device: exit 3 (got $status)" test "$status" -eq 3

echo "== a sender killed mid-file leaves no partial file"
# Slow the sender's link so the file is still moving when it dies.
ip netns exec "$ns_send" tc qdisc add dev eth0 root tbf rate 200mbit burst 256kb latency 100ms 2>/dev/null || true
head -c $((256 * 1024 * 1024)) /dev/zero >"$files/big.bin"
e2e_quillora "$ns_send" Sender send --to Receiver "$files/big.bin" &
send_pid=$!
moving() { grep '"name":"big.bin"' "$E2E_DIR/Receiver.log" | grep -q '"state":"transferring"'; }
e2e_check "big.bin is moving" e2e_wait 20 moving
sender_pid=$(e2e_serve_pid "$ns_send")
kill -KILL "$sender_pid"
wait "$sender_pid" 2>/dev/null
wait "$send_pid"
status=$?
e2e_check "send exits 1 when its instance dies (got $status)" test "$status" -eq 1
e2e_check "receiver fails its record" e2e_wait 10 bash -c \
  "grep '\"name\":\"big.bin\"' '$E2E_DIR/Receiver.log' | grep -q '\"direction\":\"receiving\".*\"state\":\"failed\"'"
e2e_check "no partial file" bash -c "[ -z \"\$(ls -A '$recv_dir' | grep 'big')\" ]"
ip netns exec "$ns_send" tc qdisc del dev eth0 root 2>/dev/null || true
rm -f "$files/big.bin"

echo "== history and received files after restarting"
e2e_serve_own "$ns_send" Sender
restarted_history() {
  grep '"name":"big.bin"' "$E2E_DIR/Sender.log" | grep '"direction":"sending"' | tail -n 1 | grep -q '"state":"failed"'
}
e2e_check "sender's unfinished record comes back failed" e2e_wait 10 restarted_history
e2e_check "sender's history keeps completed records" \
  bash -c "grep '\"name\":\"three-mib.bin\"' '$E2E_DIR/Sender.log' | tail -n 1 | grep -q '\"state\":\"completed\"'"
kill -TERM "$(e2e_serve_pid "$ns_recv")"
e2e_wait 5 bash -c "! e2e_serve_pid '$ns_recv' >/dev/null" 2>/dev/null || sleep 1
: >"$E2E_DIR/Receiver.log"
e2e_serve_own "$ns_recv" Receiver --auto-accept=any
e2e_check "received files listed at start" e2e_wait 10 bash -c \
  "grep '\"event\":\"receivedFiles\"' '$E2E_DIR/Receiver.log' | grep -q '\"name\":\"three-mib.bin\".*' "
e2e_check "receiver history has completed records" e2e_wait 5 bash -c \
  "grep '\"event\":\"transfer\"' '$E2E_DIR/Receiver.log' | grep '\"name\":\"frame.bin\"' | grep -q '\"state\":\"completed\"'"

echo "== a receiver killed mid-file leaves no file under the offered name"
e2e_check "Sender lists the restarted Receiver connected" e2e_wait 15 e2e_peer_state "$E2E_DIR/Sender.log" Receiver connected
ip netns exec "$ns_send" tc qdisc add dev eth0 root tbf rate 100mbit burst 256kb latency 100ms 2>/dev/null || true
head -c $((64 * 1024 * 1024)) /dev/zero >"$files/movie.mp4"
e2e_quillora "$ns_send" Sender send --to Receiver "$files/movie.mp4" &
send_pid=$!
partial_file() { find "$recv_dir" -maxdepth 1 -name '.movie.mp4.*.quillora-partial' | head -n 1; }
partial_past_8mib() {
  local partial
  partial=$(partial_file)
  [ -n "$partial" ] && [ "$(stat -c %s "$partial")" -ge $((8 * 1024 * 1024)) ]
}
e2e_check "movie.mp4 arrives into a partial file" e2e_wait 30 partial_past_8mib
receiver_pid=$(e2e_serve_pid "$ns_recv")
kill -KILL "$receiver_pid"
wait "$receiver_pid" 2>/dev/null
e2e_check "nothing under the offered name" bash -c "[ -z \"\$(ls '$recv_dir' | grep '^movie')\" ]"
e2e_check "the partial file is left behind" test -n "$(partial_file)"
wait "$send_pid"
status=$?
e2e_check "send exits 1 when the receiver dies (got $status)" test "$status" -eq 1
ip netns exec "$ns_send" tc qdisc del dev eth0 root 2>/dev/null || true
: >"$E2E_DIR/Receiver.log"
e2e_serve_own "$ns_recv" Receiver --auto-accept=any
interrupted_record() {
  grep '"event":"transfer"' "$E2E_DIR/Receiver.log" | grep '"name":"movie.mp4"' |
    grep '"direction":"receiving"' | grep '"state":"failed"' | grep -q 'Quillora quit before'
}
e2e_check "after a restart the record is failed" e2e_wait 10 interrupted_record
e2e_check "after a restart the partial file is gone" e2e_wait 10 bash -c "[ -z \"\$(ls -A '$recv_dir' | grep 'movie')\" ]"
e2e_check "received files do not list it" bash -c \
  "! grep '\"event\":\"receivedFiles\"' '$E2E_DIR/Receiver.log' | grep -q 'movie.mp4'"
rm -f "$files/movie.mp4"

if [ "$E2E_FAILURES" -gt 0 ]; then
  echo "$E2E_FAILURES check(s) failed"
  for log in "$E2E_DIR"/*.log "$E2E_DIR/err"; do echo "--- $log"; tail -n 15 "$log" | cut -c1-400; done
  exit 1
fi
echo "all checks passed"
