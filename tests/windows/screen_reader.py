#!/usr/bin/env python3
"""The main window through AT-SPI, as a screen reader drives it (usage: screen_reader.py APP FAKE_TOOL
FAKEBIN): while a slow run lasts, a "press" on every button starts nothing; a quit during a run
reports no success and leaves no process behind."""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

app_path, fake_tool, fakebin = sys.argv[1:4]
problems = []


def check(ok, what):
    if not ok:
        problems.append(what)


def find_all(node, role, found=None):
    found = [] if found is None else found
    try:
        if node.getRole() == role:
            found.append(node)
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                find_all(child, role, found)
    except Exception:  # a node that went away while it was walked
        pass
    return found


def application(timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "keymoss-screen-reader-app":
                return app
        time.sleep(0.2)
    return None


def tool_calls(directory):
    try:
        with open(os.path.join(directory, "calls.log"), "rb") as log:
            return [record.split(b"\x1f") for record in log.read().split(b"\x1e") if record]
    except FileNotFoundError:
        return []


def fake_processes(directory):
    """The fake tool's processes that answer from this directory (other tests run it too)."""
    found = []
    mark = b"FAKE_KORVEX_DIR=" + os.fsencode(directory)
    for pid in os.listdir("/proc"):
        try:
            if pid.isdigit() and os.readlink(f"/proc/{pid}/exe") == os.path.realpath(fake_tool):
                with open(f"/proc/{pid}/environ", "rb") as environ:
                    if mark in environ.read().split(b"\0"):
                        found.append(pid)
        except OSError:
            pass
    return found


def start(directory, osascript_log):
    env = dict(os.environ, FAKE_KORVEX_DIR=directory, FAKE_OSASCRIPT_LOG=osascript_log,
               PATH=fakebin + os.pathsep + os.environ["PATH"], QT_QPA_PLATFORM="xcb",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    with open(os.path.join(directory, "-L.out"), "w") as out:
        out.write("/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n")
    process = subprocess.Popen([app_path], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    app = application()
    if app is None:
        process.kill()
        sys.exit("the application never showed up on the accessibility bus")
    buttons = {}
    for button in find_all(app, pyatspi.ROLE_PUSH_BUTTON):
        buttons[button.name] = button
    return process, app, buttons


def wait_for(condition, seconds):
    end = time.time() + seconds
    while time.time() < end and not condition():
        time.sleep(0.05)


def press(button):
    """Sends the button's press action; False when the application refuses it (Qt answers a
    disabled button's actions with an error)."""
    try:
        button.queryAction().doAction(0)
        return True
    except Exception:
        return False


def slow_listing(directory, ms):
    with open(os.path.join(directory, "-L.sleep"), "w") as sleep:
        sleep.write(str(ms))
    try:
        os.remove(os.path.join(directory, "calls.log"))
    except FileNotFoundError:
        pass


with tempfile.TemporaryDirectory() as directory:
    osascript_log = os.path.join(directory, "osascript.log")
    process, app, buttons = start(directory, osascript_log)
    names = ["Refresh", "Passkeys", "Change PIN", "fingerprints", "keymoss CLI", "About"]
    check(all(name in buttons for name in names), f"buttons found: {sorted(buttons)}")
    windows = [app.getChildAtIndex(i) for i in range(app.childCount)]
    check(any(w is not None and w.name.startswith("keymoss for ") for w in windows),
          f"the main window's title is not exposed: {[(w.getRoleName(), w.name) for w in windows if w]}")

    # A slow Refresh (6 s, so that a loaded machine still presses everything within it); meanwhile
    # every button is pressed.
    slow_listing(directory, 6000)
    began = time.time()
    press(buttons["Refresh"])
    wait_for(lambda: tool_calls(directory), 5)
    enabled_during = buttons["About"].getState().contains(pyatspi.STATE_ENABLED)
    if os.environ.get("KEYMOSS_SCREENSHOT"):
        subprocess.run(["import", "-window", "root", os.environ["KEYMOSS_SCREENSHOT"]], check=False)
    accepted = [name for name in names if press(buttons[name])]
    check(time.time() - began < 6, "the presses outlasted the run")
    wait_for(lambda: buttons["About"].getState().contains(pyatspi.STATE_ENABLED), 15)
    time.sleep(0.5)
    check(not enabled_during, "About was enabled during the run")
    check(accepted == [], f"presses taken during the run: {accepted}")
    calls = tool_calls(directory)
    check(calls == [[b"-L"]], f"tool calls during and after the run: {calls}")
    dialogs = [d.name for d in find_all(app, pyatspi.ROLE_DIALOG) + find_all(app, pyatspi.ROLE_ALERT)
               if d.getState().contains(pyatspi.STATE_SHOWING)]
    check(dialogs == [], f"boxes shown: {dialogs}")
    check(not os.path.exists(osascript_log), "a hand-off started")
    check(buttons["About"].getState().contains(pyatspi.STATE_ENABLED), "About stayed disabled after the run")
    check(press(buttons["fingerprints"]), "a press after the run was refused")
    time.sleep(0.5)

    # A quit during a run: the run is ended and does not read as a listing that found nothing.
    slow_listing(directory, 10000)
    press(buttons["Refresh"])
    wait_for(lambda: tool_calls(directory), 5)
    began = time.time()
    process.stdin.write("quit\n")
    process.stdin.flush()
    try:
        out, _ = process.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        out, _ = process.communicate()
        problems.append("the application did not quit")
    check(time.time() - began < 6, f"the quit took {time.time() - began:.1f} s: it waited for the run")
    # A run read as finished would have listed no device without a word.
    check("Error executing device list command:" in out, f"the ended run was not reported as failed:\n{out}")
    time.sleep(0.3)
    check(fake_processes(directory) == [], f"tool processes left behind: {fake_processes(directory)}")

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("every press during the run was refused; the quit ended the run as a failure")
