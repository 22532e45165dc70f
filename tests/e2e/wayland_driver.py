"""The Wayland side of wayland_test.sh (and of the package check), run by
dbus-run-session as an unprivileged user (scripts/sway-lib.sh): sway
headless with swaybar as the tray host, then quillora-desktop on it. Every
wait is bounded; everything started here is stopped here.
Usage: wayland_driver.py QUILLORA_DESKTOP [--start-only]
--start-only: only that the app comes up as a Wayland client of sway and
ends cleanly when the session asks it to (SIGTERM).
Exit 0: passed, 1: failed, 77: sway cannot run here."""
import json
import os
import signal
import subprocess
import sys
import time

from gi.repository import Gio, GLib

desktop = sys.argv[1]
start_only = "--start-only" in sys.argv[2:]
runtime = os.environ["XDG_RUNTIME_DIR"]
home = os.environ["HOME"]
failures = []
t0 = time.monotonic()
started = []


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    return None


def check(ok, message):
    print(("ok   " if ok else "FAIL ") + message + f" ({time.monotonic() - t0:.1f} s)", flush=True)
    if not ok:
        failures.append(message)
    return ok


def stop_all():
    for process in reversed(started):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def bus_call(name, path, interface, method, args, reply):
    return bus.call_sync(name, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 2000, None)


def watcher_items():
    try:
        value = bus_call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                               "RegisteredStatusNotifierItems")), "(v)")
        return list(value.unpack()[0])
    except GLib.Error:
        return []


def sway_windows():
    """Every window of the tree: (node, floating)."""
    result = subprocess.run(["swaymsg", "-t", "get_tree"], capture_output=True, text=True, timeout=5)
    if result.returncode != 0:
        return []
    windows = []

    def walk(node, floating):
        if node.get("app_id") is not None or node.get("window") is not None:
            windows.append((node, floating))
        for child in node.get("nodes", []):
            walk(child, floating)
        for child in node.get("floating_nodes", []):
            walk(child, True)

    walk(json.loads(result.stdout), False)
    return windows


def quillora_window(title):
    for node, floating in sway_windows():
        if node.get("app_id") == "quillora" and (node.get("name") or "").split(" — ")[0] == title:
            return node, floating
    return None


def press_escape():
    subprocess.run(["wtype", "-k", "Escape"], timeout=5)


def expect_floating_at_own_size(node, floating, what, sizes):
    rect = node["window_rect"]  # the window itself, without the border
    check(floating, f"{what} floats (not tiled)")
    check((rect["width"], rect["height"]) in sizes,
          f"{what} keeps its own size: {rect['width']}x{rect['height']} in {sizes}")


try:
    config = os.path.join(home, "sway.conf")
    with open(config, "w") as out:
        out.write("output HEADLESS-1 resolution 1280x800 position 0 0\n"
                  "bar {\n  position top\n  status_command echo ready\n}\n")
    sway_env = dict(os.environ, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                    WLR_RENDERER="pixman")
    sway_log = open(os.path.join(home, "sway.log"), "w")
    sway = subprocess.Popen(["sway", "-c", config], env=sway_env, stdout=sway_log, stderr=subprocess.STDOUT)
    started.append(sway)
    ipc = wait_for("sway", lambda: [f for f in os.listdir(runtime) if f.startswith("sway-ipc.")], 10)
    if not ipc or sway.poll() is not None:
        print("SKIP: sway did not start here (see its log)", flush=True)
        sys.exit(77)
    os.environ["SWAYSOCK"] = os.path.join(runtime, ipc[0])
    sockets = [f for f in os.listdir(runtime) if f.startswith("wayland-") and not f.endswith(".lock")]
    if not wait_for("tray", lambda: bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            GLib.Variant("(s)", ("org.kde.StatusNotifierWatcher",)), GLib.VariantType("(b)"),
            Gio.DBusCallFlags.NONE, 1000, None).unpack()[0], 10):
        print("SKIP: swaybar offers no tray here", flush=True)
        sys.exit(77)

    os.environ["WAYLAND_DISPLAY"] = sockets[0]  # for the app and wtype
    # A keyboard in the seat from the start (a headless sway has none), so
    # that the app has one when keys are typed later.
    started.append(subprocess.Popen(["wtype", "-s", "60000"]))
    app_env = dict(os.environ, QT_QPA_PLATFORM="wayland",
                   QT_QPA_FONTDIR="/usr/share/fonts/truetype/dejavu")
    app_log = open(os.path.join(home, "desktop.log"), "w")
    app = subprocess.Popen([desktop, "--dnssd", "embedded", "--interface", "eth0"], env=app_env,
                           stdout=app_log, stderr=subprocess.STDOUT)
    started.append(app)

    if start_only:
        welcome = wait_for("welcome", lambda: quillora_window("Welcome"), 30)
        check(welcome is not None and welcome[0].get("shell") == "xdg_shell",
              "the app shows its welcome as a Wayland window"
              + (f" (shell {welcome[0].get('shell')})" if welcome else ""))
        app.send_signal(signal.SIGTERM)
        try:
            status = app.wait(10)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, f"the app ends cleanly when the session asks (exit {status})")
    else:
        # The first start's welcome: a window at its own size, floating; Esc
        # dismisses it.
        welcome = wait_for("welcome", lambda: quillora_window("Welcome"), 30)
        if check(welcome is not None, "the first start shows the welcome"):
            expect_floating_at_own_size(*welcome, "the welcome", {(420, welcome[0]["window_rect"]["height"])})
            wait_for("welcome focused", lambda: (quillora_window("Welcome") or ({},))[0].get("focused"), 5)
            # The compositor may say "focused" before the keyboard's enter event
            # reached the app (under load): a key pressed then is lost, so it is
            # pressed again, a few times at most, while the welcome stays.
            gone = False
            for _ in range(4):
                press_escape()
                gone = wait_for("welcome gone", lambda: quillora_window("Welcome") is None, 2)
                if gone:
                    break
            check(gone, "Esc dismisses the welcome")

        items = wait_for("tray item", watcher_items, 15)
        check(bool(items), "the tray item is registered with swaybar's watcher")
        if items:
            service, _, path = items[0].partition("/")
            bus_call(service, "/" + path, "org.kde.StatusNotifierItem", "Activate",
                     GLib.Variant("(ii)", (0, 0)), None)
            panel = wait_for("panel", lambda: quillora_window("Quillora"), 15)
            if check(panel is not None, "Activate on the tray item opens the panel"):
                expect_floating_at_own_size(*panel, "the panel", {(360, 500), (380, 520)})
                check(wait_for("panel focused", lambda: (quillora_window("Quillora") or ({},))[0].get("focused"), 5),
                      "the panel has the keyboard focus")
                press_escape()
                check(wait_for("panel gone", lambda: quillora_window("Quillora") is None, 5),
                      "Esc closes the panel right after it opened")
        check(app.poll() is None, "the app keeps running")
    if failures:
        print("windows:", [(n.get("app_id"), n.get("name"), f) for n, f in sway_windows()])
finally:
    stop_all()

if failures:
    for name in ("desktop.log", "sway.log"):
        print(f"--- {name}")
        with open(os.path.join(home, name)) as log:
            print("".join(log.readlines()[-15:]))
    sys.exit(1)
print("PASS")
