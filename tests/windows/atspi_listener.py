#!/usr/bin/python3
"""Listens on the accessibility bus, as any accessibility client of the session may, and prints
one line per text-changed event: its type, the role of the object it came from, and the text it
carries (UTF-8, in hex). Prints "ready" once listening; ends when its standard input closes."""
import sys

import pyatspi
from gi.repository import GLib


def on_event(event):
    try:
        role = event.source.getRoleName() if event.source else ""
    except Exception:  # the object may be gone already
        role = ""
    data = event.any_data if isinstance(event.any_data, str) else ""
    print(f"{event.type}\t{role}\t{data.encode('utf-8').hex()}", flush=True)


def on_input(source, condition):
    if condition & (GLib.IO_HUP | GLib.IO_ERR) or not sys.stdin.readline():
        pyatspi.Registry.stop()
        return False
    return True


pyatspi.Registry.registerEventListener(on_event, "object:text-changed:insert", "object:text-changed:delete")
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_input)
GLib.idle_add(lambda: print("ready", flush=True) and False)
pyatspi.Registry.start()
