#!/usr/bin/python3
"""A python-zeroconf peer for the interop tests (runs inside a namespace).

  zeroconf_peer.py register NAME PORT ADDRESS [k=v ...]   advertise until killed (at most 240 s)
  zeroconf_peer.py lookup NAME ADDRESS                     print the resolved service as JSON, exit 1 if not found
ADDRESS is the local IPv4 address to run mDNS on.
"""
import json
import signal
import socket
import sys
import time

from zeroconf import ServiceInfo, Zeroconf

TYPE = "_quillora._tcp.local."


def register(name, port, address, entries):
    props = dict(e.split("=", 1) for e in entries)
    info = ServiceInfo(TYPE, "%s.%s" % (name, TYPE), addresses=[socket.inet_aton(address)], port=int(port),
                       properties=props, server="zc-%s.local." % name)
    zc = Zeroconf(interfaces=[address])
    zc.register_service(info, allow_name_change=False)
    print(json.dumps({"event": "registered", "name": name}), flush=True)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    deadline = time.monotonic() + 240
    while not stop and time.monotonic() < deadline:
        time.sleep(0.2)
    zc.unregister_service(info)
    zc.close()


def lookup(name, address):
    zc = Zeroconf(interfaces=[address])
    try:
        info = zc.get_service_info(TYPE, "%s.%s" % (name, TYPE), timeout=3000)
        if info is None:
            return 1
        props = {k.decode(): (v.decode() if v is not None else None) for k, v in info.properties.items()}
        print(json.dumps({"name": name, "port": info.port, "addresses": info.parsed_addresses(),
                          "txt": props, "server": info.server}), flush=True)
        return 0
    finally:
        zc.close()


if __name__ == "__main__":
    if sys.argv[1] == "register":
        register(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    else:
        sys.exit(lookup(sys.argv[2], sys.argv[3]))
