"""What a screen reader finds of PARPBOX through AT-SPI, read as a screen reader reads it.

  ScreenReader.py enable              turns accessibility on for the session, as a desktop
                                      does when a screen reader starts
  ScreenReader.py expect TITLE FILE   waits (at most 30 s) until the window TITLE reads as
                                      FILE says; on a miss prints what it read and ends 1
  ScreenReader.py press TITLE NAME    presses the control NAME of window TITLE through its
                                      AT-SPI action
  ScreenReader.py gone TITLE          waits (at most 30 s) until no window TITLE is showing

A window reads as one line per object, its children indented by two spaces:
  ROLE "NAME" "DESCRIPTION" [STATES]
with the states enabled, focusable, focused, showing and visible. In FILE a * stands
for any text; nothing else is special.
"""

import re
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

APP = "PARPBOX"
WAIT_S = 30.0
STATES = [
    ("enabled", Atspi.StateType.ENABLED),
    ("focusable", Atspi.StateType.FOCUSABLE),
    ("focused", Atspi.StateType.FOCUSED),
    ("showing", Atspi.StateType.SHOWING),
    ("visible", Atspi.StateType.VISIBLE),
]


def enable():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for prop in ("IsEnabled", "ScreenReaderEnabled"):
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", prop, GLib.Variant("b", True))),
                      None, Gio.DBusCallFlags.NONE, 10000, None)


def windows(title):
    """The showing windows of the program with this title, read afresh."""
    desktop = Atspi.get_desktop(0)
    desktop.clear_cache()
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != APP:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if (window is not None and window.get_name() == title
                    and window.get_state_set().contains(Atspi.StateType.SHOWING)):
                found.append(window)
    return found


def read(obj, depth=0):
    states = obj.get_state_set()
    shown = " ".join(name for name, state in STATES if states.contains(state))
    lines = ['%s%s "%s" "%s" [%s]' % ("  " * depth, obj.get_role_name(), obj.get_name(),
                                      obj.get_description(), shown)]
    for i in range(obj.get_child_count()):
        child = obj.get_child_at_index(i)
        if child is not None:
            lines += read(child, depth + 1)
    return lines


def matches(lines, want):
    patterns = [re.compile(".*".join(map(re.escape, w.split("*")))) for w in want]
    return len(lines) == len(want) and all(p.fullmatch(l) for p, l in zip(patterns, lines))


def poll(check):
    """Calls check until it returns a true value or the wait is over; returns the last value."""
    deadline = time.monotonic() + WAIT_S
    while True:
        try:
            result = check()
        except GLib.Error:  # the program is still starting or changing its windows
            result = None
        if result or time.monotonic() > deadline:
            return result
        time.sleep(0.05)


def expect(title, path):
    with open(path, encoding="utf-8") as f:
        want = [line.rstrip("\n") for line in f if line.strip()]
    last = []

    def check():
        nonlocal last
        found = windows(title)
        last = read(found[0]) if found else []
        return matches(last, want)

    if poll(check):
        return 0
    print("window %r reads:" % title, *last, "expected:", *want, sep="\n  ")
    return 1


def find(obj, name):
    if obj.get_name() == name and "Action" in obj.get_interfaces():
        return obj
    for i in range(obj.get_child_count()):
        child = obj.get_child_at_index(i)
        hit = find(child, name) if child is not None else None
        if hit is not None:
            return hit
    return None


def press(title, name):
    def check():
        for window in windows(title):
            control = find(window, name)
            if control is not None:
                return control
        return None

    control = poll(check)
    if control is None:
        print("no control %r in window %r" % (name, title))
        return 1
    with warnings.catch_warnings():
        # The typelib gives the current atspi_action_get_name the name, and with it the
        # deprecation, of the old atspi_action_get_action_name.
        warnings.simplefilter("ignore", DeprecationWarning)
        names = [control.get_action_name(i) for i in range(control.get_n_actions())]
    if "Press" not in names:
        print("control %r has no Press action, only %s" % (name, names))
        return 1
    return 0 if control.do_action(names.index("Press")) else 1


def gone(title):
    if poll(lambda: not windows(title)):
        return 0
    print("window %r is still showing" % title)
    return 1


def main(argv):
    commands = {"enable": (enable, 0), "expect": (expect, 2), "press": (press, 2), "gone": (gone, 1)}
    if len(argv) < 2 or argv[1] not in commands or len(argv) != 2 + commands[argv[1]][1]:
        print(__doc__, file=sys.stderr)
        return 2
    return commands[argv[1]][0](*argv[2:]) or 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
