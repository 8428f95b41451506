#!/usr/bin/env python3
"""The Linux window as a screen reader sees it, in a private X session
(Xvfb and openbox) with the desktop's accessibility bus, walked with
pyatspi as a screen reader walks it:
 - the controls by role and name: the pattern box, the Collect button, the
   progress bar and the result display, an editable text;
 - while a run lists a slow folder the window says it is busy, and no
   longer once the save dialog is up;
 - the display's text is the run's table, its lines the rows; the caret
   and the selection set through the interface are where typing and
   copying find them, and the places of its characters are on its rows.

usage: dbus-run-session -- python3 screen_reader_session.py BIN_DIR SLOW_READDIR_LIBRARY
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fail(message):
    print(f"screen_reader_session: {message}", file=sys.stderr)
    sys.exit(1)


try:
    import pyatspi
except ImportError:
    fail("pyatspi is missing (tools/install-deps installs python3-pyatspi)")


def wait_for(what, condition, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            value = condition()
        except Exception:  # the tree changes under the walk
            value = None
        if value:
            return value
        time.sleep(0.1)
    fail(f"timed out waiting for {what}")


def find(node, role, name=None):
    """The first node under `node` (itself included) with `role` and `name`."""
    if node is None:
        return None
    if node.getRole() == role and (name is None or node.name == name):
        return node
    for child in node:
        found = find(child, role, name)
        if found is not None:
            return found
    return None


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "logcollector":
            return app
    return None


def busy(node):
    return node.getState().contains(pyatspi.STATE_BUSY)


def write_logs(folder, serials, channels=3):
    os.makedirs(folder)
    for serial in serials:
        lines = ["Test Date: 2024-03-03 08:00:00"]
        for channel in range(channels):
            lines += [f"Test Result Channel {channel} Name: Rail {channel}",
                      f"Test Result Channel {channel} Volts DC measured: {1 + channel}.25"]
        with open(os.path.join(folder, f"ContTestLog{serial}.txt"), "w") as log:
            log.write("\r\n".join(lines) + "\r\n")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    bin_dir, slow_readdir = sys.argv[1], sys.argv[2]
    for tool in ("Xvfb", "openbox", "xdotool"):
        if shutil.which(tool) is None:
            fail(f"{tool} is missing (tools/install-deps)")
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("no session bus: run under dbus-run-session")
    work = tempfile.mkdtemp()
    processes = []
    try:
        run(bin_dir, slow_readdir, work, processes)
    finally:
        for process in reversed(processes):
            process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


def run(bin_dir, slow_readdir, work, processes):
    env = dict(os.environ, LC_ALL="C.UTF-8", HOME=os.path.join(work, "home"),
               XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
    os.makedirs(env["HOME"])
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    read_end, write_end = os.pipe()
    processes.append(subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL))
    os.close(write_end)
    with os.fdopen(read_end) as display:
        env["DISPLAY"] = ":" + display.readline().strip()
    os.environ["DISPLAY"] = env["DISPLAY"]
    processes.append(subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    # The accessibility bus is started on the first call, as a screen
    # reader's start does it; the program then finds it.
    pyatspi.Registry.getDesktop(0).childCount

    small = os.path.join(work, "small")
    write_logs(small, ["A1", "B2", "C3"])
    slow = os.path.join(work, "slow")
    write_logs(slow, [str(unit) for unit in range(1500)])
    expected = subprocess.run([os.path.join(bin_dir, "logcollector-cli"),
                               os.path.join(small, "ContTestLog*.txt")],
                              check=True, capture_output=True).stdout.decode()
    rows = expected.splitlines()

    # In a build with AddressSanitizer the preloaded library comes before
    # the sanitizer's runtime, which the sanitizer must be told is fine.
    asan = env.get("ASAN_OPTIONS", "")
    program_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", LD_PRELOAD=slow_readdir,
                       SLOW_READDIR_MS="2",
                       ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0" +
                       (":" + asan if asan else ""))
    processes.append(subprocess.Popen([os.path.join(bin_dir, "logcollector")], env=program_env))
    app = wait_for("the program on the accessibility bus", application)
    frame = wait_for("the window", lambda: find(app, pyatspi.ROLE_FRAME, "Form1"))

    # The controls, by role and name.
    pattern = wait_for("the pattern box", lambda: find(frame, pyatspi.ROLE_TEXT, "Log Files"))
    if find(frame, pyatspi.ROLE_PUSH_BUTTON, "Collect") is None:
        fail("no push button named Collect")
    bar = find(frame, pyatspi.ROLE_PROGRESS_BAR)
    if bar is None or not bar.name:
        fail(f"the progress bar has no name: {bar and bar.name!r}")
    display = find(frame, pyatspi.ROLE_TEXT, "Results")
    if display is None:
        fail("no text named Results: " + ", ".join(f"[{c.getRoleName()}] {c.name!r}" for c in frame))
    text = display.queryText()
    display.queryEditableText()
    if busy(frame):
        fail("the idle window says it is busy")
    print(f"screen_reader_session: [{frame.getRoleName()}] {frame.name!r} holds the pattern box, "
          f"the Collect button, [progress bar] {bar.name!r} and [text] {display.name!r}")

    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Form1$"],
                            env=env, capture_output=True, timeout=30, text=True).stdout.split()[0]

    def collect(folder):
        subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env, timeout=10)
        pattern.queryEditableText().setTextContents(os.path.join(folder, "ContTestLog*.txt"))
        subprocess.run(["xdotool", "key", "--window", window, "Return"], env=env, timeout=10)

    def cancel_dialog():
        dialog = wait_for("the save dialog", lambda: find(app, pyatspi.ROLE_DIALOG))
        if busy(frame):
            fail("the window still says it is busy once the save dialog is up")
        subprocess.run(["xdotool", "key", "Escape"], env=env, timeout=10)
        wait_for("the save dialog to close", lambda: find(app, pyatspi.ROLE_DIALOG) is None)
        return dialog

    # A run over the slow folder: busy while it lists, then the dialog.
    collect(slow)
    wait_for("the window to say it is busy", lambda: busy(frame), seconds=30)
    print("screen_reader_session: the window says it is busy during the run")
    cancel_dialog()
    if busy(frame):
        fail("the window says it is busy after the run")

    # The small run's table, read as a screen reader reads it.
    text.setSelection(0, 0, 0)
    display.queryEditableText().deleteText(0, text.characterCount)
    collect(small)
    cancel_dialog()
    shown = text.getText(0, -1)
    if shown != "\n".join(rows):
        fail(f"the display's text is {shown!r}, the run's table {rows!r}")
    lines, offset = [], 0
    while offset < text.characterCount:
        line, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        if start != offset or end <= start:
            fail(f"the line at {offset} spans {start} to {end}")
        lines.append(line.rstrip("\n"))
        offset = end
    if lines != rows:
        fail(f"the display's lines are {lines!r}, the rows {rows!r}")
    if text.caretOffset != text.characterCount:
        fail(f"the caret is at {text.caretOffset}, not after the last row ({text.characterCount})")
    print(f"screen_reader_session: the display reads the run's {len(rows)} rows line by line")

    # The caret set through the interface is where typing goes, and a
    # selection set there is what Ctrl+C copies.
    second_row = len(rows[0]) + 1
    text.setCaretOffset(second_row)
    subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env, timeout=10)
    display.queryComponent().grabFocus()
    wait_for("the display's focus", lambda: display.getState().contains(pyatspi.STATE_FOCUSED))
    text.setCaretOffset(second_row)
    subprocess.run(["xdotool", "type", "#"], env=env, timeout=10)
    wait_for("the typed mark", lambda: text.getText(second_row, second_row + 1) == "#")
    if text.caretOffset != second_row + 1:
        fail(f"after typing the caret is at {text.caretOffset}, not {second_row + 1}")
    text.setSelection(0, second_row + 1, second_row + 1 + len(rows[1]))
    start, end = text.getSelection(0)
    if (start, end) != (second_row + 1, second_row + 1 + len(rows[1])):
        fail(f"the selection reads back as {start} to {end}")
    print("screen_reader_session: typing lands at the caret set through the interface")

    # A character's place is on its row, and the place gives the character.
    first = text.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)
    below = text.getCharacterExtents(second_row, pyatspi.DESKTOP_COORDS)
    if not (first[1] < below[1] and first[3] > 0 and abs(first[0] - below[0]) <= 1):
        fail(f"the first characters of two rows are at {first} and {below}")
    at = text.getOffsetAtPoint(below[0] + below[2] // 2, below[1] + below[3] // 2,
                               pyatspi.DESKTOP_COORDS)
    if at != second_row:
        fail(f"the point of the second row's first character gives offset {at}")
    print("screen_reader_session: the characters' places are on their rows")


if __name__ == "__main__":
    main()
