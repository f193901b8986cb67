#!/usr/bin/python3
"""Reads the windows of ui_a11y_app as a screen reader does: through the
accessibility bus (AT-SPI) under a real X server, with the session's own D-Bus.

  a11y_test.py APP COUNT-PROGRAM PICTURE

Checks that each counter is heard by its name ("Black count", ...) with the
counter's text as its description, equal to what quimbrel-count writes for the
same picture and grid size; that the Series window's D is the command line's
fit of the same sizes; that the error box says why "abc" is refused; and that
the title bars read exactly the windows' titles. A missing tool fails the test with a message; nothing is skipped.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

GRID_SIZE = "16"
SIZES = "2-100"
# Hang protection only: how long the program may take to appear on the bus.
PATIENCE = 300


def fail(message):
    print("a11y_test: " + message, file=sys.stderr)
    sys.exit(1)


def need_tools():
    for tool, package in (("Xvfb", "xvfb"), ("dbus-run-session", "dbus-daemon"),
                          ("xprop", "x11-utils")):
        if shutil.which(tool) is None:
            fail("%s is missing (Debian package %s)" % (tool, package))
    for tool in ("/usr/libexec/at-spi-bus-launcher", "/usr/libexec/at-spi2-registryd"):
        if not os.access(tool, os.X_OK):
            fail(tool + " is missing (Debian package at-spi2-core)")
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        fail("pyatspi is missing for " + sys.executable + " (Debian package python3-pyatspi)")


def start_x():
    """Xvfb on a free display; returns the process and the display name."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write,))
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        fail("Xvfb did not start")
    return xvfb, ":" + number


def cli_counts(count, picture):
    out = subprocess.run([count, "-s", GRID_SIZE, "--format", "csv", picture],
                         check=True, capture_output=True, text=True).stdout.splitlines()
    header = out[0].split(",")
    row = dict(zip(header, out[1].split(",")))
    return {"Black count": row["black"], "BlackWhite count": row["blackwhite"],
            "White count": row["white"], "B + BW count": row["b_plus_bw"]}


def cli_dimension(count, picture, folder):
    svg = os.path.join(folder, "cli.svg")
    subprocess.run([count, "-s", SIZES, "--dimension", "--plot", svg, picture],
                   check=True, capture_output=True)
    texts = ["".join(t.itertext()) for t in ET.parse(svg).iter("{http://www.w3.org/2000/svg}text")]
    lines = [t for t in texts if t.startswith("D = ")]
    if len(lines) != 1:
        fail("the command line's plot has no single dimension line: %r" % texts)
    return lines[0]


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find_application(pyatspi, pid):
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application that went away meanwhile
                pass
        time.sleep(0.2)
    fail("the program never appeared on the accessibility bus")


def title_bar(display, title):
    """The _NET_WM_NAME of the top-level window whose WM_NAME is exactly `title`."""
    r = subprocess.run(["xprop", "-display", display, "-name", title, "_NET_WM_NAME"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return None
    value = r.stdout.split("=", 1)[1].strip()
    return value.encode("latin-1", "backslashreplace").decode("unicode_escape").strip('"')


def inner(app_path, count, picture):
    import pyatspi

    with tempfile.TemporaryDirectory() as folder:
        want_counts = cli_counts(count, picture)
        want_d = cli_dimension(count, picture, folder)

        xvfb, display = start_x()
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        env.pop("QT_SCALE_FACTOR", None)
        os.environ["DISPLAY"] = display
        app = subprocess.Popen([app_path, picture, GRID_SIZE, SIZES], env=env,
                               stdout=subprocess.PIPE, text=True)
        try:
            ready = app.stdout.readline().split()
            if len(ready) != 2 or ready[0] != "ready":
                fail("ui_a11y_app did not get ready (exit status %s)" % app.poll())
            error_title = ready[1]
            root = find_application(pyatspi, app.pid)
            problems = []
            # Wait until the application holds the windows: they register one by one.
            deadline = time.monotonic() + PATIENCE
            while True:
                frames = {root.getChildAtIndex(i).name for i in range(root.childCount)}
                if {"Quimbrel", "About ", "Series", error_title} <= frames or \
                        time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            nodes = list(walk(root))
            for title in ("Quimbrel", "About ", "Series", error_title):
                if title not in frames:
                    problems.append("no window %r on the bus (windows: %r)" % (title, frames))

            by_name = {}
            for n in nodes:
                by_name.setdefault(n.name, []).append(n)
            for name, text in want_counts.items():
                found = by_name.get(name, [])
                if len(found) != 1:
                    problems.append("%d controls named %r" % (len(found), name))
                    continue
                heard = found[0].description
                if heard != text:
                    problems.append("%s reads %r, the command line counts %r" % (name, heard, text))
                if found[0].getRole() != pyatspi.ROLE_LABEL:
                    problems.append("%s is a %s, not a label" % (name, found[0].getRoleName()))

            dims = [n for n in nodes if n.name.startswith("D = ")]
            if len(dims) != 1:
                problems.append("the Series window shows %d dimension lines" % len(dims))
            elif dims[0].name != want_d:
                problems.append("the Series window reads %r, the command line fits %r"
                                % (dims[0].name, want_d))
            tables = [n for n in nodes if n.getRole() == pyatspi.ROLE_TABLE]
            if len(tables) != 1:
                problems.append("%d tables on the bus" % len(tables))
            elif tables[0].queryTable().nRows != 99:
                problems.append("the series table has %d rows, not 99"
                                % tables[0].queryTable().nRows)

            message = "'abc' is not a valid integer value."
            if not any(n.name == message for n in nodes):
                problems.append("the error box does not say %r" % message)

            for title in ("Quimbrel", "About ", "Series", error_title):
                bar = title_bar(display, title)
                if bar != title:
                    problems.append("the title bar of %r reads %r" % (title, bar))

            if problems:
                fail("\n  ".join(["what a screen reader finds is wrong:"] + problems))
            print("a11y_test: counters, dimension, table and titles read as shown")
        finally:
            app.terminate()
            app.wait()
            xvfb.terminate()
            xvfb.wait()


def main():
    if len(sys.argv) != 4:
        fail("usage: a11y_test.py APP COUNT-PROGRAM PICTURE")
    need_tools()
    if os.environ.get("QUIMBREL_A11Y_SESSION") != "1":
        # A D-Bus session of our own, where the accessibility bus is started
        # on demand; nothing of the caller's desktop is used.
        env = dict(os.environ, QUIMBREL_A11Y_SESSION="1")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        sys.exit(subprocess.run(["dbus-run-session", "--", sys.executable] + sys.argv,
                                env=env).returncode)
    inner(*sys.argv[1:])


if __name__ == "__main__":
    main()
