#!/usr/bin/env python3
"""Reads the window through AT-SPI, the interface screen readers use: the
list's headings, its rows after a heading's click, and its rows and the
status after a filter typed into the filter field through AT-SPI's editable
text. Run by atspi_window_test.sh on a private X server and session bus.

    atspi_window_test.py WINDOW_PROGRAM
"""
import os
import subprocess
import sys
import time

SKIP = 77
# The window program ended before its window showed (no display to connect
# to): atspi_window_test.sh tries again on a new X server.
NO_WINDOW = 75
TIMEOUT = 30.0

try:
    import pyatspi
except ImportError:
    print("SKIP: python3-pyatspi is not installed (scripts/install-deps.sh installs it)")
    sys.exit(SKIP)

failures = []


def check(what, actual, expected):
    if actual != expected:
        failures.append(f"{what}: {actual!r}, expected {expected!r}")
        print(f"FAIL {what}: {actual!r}, expected {expected!r}")
    else:
        print(f"ok   {what}: {actual!r}")


class WindowProgramEnded(Exception):
    pass


window_program = None


def wait_for(what, probe, timeout=TIMEOUT):
    """probe() until it returns something true; that value, or None after
    the timeout, noted as a failure."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        if window_program is not None and window_program.poll() is not None:
            raise WindowProgramEnded(f"the window program ended with {window_program.returncode}")
        try:
            value = probe()
        except Exception as error:  # the tree changes under the walk: try again
            last_error = error
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            failures.append(f"timed out waiting for {what}")
            print(f"FAIL timed out waiting for {what} (last error: {last_error!r})")
            return None
        time.sleep(0.1)


def find(root, predicate):
    return pyatspi.findDescendant(root, predicate, True)


def window_of(program_name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == program_name:
            return find(app, lambda node: node.getRoleName() in ("frame", "dialog")
                        and node.name == "Quillscan")
    return None


def rows_of(table):
    cells = table.queryTable()
    return [[cells.getAccessibleAt(row, column).name for column in range(cells.nColumns)]
            for row in range(cells.nRows)]


def first_column(table):
    return [row[0] for row in rows_of(table)]


def status_of(window):
    label = find(window, lambda node: node.getRole() == pyatspi.ROLE_LABEL)
    return label.name if label is not None else None


def click(node):
    """A click through the node's own action when it offers one, else the
    pointer at its middle."""
    try:
        actions = node.queryAction()
        for index in range(actions.nActions):
            if actions.getName(index) in ("click", "press", "Press", "activate"):
                print(f"     {node.name}: its action {actions.getName(index)!r}")
                actions.doAction(index)
                return
    except NotImplementedError:
        pass
    print(f"     {node.name}: a click of the pointer")
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(extents.x + extents.width // 2,
                                        extents.y + extents.height // 2, pyatspi.MOUSE_B1C)


def main():
    global window_program
    program = sys.argv[1]
    environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                       LANGUAGE="")
    window_program = subprocess.Popen([program], env=environment)
    try:
        try:
            window = wait_for("the window on the accessibility bus",
                              lambda: window_of(os.path.basename(program)))
        except WindowProgramEnded as ended:
            print(f"{ended} before its window showed")
            sys.exit(NO_WINDOW)
        if window is None:
            return
        table = wait_for("the list named Devices", lambda: find(
            window, lambda node: node.getRole() == pyatspi.ROLE_TABLE and node.name == "Devices"))
        if table is None:
            return
        wait_for("the scan's total", lambda: status_of(window) == "Total:  5")
        cells = table.queryTable()
        check("headings", [cells.getColumnHeader(column).name for column in range(cells.nColumns)],
              ["IP", "MAC", "UZ-TYPE", "OS-VER", "SN", "NOTE"])
        check("rows in arrival order", first_column(table),
              ["10.0.0.1", "9.1.1.1", "192.168.1.7", "10.0.0.2", "10.0.0.10"])

        # Qt tells a line edit as a text (or an entry).
        field = find(window, lambda node: node.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT))
        check("the filter field's name", field.name if field else None, "Filter devices")
        refresh = find(window, lambda node: node.getRole() == pyatspi.ROLE_PUSH_BUTTON)
        check("the button's name", refresh.name if refresh else None, "Refresh")

        by_ip = ["9.1.1.1", "10.0.0.1", "10.0.0.2", "10.0.0.10", "192.168.1.7"]
        click(cells.getColumnHeader(0))
        wait_for("rows by IP", lambda: first_column(table) == by_ip)
        check("rows after a click on IP", first_column(table), by_ip)
        check("a whole row", rows_of(table)[0],
              ["9.1.1.1", "025100000009", "UZ-500", "V1.0.2", "SN-0009", ""])
        # At once: two quick clicks are two clicks.
        click(cells.getColumnHeader(0))
        wait_for("rows by IP, reversed", lambda: first_column(table) == by_ip[::-1])
        check("rows after a second click on IP", first_column(table), by_ip[::-1])

        if field is not None:
            field.queryEditableText().setTextContents("10.0.0.")
            wait_for("the filtered rows", lambda: len(first_column(table)) == 3)
            check("rows after a filter", first_column(table), ["10.0.0.10", "10.0.0.2", "10.0.0.1"])
            check("status after a filter", status_of(window), "Shown: 3 of 5")
    finally:
        window_program.terminate()
        try:
            window_program.wait(10)
        except subprocess.TimeoutExpired:
            window_program.kill()
            window_program.wait()


try:
    main()
except WindowProgramEnded as ended:
    failures.append(str(ended))
    print(f"FAIL {ended}")
if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("every check passed")
