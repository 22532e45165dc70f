#!/usr/bin/env bash
# What publishing a received file costs: a received file is created under a
# partial name, locked, written, closed and then renamed to its final name
# without replacing anything (renameat2 RENAME_NOREPLACE). Measured against
# writing the file straight under its final name (create, write, close),
# with the same 10 KiB per file, rounds alternating, medians printed in
# microseconds of CPU time (user and system) per file: CPU time, unlike the
# clock, does not count waiting for other programs of a busy machine.
# Measures and prints; sets no pass mark.
# Usage: scripts/bench-publish.sh [FOLDER...]   (default: /dev/shm /var/tmp)
# BENCH_FILES (default 2000) files per round, BENCH_ROUNDS (default 7) rounds.
set -u
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(/dev/shm /var/tmp)
for folder in "${folders[@]}"; do
  BENCH_FOLDER=$folder python3 - <<'EOF'
import ctypes, fcntl, os, statistics, tempfile, time

libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_NOREPLACE = -100, 1
files = int(os.environ.get("BENCH_FILES", "2000"))
rounds = int(os.environ.get("BENCH_ROUNDS", "7"))
data = os.urandom(10240)
flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC

def straight(folder, i):
    fd = os.open(os.path.join(folder, f"f{i}.bin"), flags, 0o644)
    os.write(fd, data)
    os.close(fd)

def published(folder, i):
    partial = os.path.join(folder, f".f{i}.bin.0123456789abcdef.quillora-partial").encode()
    fd = os.open(partial, flags, 0o644)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    os.write(fd, data)
    os.close(fd)
    final = os.path.join(folder, f"f{i}.bin").encode()
    if libc.renameat2(AT_FDCWD, partial, AT_FDCWD, final, RENAME_NOREPLACE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")

def timed(way, base):
    with tempfile.TemporaryDirectory(dir=base) as folder:
        start = time.process_time()
        for i in range(files):
            way(folder, i)
        return (time.process_time() - start) / files * 1e6

base = os.environ["BENCH_FOLDER"]
results = {"straight": [], "published": []}
for _ in range(rounds):
    results["straight"].append(timed(straight, base))
    results["published"].append(timed(published, base))
s, p = statistics.median(results["straight"]), statistics.median(results["published"])
print(f"{base}: {files} files of 10 KiB, {rounds} rounds (median us of CPU per file): "
      f"straight {s:.1f}, partial + rename {p:.1f}, difference {p - s:.1f}")
EOF
done
