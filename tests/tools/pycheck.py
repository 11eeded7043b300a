"""What the tool folder's Python checks share: a list of failures that each
check adds to (instead of stopping at the first), a work folder made fresh
for a run and removed when everything held, what a terminal shows of the
bytes written to it, and the closing lines (every failure, or one line of
what was shown) with the exit status."""
import os
import shutil
import sys

failures = []


def check(condition, what):
    """Records `what` as a failure unless `condition` holds; returns it."""
    if not condition:
        failures.append(what)
    return condition


def fresh_folder(path):
    if os.path.exists(path):
        shutil.rmtree(path)
    os.makedirs(path)
    return path


def terminal_text(raw):
    """A terminal's bytes without what only moves the cursor: Wine's console
    hides and shows it around each character and draws a blank as "clear to
    the line's end, one column on"; carriage returns dropped."""
    raw = raw.replace(b"\x1b[?25l", b"").replace(b"\x1b[?25h", b"")
    raw = raw.replace(b"\x1b[K\x1b[1C", b" ")
    return raw.replace(b"\r", b"")


def finish(work, success_line):
    """Prints the failures (or the success line, then removes the work
    folder) and returns the exit status."""
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print(success_line)
        if work and os.path.exists(work):
            shutil.rmtree(work)
    sys.stdout.flush()
    return 1 if failures else 0
