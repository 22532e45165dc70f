#!/usr/bin/env python3
"""Waits until every device of a mesh is connected to all the others.

Usage: mesh_watch.py DIR COUNT LIMIT STARTED [--timeline]

DIR holds the devices' `serve --json` logs, Node01.log ... NodeCOUNT.log.
Prints the seconds from STARTED (a Unix time) until the newest "peers" event
of every log lists COUNT-1 connected devices at once, and exits 0; exits 1
after LIMIT seconds. --timeline also prints, per device, when its log began
and when it was first connected to everyone.

Reads only what the logs gained since the last look (every 50 ms), so
watching a large mesh costs next to nothing beside the devices it measures:
grepping every log anew each time took a third as much CPU as 32 devices.
"""
import json
import os
import sys
import time


class Log:
    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.pending = b""
        self.connected = 0
        self.began = None
        self.full_at = None

    def read(self, wanted, now):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        if not data:
            return
        if self.began is None:
            self.began = now
        self.offset += len(data)
        lines = (self.pending + data).split(b"\n")
        self.pending = lines.pop()
        for line in reversed(lines):
            if b'"event":"peers"' in line:
                try:
                    peers = json.loads(line)["peers"]
                except (ValueError, KeyError):
                    continue
                self.connected = sum(1 for p in peers if p.get("state") == "connected")
                if self.connected == wanted and self.full_at is None:
                    self.full_at = now
                break


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    timeline = "--timeline" in sys.argv
    if len(args) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    folder, count, limit, started = args[0], int(args[1]), float(args[2]), float(args[3])
    logs = [Log(os.path.join(folder, "Node%02d.log" % i)) for i in range(1, count + 1)]
    deadline = time.monotonic() + limit
    while True:
        now = time.time()
        for log in logs:
            log.read(count - 1, now)
        if all(log.connected == count - 1 for log in logs):
            print("%.2f" % (now - started))
            if timeline:
                for i, log in enumerate(logs, 1):
                    print("  Node%02d: log began %.2f s, connected to all %.2f s"
                          % (i, log.began - started, log.full_at - started), file=sys.stderr)
            return 0
        if time.monotonic() > deadline:
            return 1
        time.sleep(0.05)


if __name__ == "__main__":
    sys.exit(main())
