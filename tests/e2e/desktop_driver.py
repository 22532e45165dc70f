"""Drives the desktop app as a keyboard and screen-reader user: reads its
accessibility tree over AT-SPI, types with xdotool, and checks what reached
the two devices. It meets the first start's welcome, dismisses it by
keyboard, and at the end starts the app anew to see that the welcome stays
away. Run by desktop_session.sh; every wait is bounded.

Usage: desktop_driver.py DESKTOP_PID (environment as desktop_session.sh sets it)
"""
import json
import os
import select
import shlex
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

DESKTOP_PID = int(sys.argv[1])
ENV = os.environ
FAILURES = []

# Roles a user operates; each must say what it is and what it does.
INTERACTIVE = {
    Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.CHECK_BOX, Atspi.Role.RADIO_BUTTON,
    Atspi.Role.TEXT, Atspi.Role.ENTRY, Atspi.Role.PASSWORD_TEXT, Atspi.Role.COMBO_BOX, Atspi.Role.MENU_ITEM,
    Atspi.Role.SLIDER, Atspi.Role.SPIN_BUTTON, Atspi.Role.LINK,
}
MAX_NODES = 5000
MAX_DEPTH = 60


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAIL: ") + what + (f" ({detail})" if detail and not ok else ""), flush=True)
    if not ok:
        FAILURES.append(what)
    return ok


def wait_for(predicate, seconds, step=0.2):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def run(*command, timeout=30, **kwargs):
    return subprocess.run(command, timeout=timeout, capture_output=True, text=True, **kwargs)


# --- the accessibility tree -------------------------------------------------

def application(pid=None):
    pid = pid or DESKTOP_PID
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(index)
        try:
            if child is not None and child.get_process_id() == pid:
                return child
        except GLib.Error:
            continue
    return None


class Node:
    """A snapshot of one accessible: read once, so a walk sees one state."""

    def __init__(self, accessible, path):
        self.accessible = accessible
        self.path = path
        self.role = accessible.get_role()
        self.role_name = accessible.get_role_name()
        self.name = accessible.get_name() or ""
        states = accessible.get_state_set()
        self.showing = states.contains(Atspi.StateType.SHOWING)
        self.focusable = states.contains(Atspi.StateType.FOCUSABLE)
        self.focused = states.contains(Atspi.StateType.FOCUSED)

    def __repr__(self):
        return f"{self.role_name} {self.name!r} at {self.path}"


def snapshot(pid=None):
    """Every accessible of the app, depth first; empty when it is not there."""
    app = application(pid)
    if app is None:
        return []
    app.clear_cache()
    nodes = []
    stack = [(app, "app", 0)]
    while stack and len(nodes) < MAX_NODES:
        accessible, path, depth = stack.pop()
        try:
            node = Node(accessible, path)
            count = accessible.get_child_count()
        except GLib.Error:
            continue  # gone while we looked
        nodes.append(node)
        if depth >= MAX_DEPTH:
            continue
        for index in reversed(range(count)):
            try:
                child = accessible.get_child_at_index(index)
            except GLib.Error:
                continue
            if child is not None:
                stack.append((child, f"{path}/{index}", depth + 1))
    return nodes


def shown(name, role=None, pid=None):
    return [n for n in snapshot(pid) if n.showing and n.name == name and (role is None or n.role == role)]


def top_windows(pid=None):
    """The names of the app's windows that show."""
    return [n.name for n in snapshot(pid) if n.path.count("/") == 1 and n.showing]


def focused():
    nodes = [n for n in snapshot() if n.focused]
    return nodes[-1] if nodes else None


def check_every_control_named(state, window="Quillora"):
    # The window (the panel with its popups by default); Qt's own file
    # dialog is not ours.
    nodes = snapshot()
    panels = [n.path for n in nodes if n.path.count("/") == 1 and n.name == window]
    inside = [n for n in nodes if panels and (n.path + "/").startswith(panels[0] + "/")]
    controls = [n for n in inside if n.showing and (n.role in INTERACTIVE or n.focusable)]
    unnamed = [n for n in controls if not n.name.strip()]
    unknown = [n for n in controls if n.role in (Atspi.Role.UNKNOWN, Atspi.Role.INVALID, Atspi.Role.FILLER)]
    check(f"{state}: {len(controls)} controls, each with a name", controls and not unnamed, repr(unnamed[:5]))
    check(f"{state}: each control with a role", not unknown, repr(unknown[:5]))


# --- the keyboard ------------------------------------------------------------

def windows(title):
    # The X11 title may carry the application's name after the window's own.
    result = run("xdotool", "search", "--onlyvisible", "--pid", str(DESKTOP_PID), "--name", f"^{title}( — .*)?$")
    return result.stdout.split()


def focus_window(title):
    ids = wait_for(lambda: windows(title), 10)
    if ids:
        run("xdotool", "windowfocus", ids[-1])
        time.sleep(0.3)
    return bool(ids)


def key(*names):
    run("xdotool", "key", "--delay", "60", *names)
    time.sleep(0.3)


def click_on(name, role):
    """Clicks the middle of the control of this name, where AT-SPI says it is."""
    nodes = shown(name, role)
    if not nodes:
        return False
    try:
        box = nodes[0].accessible.get_extents(Atspi.CoordType.SCREEN)
    except GLib.Error:
        return False
    if box.width <= 0 or box.height <= 0:
        return False
    run("xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2), "click", "1")
    return True


def tab_to(name, limit=60):
    """Presses Tab until the control with this name has the focus."""
    for _ in range(limit):
        now = focused()
        if now is not None and now.name == name:
            return True
        key("Tab")
    now = focused()
    return now is not None and now.name == name


# --- the devices -----------------------------------------------------------

def arrived(folder, name, content):
    path = os.path.join(folder, name)
    try:
        with open(path, encoding="utf-8") as received:
            return received.read() == content
    except OSError:
        return False


def read(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


def verification_steps(process, seconds):
    """The JSON steps `quillora verify --answer` prints, until it ends or time runs out."""
    deadline = time.monotonic() + seconds
    buffered = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(process.stdout.fileno(), 4096)
        if not chunk:
            break
        buffered += chunk
        while b"\n" in buffered:
            line, buffered = buffered.split(b"\n", 1)
            try:
                step = json.loads(line)
            except ValueError:
                continue
            if step.get("type") == "verification":
                yield step


def row_name(name):
    """The accessible name of a device's row, or None."""
    rows = [n for n in snapshot() if n.showing and n.role == Atspi.Role.LIST_ITEM and n.name.startswith(name + ", ")]
    return rows[0].name if rows else None


def verify_anna(panel):
    """Verify on Anna's row; the code Anna shows, read from her command line, typed over AT-SPI."""
    check("Anna's row says the link is encrypted and not verified",
          wait_for(lambda: row_name("Anna") == "Anna, Connected, Encrypted · not verified", 20), repr(row_name("Anna")))
    answer = subprocess.Popen(shlex.split(ENV["ANNA_VERIFY"]), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    try:
        check("the panel window takes the keyboard for Verify", focus_window(panel))
        check("\"Verify Anna\" is clicked", click_on("Verify Anna", Atspi.Role.PUSH_BUTTON))
        steps = verification_steps(answer, 30)
        code = next((s["code"] for s in steps if s.get("step") == "showCode" and s.get("code")), None)
        check("Anna shows a six-digit code", code is not None and len(code.replace(" ", "")) == 6, repr(code))
        field = wait_for(lambda: (lambda f: f if f and f.name == "Verification code" else None)(focused()), 10)
        check("the code field has the focus", field, repr(focused()))
        screenshot("verify")
        check_every_control_named("verification dialog")
        run("xdotool", "type", "--delay", "20", (code or "").replace(" ", ""))
        key("Return")
        confirm = next((s for s in steps if s.get("step") in ("confirm", "failed")), None)
        check("Anna is asked to confirm", confirm is not None and confirm["step"] == "confirm", repr(confirm))
        answer.stdin.write(b"y\n")
        answer.stdin.flush()
        check("Anna's row becomes \"Encrypted · verified\"",
              wait_for(lambda: row_name("Anna") == "Anna, Connected, Encrypted · verified", 10), repr(row_name("Anna")))
        check("the dialog says Anna is verified", wait_for(lambda: shown("Close", Atspi.Role.PUSH_BUTTON), 5))
        key("Return")
        check("Return on Close closes the dialog", wait_for(lambda: not shown("Close", Atspi.Role.PUSH_BUTTON), 5))
        answer.stdin.close()
        check("quillora verify --answer on Anna exits 0", answer.wait(timeout=15) == 0, repr(answer.returncode))
    finally:
        if answer.poll() is None:
            answer.kill()
            answer.wait(timeout=5)


def screenshot(name):
    run("import", "-window", "root", os.path.join(ENV["E2E_DIR"], name + ".png"))


def ended(pid):
    """Whether the process is gone (or a zombie its parent has yet to reap)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def welcome_stays_away():
    """Quits the app and starts it anew: the panel comes, the welcome not."""
    os.kill(DESKTOP_PID, signal.SIGTERM)
    check("the app quits when asked", wait_for(lambda: ended(DESKTOP_PID), 10))
    with open(os.path.join(ENV["E2E_DIR"], "desktop-again.log"), "w") as log:
        again = subprocess.Popen([ENV["DESKTOP"], "--dnssd", "embedded", "--interface", "eth0"],
                                 stdout=log, stderr=subprocess.STDOUT)
    try:
        # Both windows would be shown before the app takes its first event:
        # once the panel's controls are on the bus, a welcome would be too.
        check("the next start shows the panel", wait_for(lambda: shown("Settings", pid=again.pid), 30))
        windows_now = top_windows(again.pid)
        check("the next start shows no welcome", "Welcome" not in windows_now, repr(windows_now))
    finally:
        again.terminate()
        try:
            again.wait(10)
        except subprocess.TimeoutExpired:
            again.kill()
            again.wait()


def main():
    anna, bruno, files = ENV["ANNA_DIR"], ENV["BRUNO_DIR"], ENV["FILES"]
    panel = "Quillora"

    check("the app is on the accessibility bus", wait_for(application, 30))

    print("== the first start's welcome, read and dismissed by keyboard")
    check("the first start shows the welcome", wait_for(lambda: shown("Welcome to Quillora"), 30))
    screenshot("welcome")
    check_every_control_named("welcome", window="Welcome")
    check("the welcome takes the keyboard", focus_window("Welcome"))
    check("the device name field has the focus at first",
          wait_for(lambda: (lambda f: f and f.name == "Name other devices see")(focused()), 5), repr(focused()))
    check("Tab reaches \"Done\"", tab_to("Done", limit=10), repr(focused()))
    key("Return")
    check("Return on \"Done\" dismisses the welcome", wait_for(lambda: "Welcome" not in top_windows(), 5),
          repr(top_windows()))
    check("the panel lists Anna and Bruno connected",
          wait_for(lambda: shown("Send files to Anna") and shown("Send files to Bruno"), 60))
    screenshot("panel")
    check_every_control_named("panel")

    print("== Tab to Bruno's send action, Return, choose the file by keyboard")
    check("the panel window takes the keyboard", focus_window(panel))
    check("Tab reaches \"Send files to Bruno\"", tab_to("Send files to Bruno"), repr(focused()))
    key("Return")
    check("the file dialog opens", focus_window("Choose files to send"))
    run("xdotool", "type", "--delay", "20", os.path.join(files, "for-bruno.txt"))
    # The first Return may only close the path completer.
    dialog_open = lambda: shown("Choose files to send")  # noqa: E731
    for _ in range(3):
        key("Return")
        if wait_for(lambda: not dialog_open(), 3):
            break
    check("the file dialog closed", not dialog_open())
    content = read(os.path.join(files, "for-bruno.txt"))
    check("Bruno received the file", wait_for(lambda: arrived(bruno, "for-bruno.txt", content), 30))
    time.sleep(1)
    check("Anna got nothing", not os.path.exists(os.path.join(anna, "for-bruno.txt")))

    print("== the composer by keyboard: Return opens it, Ctrl+Return sends, Esc closes it")
    check("the panel window takes the keyboard again", focus_window(panel))
    check("Tab reaches \"Send text to Anna\"", tab_to("Send text to Anna"), repr(focused()))
    key("Return")
    field = wait_for(lambda: (lambda f: f if f and f.name == "Text to send" else None)(focused()), 5)
    check("the composer's field has the focus", field, repr(focused()))
    screenshot("composer")
    check_every_control_named("composer")
    run("xdotool", "type", "--delay", "20", "hello from the keyboard")
    key("ctrl+Return")
    check("Anna received the text",
          wait_for(lambda: "hello from the keyboard" in read(ENV["ANNA_LOG"]), 20))
    check("the composer closed after sending", wait_for(lambda: not shown("Text to send"), 5))
    check("Tab reaches \"Send text to Anna\" again", tab_to("Send text to Anna"), repr(focused()))
    key("Return")
    check("the composer opens again", wait_for(lambda: shown("Text to send"), 5))
    key("Escape")
    check("Esc closes the composer", wait_for(lambda: not shown("Text to send"), 5))
    now = focused()
    check("the focus stays on a visible control", now is not None and now.showing and now.name != "Text to send",
          repr(now))

    print("== \"Send with Quillora\": the running app asks for the device")
    started = time.monotonic()
    handed = run(ENV["QUILLORA"], "send", "--choose-device", os.path.join(files, "for-anna.txt"))
    check(f"quillora send --choose-device exits 0 at once (got {handed.returncode} "
          f"after {time.monotonic() - started:.1f} s: {handed.stderr.strip()})",
          handed.returncode == 0 and time.monotonic() - started < 10)
    check("the device choice lists all devices, Anna and Bruno",
          wait_for(lambda: shown("All devices") and shown("Anna") and shown("Bruno"), 10))
    screenshot("chooser")
    check_every_control_named("device choice")
    check("the panel window takes the keyboard for the choice", focus_window(panel))
    check("Tab reaches Anna", tab_to("Anna", limit=10), repr(focused()))
    key("Return")
    content = read(os.path.join(files, "for-anna.txt"))
    check("Anna received the handed-over file", wait_for(lambda: arrived(anna, "for-anna.txt", content), 30))
    time.sleep(1)
    check("Bruno got nothing of it", not os.path.exists(os.path.join(bruno, "for-anna.txt")))

    print("== Verify Anna: type the code Anna shows, and her row says verified")
    verify_anna(panel)

    print("== a second start shows the running app's panel and ends")
    started = time.monotonic()
    second = run(ENV["DESKTOP"], "--dnssd", "embedded", "--interface", "eth0", timeout=30)
    check(f"the second start exits 0 (got {second.returncode}: {second.stderr.strip()})", second.returncode == 0)
    check("the second start ends within 5 s", time.monotonic() - started < 5)
    check("the first app still runs", os.path.exists(f"/proc/{DESKTOP_PID}"))
    screenshot("end")

    print("== the welcome stays away at the next start")
    welcome_stays_away()
    return 1 if FAILURES else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except subprocess.TimeoutExpired as timeout:
        print(f"FAIL: {timeout}", flush=True)
        sys.exit(1)
