#!/usr/bin/python3
"""Walks the window's accessible tree as a screen reader does, over AT-SPI,
while the program is idle and while a long query runs, and prints both times.

    a11y_walk.py BROWSER [--idle-walks N] [--busy-walks N] [--rows N] [--tables N]
                 [--quit] [--no-bound]

Run inside an X display and a D-Bus session (tests/probes/a11y_walk.sh sets
both up). It starts BROWSER on a database of its own (the table t of --rows
numbers for the query, and --tables empty tables more, whose rows in the list
of tables make the tree a few hundred objects), with Qt's AT-SPI bridge on,
and reaches it only through the accessibility bus:

  the walk    from the application's root, every descendant's name, role and
              number of children, each one fetched from its parent: about four
              calls into the program per object. The client keeps no cache, so
              each call is a round trip to the program's window thread.
  idle        one walk to warm up, then --idle-walks walks; their median.
  busy        Tools > SQL Browser, the query typed into SQLCMD through the
              editable-text interface and Run pressed through its action; once
              the progress line is up (the query has run 0.5 s), --busy-walks
              walks; their median. The progress line must be in each walk's
              tree and still say "Running" after the last one: the query ran
              all the way through.
  the bound   busy <= max(3 x idle, idle + 50 ms). The 50 ms floor keeps a
              walk of a few milliseconds from failing on the scheduler's noise.
              --no-bound prints the times and holds them to nothing: in a
              sanitizer's build its own cost falls on the walks unevenly.
  --quit      the program is then ended as a user ends it, not killed:
              Esc (pressed through the X server's test extension), OK in the
              box that says the statement was stopped, Tools > Quit. It must
              end by itself with exit status 0, so that a sanitizer's build
              runs its checks at exit (leaks, and ThreadSanitizer's exit code
              of a run with reports) and fails the probe on any report.

Exits 0 within the bound, 1 beyond it or when the program ended with another
exit status than 0 (its output is shown), 2 when the probe itself could not
do its work (the program did not show up, a control was not found ...).
"""

import argparse
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

LONG_QUERY = "select count(*) from t a, t b, t c"
FLOOR_S = 0.050
STOPPED_TEXT = "The statement was stopped."
ESCAPE_KEYSYM = 0xFF1B


class ProbeError(Exception):
    pass


def walk(node, out):
    """Name, role and children of node and of everything under it."""
    name = node.get_name()
    role = node.get_role()
    count = node.get_child_count()
    out.append((name, role))
    for i in range(count):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, out)
    return out


def timed_walk(app):
    start = time.monotonic()
    nodes = walk(app, [])
    return time.monotonic() - start, nodes


def one_call(node, times=50):
    """The median time of one round trip: node's name, asked again and again."""
    spans = []
    for _ in range(times):
        start = time.monotonic()
        node.get_name()
        spans.append(time.monotonic() - start)
    return statistics.median(spans)


def find(node, predicate):
    """The first object under node (node included) that predicate accepts."""
    if predicate(node):
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            found = find(child, predicate)
            if found is not None:
                return found
    return None


def named(role, name):
    return lambda o: o.get_role() == role and o.get_name() == name


def is_progress(o):
    return o.get_role() == Atspi.Role.LABEL and o.get_name().startswith("Running")


def make_database(folder, rows, tables):
    path = os.path.join(folder, "long.db")
    with sqlite3.connect(path) as db:
        for i in range(tables):
            db.execute("CREATE TABLE more%03d(x)" % i)
        db.execute("CREATE TABLE t(x)")
        db.execute(
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i < ?) "
            "INSERT INTO t SELECT i FROM c",
            (rows,),
        )
    return path


def wait_for_app(desktop, pid, timeout):
    """The program's application object, once its window is in the tree."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid and \
                        find(app, named(Atspi.Role.TEXT, "SQLCMD")) is not None:
                    return app
            except GLib.Error:
                pass  # it is still setting itself up
        time.sleep(0.1)
    raise ProbeError("the program did not show up on the accessibility bus within %d s" % timeout)


def press(node, what):
    if node is None:
        raise ProbeError("not found: " + what)
    if node.get_n_actions() < 1 or not node.do_action(0):
        raise ProbeError("its action did not run: " + what)


def start_long_query(app):
    press(find(app, named(Atspi.Role.MENU_ITEM, "SQL Browser")), "the menu item SQL Browser")
    box = find(app, named(Atspi.Role.TEXT, "SQLCMD"))
    if box is None:
        raise ProbeError("not found: SQLCMD")
    Atspi.EditableText.set_text_contents(box, LONG_QUERY)
    typed = Atspi.Text.get_text(box, 0, Atspi.Text.get_character_count(box))
    if typed != LONG_QUERY:
        raise ProbeError("SQLCMD holds %r, not the query" % typed)
    press(find(app, named(Atspi.Role.PUSH_BUTTON, "Run")), "the button Run")
    return time.monotonic()


def wait_for_progress(app, timeout):
    # Generous: in a program that answers slowly, one search of the tree
    # takes seconds.
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        label = find(app, is_progress)
        if label is not None:
            return label
        time.sleep(0.05)
    raise ProbeError("no progress line within %d s of Run: the query did not start" % timeout)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            found = predicate()
        except GLib.Error:
            found = None  # an object went away while the tree was read
        if found:
            return found
        time.sleep(0.05)
    raise ProbeError("%s within %d s" % (what, timeout))


def quit_as_user(app, browser):
    """Esc, OK in the box that says so, Tools > Quit; the program's exit status."""
    # The key goes to the window under the pointer: there is no window manager
    # to give the program the focus.
    ext = Atspi.Component.get_extents(find(app, named(Atspi.Role.PUSH_BUTTON, "Run")), Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(ext.x + ext.width // 2, ext.y + ext.height // 2, "abs")
    Atspi.generate_keyboard_event(ESCAPE_KEYSYM, None, Atspi.KeySynthType.SYM)
    box_text = wait_for(lambda: find(app, lambda o: o.get_name() == STOPPED_TEXT), 60,
                        "no box saying %r after Esc" % STOPPED_TEXT)
    box = box_text.get_parent()
    press(find(box, named(Atspi.Role.PUSH_BUTTON, "OK")), "the box's button OK")
    wait_for(lambda: find(app, is_progress) is None, 60, "the progress line stayed after the stop")
    press(find(app, named(Atspi.Role.MENU_ITEM, "Quit")), "the menu item Quit")
    try:
        return browser.wait(timeout=120)
    except subprocess.TimeoutExpired:
        raise ProbeError("the program did not end within 120 s of Tools > Quit")


def ms(seconds):
    return "%.1f ms" % (seconds * 1000)


def probe(args, folder):
    database = make_database(folder, args.rows, args.tables)
    # The desktop first: asking for it starts the accessibility bus, which
    # the program's bridge then finds as it starts.
    desktop = Atspi.get_desktop(0)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    log_path = os.path.join(folder, "browser.log")
    log = open(log_path, "w")
    browser = subprocess.Popen([args.browser, database], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        app = wait_for_app(desktop, browser.pid, 30)
        # No cache on this side: each name, role, count and child is asked of
        # the program, as a screen reader without a cache does.
        app.set_cache_mask(Atspi.Cache.NONE)
        app.clear_cache()

        timed_walk(app)  # the warm-up
        idle = []
        for _ in range(args.idle_walks):
            seconds, nodes = timed_walk(app)
            idle.append(seconds)
        idle_nodes = len(nodes)
        run = find(app, named(Atspi.Role.PUSH_BUTTON, "Run"))
        idle_call = one_call(run) if run is not None else 0.0

        pressed = start_long_query(app)
        label = wait_for_progress(app, 120)
        while time.monotonic() - pressed < 0.5:
            time.sleep(0.01)
        busy = []
        for _ in range(args.busy_walks):
            seconds, nodes = timed_walk(app)
            busy.append(seconds)
            if not any(role == Atspi.Role.LABEL and name.startswith("Running") for name, role in nodes):
                raise ProbeError("a walk during the query found no progress line: the query had ended")
        busy_nodes = len(nodes)
        if busy_nodes < idle_nodes:
            # A walk that lost its way would be quick for nothing.
            raise ProbeError("the walk during the query saw %d objects, %d idle" % (busy_nodes, idle_nodes))
        busy_call = one_call(run) if run is not None else 0.0
        try:
            still = label.get_name()
        except GLib.Error:
            still = ""
        if not still.startswith("Running"):
            raise ProbeError("the query had ended before the last walk did (progress line: %r)" % still)
        ran = time.monotonic() - pressed
        if browser.poll() is not None:
            raise ProbeError("the program ended during the walks (exit %s)" % browser.returncode)
        status = quit_as_user(app, browser) if args.quit else 0
    except BaseException:
        log.flush()
        with open(log_path) as f:
            sys.stderr.write(f.read())
        if browser.poll() not in (None, 0, -9):
            # A sanitizer that stopped the program: its report is above.
            print("FAIL: the program ended with exit status %s" % browser.returncode)
            return 1
        raise
    finally:
        # Without --quit (or when it fails) the program is ended here: the
        # query would run for hours.
        if browser.poll() is None:
            browser.kill()
        browser.wait()
        log.close()
    if status != 0:
        with open(log_path) as f:
            sys.stderr.write(f.read())
        print("FAIL: the program ended with exit status %s after Tools > Quit" % status)
        return 1

    idle_median = statistics.median(idle)
    busy_median = statistics.median(busy)
    bound = max(3 * idle_median, idle_median + FLOOR_S)
    print("idle walk: %d objects, median %s (walks: %s)"
          % (idle_nodes, ms(idle_median), ", ".join(ms(s) for s in idle)))
    print("busy walk: %d objects, median %s (walks: %s); the query ran %.1f s, still running at the end (%s)"
          % (busy_nodes, ms(busy_median), ", ".join(ms(s) for s in busy), ran, still))
    print("one call (a button's name, median of 50): idle %.3f ms, busy %.3f ms"
          % (idle_call * 1000, busy_call * 1000))
    print("busy / idle: %.2f" % (busy_median / idle_median))
    if args.quit:
        print("Esc, OK and Tools > Quit: the program ended by itself, exit status 0")
    if args.no_bound:
        print("bound: none (--no-bound)")
        return 0
    print("bound: busy <= max(3 x idle, idle + %d ms) = %s" % (FLOOR_S * 1000, ms(bound)))
    if busy_median > bound:
        print("FAIL: the walk during a long query took %s, more than %s" % (ms(busy_median), ms(bound)))
        return 1
    print("ok")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("browser")
    parser.add_argument("--idle-walks", type=int, default=5)
    parser.add_argument("--busy-walks", type=int, default=3)
    parser.add_argument("--rows", type=int, default=3000)
    parser.add_argument("--tables", type=int, default=100)
    parser.add_argument("--quit", action="store_true")
    parser.add_argument("--no-bound", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="velotab-a11y-") as folder:
        try:
            return probe(args, folder)
        except (ProbeError, GLib.Error) as e:
            print("probe error: %s" % e)
            return 2


if __name__ == "__main__":
    sys.exit(main())
