#!/usr/bin/env python3
"""The colours of qor-host's step marks as a person sees them, natively and
(with an emulator) as qor-host.exe under Wine, where the program writes to
Wine's console and the console draws on the terminal:

- on a terminal (a pseudo-terminal here) every "ok" mark is green and every
  "FAIL" mark red, each colour ended after its mark;
- with NO_COLOR set (to anything), and into a pipe, no colour at all;
- with --json -, the report on standard output (a pipe) holds no colour and
  parses, while the text, now on standard error (the terminal), keeps its
  colours.

The demo runs with the real plug-in (every step ok) and with the inert one
(every step FAIL).

usage: colour_check.py WORK_DIR PLUGIN_FOLDER PLUGIN_EXT QOR_HOST [EMULATOR ...]
"""
import json
import os
import pty
import re
import select
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from pycheck import check, finish, fresh_folder, terminal_text as readable

ESC = b"\x1b"
# A colour: ESC [ codes m. Green is 32 (92 bright), red 31 (91 bright).
SGR = re.compile(rb"\x1b\[([0-9;]*)m")


def run(command, args, cwd, env, stdout_tty=True, stderr_tty=True):
    """Runs qor-host with a pseudo-terminal as its standard output and/or
    error; (exit status, terminal bytes, standard output bytes when a pipe)."""
    master, slave = pty.openpty()
    out = subprocess.PIPE if not stdout_tty else slave
    err = slave if stderr_tty else subprocess.PIPE
    p = subprocess.Popen(command + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    os.close(slave)
    tty, piped = b"", b""
    streams = [master] + ([p.stdout] if p.stdout else []) + ([p.stderr] if p.stderr else [])
    deadline = time.monotonic() + 240
    while streams and time.monotonic() < deadline:
        ready, _, _ = select.select(streams, [], [], 1)
        for s in ready:
            fd = s if isinstance(s, int) else s.fileno()
            try:
                data = os.read(fd, 65536)
            except OSError:  # the terminal's other end closed (Linux: EIO)
                data = b""
            if not data:
                streams.remove(s)
            elif s == master:
                tty += data
            else:
                piped += data
    if streams:
        p.kill()
    status = p.wait()
    os.close(master)
    return status, readable(tty), piped


def mark_lines(text, mark):
    """The lines whose step mark is `mark` (the mark with or without its colour)."""
    plain = re.compile(rb"^  (?:\x1b\[[0-9;]*m)?" + re.escape(mark) + rb"(?:\x1b\[[0-9;]*m)? ")
    return [line for line in text.split(b"\n") if plain.match(line)]


def coloured(line, mark, codes):
    """The mark in one of the colours, the colour ended right after it."""
    m = re.match(rb"^  \x1b\[([0-9;]*)m" + re.escape(mark) + rb"\x1b\[0?m ", line)
    return bool(m) and m.group(1).split(b";")[-1] in codes


def main():
    work, plugin_dir, ext, command = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    fresh_folder(work)
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    env["TERM"] = "xterm"
    real = os.path.join(plugin_dir, "QOR_RIVurAzivuz" + ext)
    inert = os.path.join(plugin_dir, "inert_plugin" + ext)
    if len(command) > 1:  # under Wine: the plug-ins in Windows form (Z: is /)
        real, inert = "Z:" + real, "Z:" + inert
    green, red = (b"32", b"92"), (b"31", b"91")

    status, tty, _ = run(command, ["demo", "--quiet", "--plugin", real], work, env)
    oks = mark_lines(tty, b"ok")
    check(status == 0 and len(oks) > 30, "the demo on a terminal: status %d, %d ok lines:\n%s" %
          (status, len(oks), tty.decode("utf-8", "replace")))
    bad = [l for l in oks if not coloured(l, b"ok", green)]
    check(not bad, "ok marks not green on a terminal:\n%s" % b"\n".join(bad[:5]).decode("utf-8", "replace"))

    status, tty, _ = run(command, ["demo", "--quiet", "--plugin", inert], work, env)
    fails = mark_lines(tty, b"FAIL")
    check(status == 1 and len(fails) > 30, "the inert plug-in on a terminal: status %d, %d FAIL lines:\n%s" %
          (status, len(fails), tty.decode("utf-8", "replace")))
    bad = [l for l in fails if not coloured(l, b"FAIL", red)]
    check(not bad, "FAIL marks not red on a terminal:\n%s" % b"\n".join(bad[:5]).decode("utf-8", "replace"))

    # NO_COLOR, set to anything: plain marks on the terminal.
    plain_env = dict(env, NO_COLOR="1")
    status, tty, _ = run(command, ["demo", "--quiet", "--plugin", inert], work, plain_env)
    fails = mark_lines(tty, b"FAIL")
    check(len(fails) > 30 and not SGR.search(tty),
          "NO_COLOR=1: %d FAIL lines, colours %s" % (len(fails), SGR.findall(tty)[:5]))

    # Into a pipe: nothing but the text.
    p = subprocess.run(command + ["demo", "--quiet", "--plugin", inert], cwd=work, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    check(p.returncode == 1 and len(mark_lines(p.stdout, b"FAIL")) > 30 and ESC not in p.stdout + p.stderr,
          "into a pipe: status %d, escape sequences %s" % (p.returncode, SGR.findall(p.stdout)[:5]))

    # The JSON on standard output (a pipe), the text on standard error (the terminal).
    status, tty, piped = run(command, ["demo", "--quiet", "--plugin", inert, "--json", "-"], work, env,
                             stdout_tty=False)
    try:
        report = json.loads(piped.decode("utf-8"))
        check(report.get("result") == "failed", "--json -: result %r" % report.get("result"))
    except ValueError as e:
        check(False, "--json -: standard output is no JSON (%s):\n%r" % (e, piped[:300]))
    fails = mark_lines(tty, b"FAIL")
    check(len(fails) > 30 and all(coloured(l, b"FAIL", red) for l in fails),
          "--json -: the text on the terminal (standard error): %d FAIL lines, coloured %d" %
          (len(fails), sum(coloured(l, b"FAIL", red) for l in fails)))
    return finish(work, "on a terminal ok green and FAIL red; plain with NO_COLOR and into a pipe; --json - "
                        "keeps the report plain and the text coloured")


if __name__ == "__main__":
    sys.exit(main())
