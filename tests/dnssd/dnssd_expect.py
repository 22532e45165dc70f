#!/usr/bin/python3
"""Checks the JSON lines that dnssd_tool wrote to a log file.

  dnssd_expect.py listener LOG STATE          last listener state is STATE (prints port / error)
  dnssd_expect.py backend LOG NAME            backend event names NAME (prints fallbackReason)
  dnssd_expect.py seen LOG NAME [--txt K=V]... [--address A] [--port P] [--scoped-ipv6]
                                              the latest result set holds NAME as described
  dnssd_expect.py absent LOG NAME             a result set was reported and the latest lacks NAME
  dnssd_expect.py connected LOG NAME BANNER   the tool connected to NAME and read BANNER
  dnssd_expect.py browser LOG STATE           some browser event had STATE
Exit 0 when it holds, 1 when not (yet); the reason goes to stdout.
"""
import argparse
import json
import sys


def events(path):
    out = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.strip()
                if line.startswith("{"):
                    try:
                        out.append(json.loads(line))
                    except json.JSONDecodeError:
                        pass
    except FileNotFoundError:
        pass
    return out


def latest(evts, kind):
    found = [e for e in evts if e.get("event") == kind]
    return found[-1] if found else None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("check")
    p.add_argument("log")
    p.add_argument("args", nargs="*")
    p.add_argument("--txt", action="append", default=[])
    p.add_argument("--address")
    p.add_argument("--port", type=int)
    p.add_argument("--scoped-ipv6", action="store_true")
    a = p.parse_args()
    evts = events(a.log)

    if a.check == "listener":
        e = latest(evts, "listener")
        if e and e["state"] == a.args[0]:
            print(e["port"] if e["state"] == "ready" else e["error"])
            return 0
        print("listener: %s" % (e and e["state"]))
        return 1
    if a.check == "backend":
        e = latest(evts, "backend")
        if e and e["name"] == a.args[0]:
            print(e.get("fallbackReason", ""))
            return 0
        print("backend: %s" % (e and e["name"]))
        return 1
    if a.check == "browser":
        ok = any(e.get("event") == "browser" and e["state"] == a.args[0] for e in evts)
        return 0 if ok else 1
    if a.check == "connected":
        ok = any(e.get("event") == "connected" and e["name"] == a.args[0] and e["banner"] == a.args[1] for e in evts)
        return 0 if ok else 1

    e = latest(evts, "results")
    if e is None:
        print("no results yet")
        return 1
    match = [r for r in e["results"] if r["name"] == a.args[0]]
    if a.check == "absent":
        return 1 if match else 0
    if a.check != "seen":
        print("unknown check", a.check)
        return 2
    if not match:
        print("not seen; have %s" % [r["name"] for r in e["results"]])
        return 1
    r = match[0]
    for kv in a.txt:
        k, _, v = kv.partition("=")
        if (r["txt"] or {}).get(k) != v:
            print("txt %s: %r" % (k, r["txt"]))
            return 1
    if a.address and a.address not in r["addresses"]:
        print("addresses: %s" % r["addresses"])
        return 1
    if a.port is not None and r["port"] != a.port:
        print("port: %s" % r["port"])
        return 1
    if a.scoped_ipv6 and not any(x.startswith("fe80") and "%" in x for x in r["addresses"]):
        print("no scoped link-local IPv6: %s" % r["addresses"])
        return 1
    if r["type"] != "_quillora._tcp" or r["domain"] != "local" or r["interfaceIndex"] <= 0:
        print("endpoint: %r" % r)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
