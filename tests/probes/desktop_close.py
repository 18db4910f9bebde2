#!/usr/bin/python3
"""Starts BROWSER on an X display, waits for its window, closes it as the
desktop's close button does, and requires the program to end by itself with
exit status 0.

    desktop_close.py BROWSER [DATABASE]

Run inside an X display (xvfb-run); CI runs it with no D-Bus session, as on a
desktop without one, where Qt's accessibility bridge finds no bus. The close
is a WM_DELETE_WINDOW message to the program's visible top-level windows,
sent through Xlib as a window manager sends it. A sanitizer's build runs its
checks at exit (leaks, ThreadSanitizer's exit code of a run with reports), so
any report fails the probe; the program's output is shown then.

Exits 0 when the program ended by itself with exit status 0, 1 when it ended
with another, 2 when the probe could not do its work (no window, no end).
"""

import ctypes
import os
import subprocess
import sys
import tempfile
import time

# Xlib's own numbers (X.h).
CLIENT_MESSAGE = 33
IS_VIEWABLE = 2
SUCCESS = 0

ulong = ctypes.c_ulong
pointer = ctypes.c_void_p


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ulong), ("send_event", ctypes.c_int), ("display", pointer),
                ("window", ulong), ("message_type", ulong), ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


class WindowAttributes(ctypes.Structure):
    # Only map_state is read; the rest holds its place.
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", pointer), ("root", ulong),
                ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ulong), ("backing_pixel", ulong),
                ("save_under", ctypes.c_int), ("colormap", ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", pointer)]


class Xlib:
    def __init__(self):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = pointer
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ulong
        x.XDefaultRootWindow.argtypes = [pointer]
        x.XInternAtom.restype = ulong
        x.XInternAtom.argtypes = [pointer, ctypes.c_char_p, ctypes.c_int]
        x.XQueryTree.argtypes = [pointer, ulong, ctypes.POINTER(ulong), ctypes.POINTER(ulong),
                                 ctypes.POINTER(ctypes.POINTER(ulong)), ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowProperty.argtypes = [pointer, ulong, ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int, ulong,
                                         ctypes.POINTER(ulong), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ulong),
                                         ctypes.POINTER(ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XGetWindowAttributes.argtypes = [pointer, ulong, ctypes.POINTER(WindowAttributes)]
        x.XSendEvent.argtypes = [pointer, ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
        x.XFlush.argtypes = [pointer]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [pointer]
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display: run it under xvfb-run")
        self.root = x.XDefaultRootWindow(self.display)
        self.pid_atom = x.XInternAtom(self.display, b"_NET_WM_PID", 0)
        self.protocols = x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.delete = x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)

    def top_levels(self):
        root, parent, children, count = ulong(), ulong(), ctypes.POINTER(ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return []
        windows = [children[i] for i in range(count.value)]
        if children:
            self.x.XFree(children)
        return windows

    def pid_of(self, window):
        kind, fmt, items, after, data = ulong(), ctypes.c_int(), ulong(), ulong(), ctypes.c_void_p()
        XA_CARDINAL = 6
        if self.x.XGetWindowProperty(self.display, window, self.pid_atom, 0, 1, 0, XA_CARDINAL, ctypes.byref(kind),
                                     ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(after),
                                     ctypes.byref(data)) != SUCCESS or not data.value:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(ulong))[0] if items.value == 1 else None
        self.x.XFree(data)
        return pid

    def is_viewable(self, window):
        attributes = WindowAttributes()
        return bool(self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes))) and \
            attributes.map_state == IS_VIEWABLE

    def windows_of(self, pid):
        return [w for w in self.top_levels() if self.pid_of(w) == pid and self.is_viewable(w)]

    def close(self, window):
        event = Event()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.protocols
        event.xclient.format = 32
        event.xclient.data[0] = self.delete
        self.x.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.display)


def probe(browser, database, folder):
    log_path = os.path.join(folder, "browser.log")
    with open(log_path, "w") as log:
        program = subprocess.Popen([browser, database], env=dict(os.environ, QT_QPA_PLATFORM="xcb"),
                                   stdout=log, stderr=subprocess.STDOUT)
    try:
        x = Xlib()
        deadline = time.monotonic() + 60
        windows = []
        while not windows and program.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
            windows = x.windows_of(program.pid)
        if not windows:
            if program.poll() is None:
                print("probe error: no window of the program within 60 s")
                return 2
        else:
            time.sleep(1)  # the window has painted and the program waits for input
            for window in windows:
                x.close(window)
            print("closed %d window(s) of the program as the desktop does" % len(windows))
        try:
            status = program.wait(timeout=120)
        except subprocess.TimeoutExpired:
            print("probe error: the program did not end within 120 s of the close")
            return 2
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    if status != 0:
        with open(log_path) as f:
            sys.stderr.write(f.read())
        print("FAIL: the program ended with exit status %s" % status)
        return 1
    print("the program ended by itself, exit status 0")
    return 0


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.splitlines()[2].strip())
        return 2
    with tempfile.TemporaryDirectory(prefix="velotab-close-") as folder:
        database = sys.argv[2] if len(sys.argv) == 3 else os.path.join(folder, "empty.db")
        if len(sys.argv) == 2:
            import sqlite3
            with sqlite3.connect(database) as db:
                db.execute("CREATE TABLE t(x)")
        return probe(sys.argv[1], database, folder)


if __name__ == "__main__":
    sys.exit(main())
