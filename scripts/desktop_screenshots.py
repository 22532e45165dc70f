"""One desktop's screenshots for scripts/desktop-screenshots.sh, run inside
a private session bus (dbus-run-session) in the desktop's network namespace:
  desktop_screenshots.py sway|xfce QUILLORA_DESKTOP OUT_DIR light|dark
sway: headless, with swaybar as the tray host, run as an unprivileged user
(sway refuses root); shots by grim. xfce: Xvfb, xfwm4, xfsettingsd and
xfce4-panel with its systray; shots by ImageMagick's import. Dark is chosen
as a user of that desktop chooses it: qt6ct's colour scheme on sway, the
GTK theme of Xfce's appearance settings on Xfce. It takes the first start's
welcome, the panel opened through the tray item (its Activate, as a click
does) once a device is listed, and the settings opened by the panel's
button. Every wait is bounded; everything started here is stopped here."""
import os
import shutil
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

desktop_kind, desktop, out, theme = sys.argv[1:5]
home = os.environ["HOME"]
started = []


def log(message):
    print(f"[{desktop_kind} {theme}] {message}", flush=True)


def wait_for(check, seconds, step=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(step)
    return None


def start(command, env=None, name=None, pass_fds=()):
    output = open(os.path.join(home, (name or os.path.basename(command[0])) + ".log"), "w")
    process = subprocess.Popen(command, env=env, stdout=output, stderr=subprocess.STDOUT, pass_fds=pass_fds)
    started.append(process)
    return process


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


def name_has_owner(name):
    return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, 1000,
                         None).unpack()[0]


def tray_items():
    try:
        value = bus.call_sync("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                              "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")),
                              GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 2000, None)
        return list(value.unpack()[0])
    except GLib.Error:
        return []


def activate_tray_item(item, x, y):
    service, _, path = item.partition("/")
    bus.call_sync(service, "/" + path, "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (x, y)),
                  None, Gio.DBusCallFlags.NONE, 2000, None)


# --- the app's accessibility tree ------------------------------------------

def applications(pid):
    """The app's roots on the accessibility bus: Qt's, and GTK's where a GTK
    platform theme brought its own bridge into the process."""
    root = Atspi.get_desktop(0)
    found = []
    for index in range(root.get_child_count()):
        child = root.get_child_at_index(index)
        try:
            if child is not None and child.get_process_id() == pid:
                child.clear_cache()
                found.append(child)
        except GLib.Error:
            continue
    return found


def find(pid, name, limit=4000):
    """The first showing accessible of the app with this name."""
    stack = applications(pid)
    seen = 0
    while stack and seen < limit:
        node = stack.pop()
        seen += 1
        try:
            if node.get_name() == name and node.get_state_set().contains(Atspi.StateType.SHOWING):
                return node
            stack.extend(node.get_child_at_index(i) for i in reversed(range(node.get_child_count())))
        except GLib.Error:
            continue
    return None


def windows(pid):
    """The names of the app's windows that show."""
    names = []
    for app in applications(pid):
        for index in range(app.get_child_count()):
            try:
                child = app.get_child_at_index(index)
                if child.get_state_set().contains(Atspi.StateType.SHOWING):
                    names.append(child.get_name())
            except GLib.Error:
                continue
    return names


def press(pid, name):
    node = wait_for(lambda: find(pid, name), 10, 0.3)
    if node is None:
        log(f"no control named {name!r}")
        return False
    node.do_action(0)
    return True


# --- the desktops ------------------------------------------------------------

def start_sway():
    config = os.path.join(home, "sway.conf")
    with open(config, "w") as conf:
        conf.write("output HEADLESS-1 resolution 1280x800 position 0 0\n"
                   "bar {\n  position top\n  status_command while date +'%H:%M'; do sleep 60; done\n}\n")
    env = dict(os.environ, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
    sway = start(["sway", "-c", config], env=env)
    runtime = os.environ["XDG_RUNTIME_DIR"]
    ipc = wait_for(lambda: [f for f in os.listdir(runtime) if f.startswith("sway-ipc.")], 10)
    if not ipc or sway.poll() is not None:
        sys.exit("sway did not start (see sway.log)")
    os.environ["SWAYSOCK"] = os.path.join(runtime, ipc[0])
    os.environ["WAYLAND_DISPLAY"] = [f for f in os.listdir(runtime)
                                     if f.startswith("wayland-") and not f.endswith(".lock")][0]
    os.environ["XDG_CURRENT_DESKTOP"] = "sway"
    start(["wtype", "-s", "600000"], name="wtype")  # a keyboard in the seat


def xfconf(channel, prop, kind, value):
    subprocess.run(["xfconf-query", "-c", channel, "-p", prop, "-n", "-t", kind, "-s", value], timeout=10, check=False)


def start_xfce():
    # -displayfd: Xvfb picks a free display and writes its number there.
    display_file = os.path.join(home, "display")
    with open(display_file, "w") as display_out:
        start(["Xvfb", "-displayfd", str(display_out.fileno()), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
              name="Xvfb", pass_fds=(display_out.fileno(),))
    number = wait_for(lambda: open(display_file).read().strip(), 10)
    if not number:
        sys.exit("Xvfb did not start (see Xvfb.log)")
    os.environ["DISPLAY"] = ":" + number
    log(f"X display {os.environ['DISPLAY']}")
    os.environ["XDG_CURRENT_DESKTOP"] = "XFCE"
    # The appearance a user picks in Xfce's settings, before anything reads it.
    xfconf("xsettings", "/Net/ThemeName", "string", "Adwaita-dark" if theme == "dark" else "Adwaita")
    xfconf("xsettings", "/Net/IconThemeName", "string", "Adwaita")
    xfconf("xsettings", "/Gtk/FontName", "string", "DejaVu Sans 10")
    # One panel along the top: a launcher-less bar with the systray and a clock.
    subprocess.run(["xfconf-query", "-c", "xfce4-panel", "-p", "/panels", "-n", "-a", "-t", "int", "-s", "1"],
                   timeout=10, check=False)
    xfconf("xfce4-panel", "/panels/dark-mode", "bool", "true" if theme == "dark" else "false")
    xfconf("xfce4-panel", "/panels/panel-1/position", "string", "p=6;x=0;y=0")
    xfconf("xfce4-panel", "/panels/panel-1/position-locked", "bool", "true")
    xfconf("xfce4-panel", "/panels/panel-1/length", "uint", "100")
    xfconf("xfce4-panel", "/panels/panel-1/size", "uint", "30")
    subprocess.run(["xfconf-query", "-c", "xfce4-panel", "-p", "/panels/panel-1/plugin-ids", "-n", "-a",
                    "-t", "int", "-s", "1", "-t", "int", "-s", "2", "-t", "int", "-s", "3"], timeout=10, check=False)
    xfconf("xfce4-panel", "/plugins/plugin-1", "string", "separator")
    xfconf("xfce4-panel", "/plugins/plugin-1/expand", "bool", "true")
    xfconf("xfce4-panel", "/plugins/plugin-1/style", "uint", "0")
    xfconf("xfce4-panel", "/plugins/plugin-2", "string", "systray")
    xfconf("xfce4-panel", "/plugins/plugin-3", "string", "clock")
    start(["xfsettingsd", "--no-daemon"], name="xfsettingsd")
    start(["xfwm4", "--compositor=off"], name="xfwm4")
    start(["xfce4-panel"], name="xfce4-panel")
    notifyd = "/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd"
    if os.path.exists(notifyd):
        start([notifyd], name="xfce4-notifyd")


def shoot(name):
    path = os.path.join(out, f"{desktop_kind}-{name}-{theme}.png")
    time.sleep(0.8)  # the last frame drawn
    if desktop_kind == "sway":
        subprocess.run(["grim", path], timeout=20, check=False)
    else:
        subprocess.run(["import", "-window", "root", path], timeout=20, check=False)
    log(f"saved {path}")


def app_environment():
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    if desktop_kind == "sway":
        env["QT_QPA_PLATFORM"] = "wayland"
        if theme == "dark":
            # A sway user's way to a dark Qt: qt6ct with a dark colour scheme.
            folder = os.path.join(home, ".config", "qt6ct")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "qt6ct.conf"), "w") as conf:
                conf.write("[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\n"
                           "custom_palette=true\nstyle=Fusion\n")
            env["QT_QPA_PLATFORMTHEME"] = "qt6ct"
    else:
        env["QT_QPA_PLATFORM"] = "xcb"
        if theme == "dark":
            env["QT_QPA_PLATFORMTHEME"] = os.environ.get("XFCE_QT_THEME", "gtk3")
    return env


def main():
    os.makedirs(out, exist_ok=True)
    if desktop_kind == "sway":
        start_sway()
    else:
        start_xfce()
    if not wait_for(lambda: name_has_owner("org.kde.StatusNotifierWatcher"), 15):
        log("no tray host came up")
    app = start([desktop, "--dnssd", "embedded", "--interface", "eth0"], env=app_environment(), name="desktop")

    if wait_for(lambda: find(app.pid, "Welcome to Quillora"), 30, 0.3):
        shoot("welcome")
        press(app.pid, "Done")
        wait_for(lambda: not find(app.pid, "Welcome to Quillora"), 5, 0.3)
    else:
        log("no welcome")

    items = wait_for(tray_items, 15)
    if not items:
        log("no tray item: the panel is a window of its own")
    elif desktop_kind == "xfce":
        # A click on the icon, at the right end of the top bar before the
        # clock: the panel opens next to where it was.
        subprocess.run(["xdotool", "mousemove", "1200", "15", "click", "1"], timeout=10, check=False)
    else:
        # swaybar's click is its Activate (a Wayland window cannot place
        # itself: where the pointer was does not matter).
        activate_tray_item(items[0], 1260, 12)
    if wait_for(lambda: find(app.pid, "Send files to Anna") and find(app.pid, "Send files to Bruno"), 40, 0.3):
        shoot("panel")
    else:
        log("the panel did not list Anna and Bruno")
        shoot("panel-incomplete")

    if press(app.pid, "Settings"):
        if not wait_for(lambda: "Settings" in windows(app.pid), 10, 0.3):
            log(f"no settings window among {windows(app.pid)}")
        shoot("settings")
    return 0


try:
    status = main()
finally:
    stop_all()
    for name in ("desktop.log",):
        path = os.path.join(home, name)
        if os.path.exists(path):
            shutil.copy(path, os.path.join(out, f"{desktop_kind}-{theme}-{name}"))
sys.exit(status)
