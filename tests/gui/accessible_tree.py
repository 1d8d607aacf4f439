#!/usr/bin/python3
"""Starts the window program and writes what the accessibility bus shows of its main window.

Usage: accessible_tree.py OUT PROGRAM. Run inside a session bus of the test's own (dbus-run-session);
the accessibility bus is started on it before the program, which then finds it as it starts.
OUT gets one line per accessible object of the window "Form1": its role and its name, separated
by a tab (line breaks in a name become spaces). Exit 0 when the window was found, 1 when not.
"""
import os
import subprocess
import sys
import time

import pyatspi


def window_of(desktop, pid):
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
            for j in range(app.childCount):
                frame = app.getChildAtIndex(j)
                if frame is not None and frame.name == "Form1" and frame.childCount > 0:
                    return frame
        except Exception:  # an application that went away while asked
            continue
    return None


def walk(node, lines):
    try:
        lines.append("%s\t%s" % (node.getRoleName(), (node.name or "").replace("\n", " ")))
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return
    for child in children:
        if child is not None:
            walk(child, lines)


def main():
    out, program = sys.argv[1], sys.argv[2]
    desktop = pyatspi.Registry.getDesktop(0)  # starts the accessibility bus
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    window = subprocess.Popen([program], env=env)
    try:
        frame = None
        deadline = time.monotonic() + 40
        while frame is None and time.monotonic() < deadline and window.poll() is None:
            time.sleep(0.2)
            frame = window_of(desktop, window.pid)
        if frame is None:
            print("no window Form1 on the accessibility bus", file=sys.stderr)
            return 1
        lines = []
        walk(frame, lines)
        with open(out, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        return 0
    finally:
        window.terminate()
        try:
            window.wait(10)
        except subprocess.TimeoutExpired:
            window.kill()
            window.wait()


if __name__ == "__main__":
    sys.exit(main())
