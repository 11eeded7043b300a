#!/usr/bin/env python3
"""qor-host stopped as a user or a CI system stops it, natively and (with an
emulator) as qor-host.exe under Wine, where Ctrl-C reaches the program as
the console's Ctrl-C event: every command ends within 2 s of the signal,
whatever it waits on, with the stop's exit status; the demo's report files
are whole and list every step; its temporary folder is gone.

- the demo in a wait of 3 s for frames that never come (a plug-in that
  starts live views without the host's window);
- the demo mid-step (the relayed video, a step of two seconds), with
  --json, --junit and --out: 130 after Ctrl-C, the JSON valid against the
  schema, the step cut short "interrupted", every later step "not_run", the
  same ids as a run to the end; report.html in the folder;
- the demo without --out: its temporary folder is removed (also after
  SIGTERM, natively: Wine ends a program on SIGTERM without its handler);
- relay-live one second into a start blocked in connect (a listener whose
  queue is full never completes the connection) and one blocked in send (a
  server that accepts and never reads, a command larger than the buffers).
- relay-live stopped while it watches a link whose stop leaves it open:
  its wait for the teardown ends half a second after the Ctrl-C.
- check with a call given up after --step-limit that writes its outputs
  when it returns later (natively; under the address sanitizer a write
  into the caller's gone stack frame ends qor-host with its report).

A stop is sent once the program is where the case wants it, which the test
sees (a step's progress on the terminal, a step line, a connection in
SYN-SENT in /proc/net/tcp, bytes waiting in the send queue, the file a hung
SDK call of the field doubles makes), never after a sleep.

usage: stop_check.py WORK_DIR SCHEMA QOR_HOST [EMULATOR ...]
"""
import json
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from pycheck import check, finish, fresh_folder, terminal_text

try:
    import jsonschema
except ImportError:
    jsonschema = None

LIMIT_S = 2.0


class Program:
    """A qor-host run whose output is read as it comes, in a process group
    of its own, which a stop reaches as a terminal's Ctrl-C reaches its
    foreground group (so also through the emulator's wrapper script).
    With terminal=True its standard output is a pseudo-terminal (progress
    lines are shown only on one), read as the terminal shows it."""

    def __init__(self, command, args, cwd, terminal=False, env=None):
        self.master = None
        stdout = subprocess.PIPE
        env = dict(os.environ, **(env or {}))
        if terminal:
            self.master, slave = pty.openpty()
            stdout = slave
            env["TERM"] = "xterm"
        self.p = subprocess.Popen(command + args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                                  stderr=subprocess.PIPE, start_new_session=True, env=env)
        if terminal:
            os.close(slave)
        self.raw = b""
        self.err = b""

    @property
    def out(self):
        return terminal_text(self.raw) if self.master is not None else self.raw

    def _out_fd(self):
        return self.master if self.master is not None else self.p.stdout.fileno()

    def _read(self, fd, timeout_s):
        """What one read of fd gives within timeout_s; None at its end or time."""
        ready, _, _ = select.select([fd], [], [], timeout_s)
        if not ready:
            return None
        try:
            data = os.read(fd, 65536)
        except OSError:  # a terminal whose other end has closed (Linux: EIO)
            return None
        return data or None

    def read_until(self, found, timeout_s=60):
        """Reads standard output until found(text so far) holds (a text:
        until it appears); False at its end or time."""
        if isinstance(found, str):
            part = found.encode()
            found = lambda out: part in out
        deadline = time.monotonic() + timeout_s
        while not found(self.out):
            left = deadline - time.monotonic()
            data = self._read(self._out_fd(), left) if left > 0 else None
            if data is None:
                return False
            self.raw += data
        return True

    def stop(self, sig):
        """Sends the signal; returns the exit status and the seconds until the end."""
        sent = time.monotonic()
        os.killpg(self.p.pid, sig)
        status = self.wait()
        return status, self.ended - sent

    def wait(self, timeout_s=30):
        """The exit status once it ended (self.ended: when); one that does
        not end in time is killed (a failure) and counts as status -1. What
        it wrote is read after that."""
        try:
            self.p.wait(timeout=timeout_s)
            self.ended = time.monotonic()
            status = self.p.returncode
        except subprocess.TimeoutExpired:
            self.ended = time.monotonic()
            os.killpg(self.p.pid, signal.SIGKILL)
            check(False, "%s did not end within %d s" % (" ".join(self.p.args[:3]), timeout_s))
            status = -1
        # What it wrote is in the pipes by now; read it without waiting for
        # their end, which Wine's desktop process may hold open (it inherits
        # the standard handles of the program whose window started it).
        for fd, name in ((self._out_fd(), "raw"), (self.p.stderr.fileno(), "err")):
            while True:
                chunk = self._read(fd, 0.5)
                if chunk is None:
                    break
                setattr(self, name, getattr(self, name) + chunk)
        if self.master is not None:
            os.close(self.master)
        return status

    def text(self):
        return self.out.decode("utf-8", "replace") + self.err.decode("utf-8", "replace")


def wait_for(condition, timeout_s=30):
    """Polls a condition the test cannot be told of (the kernel's socket
    table) until it holds or the time is up."""
    deadline = time.monotonic() + timeout_s
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def tcp_sockets():
    """(state, local port, remote port, bytes in the send queue) of every IPv4 TCP socket."""
    out = []
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote, state, queues = fields[1], fields[2], fields[3], fields[4]
            out.append((int(state, 16), int(local.split(":")[1], 16), int(remote.split(":")[1], 16),
                        int(queues.split(":")[0], 16)))
    return out


SYN_SENT = 2
ESTABLISHED = 1


def validate(report, schema, what):
    if jsonschema is None:
        check(False, "no jsonschema module: install Debian's python3-jsonschema")
        return
    for e in list(jsonschema.Draft202012Validator(schema).iter_errors(report))[:5]:
        check(False, "%s: %s at %s" % (what, e.message, "/".join(str(p) for p in e.path)))


def demo_stopped_mid_step(work, command, schema):
    """Ctrl-C in the relayed video: whole reports, 130, within 2 s."""
    fresh_folder(work)
    full = subprocess.run(command + ["demo", "--quiet", "--json", "full.json"], cwd=work, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=240)
    check(full.returncode == 0, "the demo to its end: status %d" % full.returncode)
    with open(os.path.join(work, "full.json"), encoding="utf-8") as f:
        ids = [x["id"] for x in json.load(f)["steps"]]
    cut = "live-relay-by-the-stream-media-server/relayed-video-2-seconds"
    # The relayed video watches the stream for two seconds and, on a
    # terminal, shows each second's figures while it runs: the stop goes out
    # once the first of them is on the terminal, so it lands in the step
    # (with a second of it left), never between two steps.
    out = "out"
    prog = Program(command, ["demo", "--json", "stopped.json", "--junit", "stopped.xml", "--out", out], work,
                   terminal=True)

    def in_relayed_video(text):
        at = text.find(b"start the relay")
        return at >= 0 and b"frames/s" in text[at:]

    if not check(prog.read_until(in_relayed_video), "demo: the relayed video showed no figures:\n" + prog.text()):
        os.killpg(prog.p.pid, signal.SIGKILL)
        return
    status, seconds = prog.stop(signal.SIGINT)
    with open(os.path.join(work, "stopped.json"), encoding="utf-8") as f:
        report = json.load(f)
    results = {x["id"]: x["result"] for x in report["steps"]}
    check(status == 130, "demo after Ctrl-C: status %d\n%s" % (status, prog.text()))
    check(seconds < LIMIT_S, "demo after Ctrl-C: ended %.2f s after it" % seconds)
    check("qor-host demo: interrupted (Ctrl-C); the reports hold" in prog.text(), "demo: its last line:\n" + prog.text())
    validate(report, schema, "stopped demo's JSON")
    check([x["id"] for x in report["steps"]] == ids, "the stopped demo lists other steps than a whole run")
    check(results.get(cut) == "interrupted", "the relayed video: %s" % results.get(cut))
    after = ids[ids.index(cut) + 1:]
    check(after and all(results[i] == "not_run" for i in after), "steps after the stop: %s" % [results[i] for i in after])
    before = ids[:ids.index(cut)]
    check(all(results[i] == "passed" for i in before), "steps before the stop did not pass")
    check(report["result"] == "interrupted" and report["exit_status"] == 130 and
          report["interruption"] == {"reason": "interrupted (Ctrl-C)", "step": cut},
          "the stopped demo's JSON: %s %s %s" % (report["result"], report["exit_status"], report["interruption"]))
    import xml.etree.ElementTree as ET
    root = ET.parse(os.path.join(work, "stopped.xml")).getroot()
    check(int(root.attrib["tests"]) == len(ids) and int(root.attrib["errors"]) == 1 and
          int(root.attrib["skipped"]) == len(after), "the stopped demo's JUnit counts: %s" % root.attrib)
    check(os.path.exists(os.path.join(work, out, "report.html")), "no report.html after the stop")


def demo_stopped_in_a_wait(work, command, under_wine):
    """The demo's waits end on a stop, however long their own limit: with a
    plug-in that starts live views without the host's window, the live
    view step waits 3 s for frames that never come (twice); Ctrl-C once the
    views are started ends the demo within 2 s, the step interrupted."""
    fresh_folder(work)
    note = os.path.join(work, "started")
    plugin, env = misbehaving_plugin(command, under_wine, "blind-live")
    env["QOR_TEST_PLUGIN_NOTE"] = ("Z:" if under_wine else "") + note
    prog = Program(command, ["demo", "--json", "stopped.json"] + plugin, work, env=env)
    # The live view is started (the plug-in's note), its wait for frames begun or about to.
    if not check(wait_for(lambda: os.path.exists(note), 120), "demo with blind live views: no live view started:\n" +
                 prog.text()):
        os.killpg(prog.p.pid, signal.SIGKILL)
        prog.wait()
        return
    status, seconds = prog.stop(signal.SIGINT)
    check(status == 130, "demo in a wait for frames: status %d\n%s" % (status, prog.text()))
    check(seconds < LIMIT_S, "demo in a wait for frames: ended %.2f s after Ctrl-C" % seconds)
    try:
        with open(os.path.join(work, "stopped.json"), encoding="utf-8") as f:
            report = json.load(f)
        results = {x["id"]: x["result"] for x in report["steps"]}
        check(results.get("live-view-by-device/live-view-channels-0-and-1") == "interrupted",
              "the live view waiting for frames: %s" % results.get("live-view-by-device/live-view-channels-0-and-1"))
    except ValueError as e:
        check(False, "demo in a wait for frames: the JSON does not parse: %s" % e)


def relay_live_teardown_after_stop(work, command, under_wine):
    """Ctrl-C ends relay-live's watch, then its wait for the link's teardown:
    with a plug-in whose stop stops nothing, that wait (5 s of its own) ends
    half a second after the Ctrl-C and says why."""
    fresh_folder(work)
    sim = Program(command, ["media-server-sim", "--bitrate", "1000000"], work)
    if not check(sim.read_until("(Ctrl-C ends it)"), "media-server-sim did not start:\n" + sim.text()):
        os.killpg(sim.p.pid, signal.SIGKILL)
        sim.wait()
        return
    port = int(sim.out.decode().split("127.0.0.1:", 1)[1].split()[0])
    with open(os.path.join(work, "pw"), "w") as f:
        f.write("pw\n")
    plugin, env = misbehaving_plugin(command, under_wine, "deaf-stop")
    prog = Program(command, ["relay-live", "--media-server", "127.0.0.1:%d" % port, "--device", "192.0.2.1:8000",
                             "--channel", "0", "--user", "u", "--password-file", "pw", "--seconds", "30"] +
                   plugin, work, env=env)
    if check(prog.read_until("bytes/s"), "relay-live showed no figures:\n" + prog.text()):
        status, seconds = prog.stop(signal.SIGINT)
        check(seconds < LIMIT_S, "relay-live, a link its stop leaves open: ended %.2f s after Ctrl-C" % seconds)
        check(status == 1 and "did not tear its play port down within 0.5 s of the stop" in prog.text() and
              "interrupted (Ctrl-C), and qor-host waited no longer" in prog.text(),
              "relay-live, a link its stop leaves open: status %d\n%s" % (status, prog.text()))
    else:
        os.killpg(prog.p.pid, signal.SIGKILL)
        prog.wait()
    sim.stop(signal.SIGINT)


def late_outputs_of_a_given_up_call(work, command, schema, fault, step):
    """A call given up after --step-limit that returns later and only then
    writes its outputs (the picture parameters, a download's position):
    what it writes is qor-host's to keep, not the caller's stack frame, which
    is gone by then (under the address sanitizer, with its detection of
    stack use after return, a write there ends the process with its
    report). qor-host is held alive meanwhile by its --json, a FIFO that the
    test reads only after the late write."""
    fresh_folder(work)
    with open(os.path.join(work, "pw"), "w") as f:
        f.write("files-demo-3\n")
    with open(os.path.join(work, "recorders.txt"), "w") as f:
        f.write("recorder 192.0.2.20:8000 channels=2\naccount archive files-demo-3\n"
                "recording channel=0 file=101 from=2024-05-01T08:00:00 to=2024-05-01T08:10:00 frames=2000 "
                "frame-bytes=1000\n")
    # A FIFO that this test holds open at both ends, its buffer full of
    # spaces (which JSON ignores before a value): qor-host opens it at once,
    # and its report's write waits until the test reads.
    fifo = os.path.join(work, "check.json")
    os.mkfifo(fifo)
    held = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    try:
        while True:
            os.write(held, b" " * 4096)
    except BlockingIOError:
        pass
    go, note = os.path.join(work, "go"), os.path.join(work, "written")
    plugin, env = misbehaving_plugin(command, False, fault)
    env.update({"QOR_TEST_PLUGIN_GO": go, "QOR_TEST_PLUGIN_NOTE": note,
                "ASAN_OPTIONS": "detect_stack_use_after_return=1:" + os.environ.get("ASAN_OPTIONS", "")})
    prog = Program(command, ["check", "--recorders", "recorders.txt", "--device", "192.0.2.20", "--user", "archive",
                             "--password-file", "pw", "--channel", "0", "--date", "2024-05-01", "--seconds", "1",
                             "--with", "picture", "--step-limit", "1", "--json", "check.json"] + plugin, work, env=env)
    what = "check, %s" % fault
    given_up = lambda out: b"FAIL  " in out and step.encode() in out and b"did not return within 1 s" in out
    if not check(prog.read_until(given_up, 120), "%s: the call was not given up:\n%s" % (what, prog.text())):
        os.killpg(prog.p.pid, signal.SIGKILL)
        prog.wait()
        os.close(held)
        return
    # The step is over (its line is out): the call returns and writes now.
    open(go, "w").close()
    written = wait_for(lambda: os.path.exists(note) or prog.p.poll() is not None, 60)
    check(written and os.path.exists(note), "%s: the late write ended qor-host:\n%s" % (what, prog.text()))
    # Read until qor-host has ended and nothing more comes.
    chunks = []
    while True:
        ended = prog.p.poll() is not None
        ready, _, _ = select.select([held], [], [], 0.2)
        data = os.read(held, 65536) if ready else b""
        chunks.append(data)
        if not data and ended:
            break
    os.close(held)
    report_text = b"".join(chunks).decode("utf-8", "replace")
    status = prog.wait()
    check(status == 1, "%s: status %d\n%s" % (what, status, prog.text()))
    check("AddressSanitizer" not in prog.text(), "%s:\n%s" % (what, prog.text()))
    try:
        report = json.loads(report_text)
        validate(report, schema, what + " JSON")
        failed = [x for x in report["steps"] if x["result"] == "failed"]
        check(len(failed) == 1 and failed[0]["name"] == step, "%s: failed %s" % (what, [x["name"] for x in failed]))
    except ValueError as e:
        check(False, "%s: the JSON does not parse (%s): %r" % (what, e, report_text[:200]))


def misbehaving_plugin(command, under_wine, fault):
    """--plugin for the misbehaving plug-in next to qor-host (it passes the
    real plug-in's slots on but for the fault), and the environment that
    names the fault and the real plug-in."""
    folder = os.path.dirname(command[-1])
    ext = ".dll" if under_wine else ".so"
    windows = (lambda p: "Z:" + p) if under_wine else (lambda p: p)
    env = {"QOR_TEST_PLUGIN_FAULT": fault,
           "QOR_TEST_INNER_PLUGIN": windows(os.path.join(folder, "QOR_RIVurAzivuz" + ext))}
    return ["--plugin", windows(os.path.join(folder, "misbehaving_plugin" + ext))], env


def demo_folder_removed(work, command, sig, name):
    """A stop between or in steps without --out: nothing is left."""
    fresh_folder(work)
    prog = Program(command, ["demo"], work)
    if not check(prog.read_until("(removed at the end)") and prog.read_until("ok    login, record of channel 1"),
                 "%s: the demo did not begin:\n%s" % (name, prog.text())):
        prog.p.kill()
        return
    folder = [l for l in prog.out.decode().splitlines() if "(removed at the end)" in l][0]
    folder = folder.split("folder", 1)[1].strip()[:-len(" (removed at the end)")]
    status, seconds = prog.stop(sig)
    check(status == 128 + int(sig), "%s: status %d" % (name, status))
    check(seconds < LIMIT_S, "%s: ended %.2f s after it" % (name, seconds))
    if folder[1:3] == ":\\":  # a Windows path under Wine: Z: is /, C: the prefix's drive_c
        rest = folder[3:].replace("\\", "/")
        if folder[0] in "zZ":
            folder = "/" + rest
        elif folder[0] in "cC":
            folder = os.path.join(os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")), "drive_c", rest)
        else:
            check(False, "%s: cannot look for %s" % (name, folder))
            return
        check(os.path.isdir(os.path.dirname(folder)), "%s: no folder %s" % (name, os.path.dirname(folder)))
    check(not os.path.exists(folder), "%s left %s" % (name, folder))


def relay_live_stopped(work, command, blocked_in):
    """Ctrl-C one second into a start that waits in connect or in send."""
    fresh_folder(work)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    fillers = []
    password = "pw"
    if blocked_in == "connect":
        # A full queue: the kernel drops further connection requests.
        listener.listen(0)
        for _ in range(8):
            s = socket.socket()
            s.setblocking(False)
            try:
                s.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            fillers.append(s)
        wait_for(lambda: sum(1 for t in tcp_sockets() if t[0] == SYN_SENT and t[2] == port) > 0, 5)
        before = sum(1 for t in tcp_sockets() if t[0] == SYN_SENT and t[2] == port)
    else:
        # A small receive buffer (its connections inherit it, and it stops
        # their growth): the command outgrows it and the sender's buffer.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        listener.listen(4)
        password = "p" * (6 * 1024 * 1024)
    with open(os.path.join(work, "pw"), "w") as f:
        f.write(password + "\n")
    prog = Program(command, ["relay-live", "--media-server", "127.0.0.1:%d" % port, "--device", "192.0.2.1:8000",
                             "--channel", "0", "--user", "u", "--password-file", "pw", "--seconds", "5"], work)
    if blocked_in == "connect":
        waiting = wait_for(lambda: sum(1 for t in tcp_sockets() if t[0] == SYN_SENT and t[2] == port) > before)
    else:
        # Building a command of 16 MB takes a while in a sanitizer's build.
        ready, _, _ = select.select([listener], [], [], 120)
        if ready:
            conn, _ = listener.accept()
            fillers.append(conn)
        # Its send waits once bytes stay in its send queue.
        waiting = ready and wait_for(lambda: any(t[0] == ESTABLISHED and t[2] == port and t[3] > 0
                                                 for t in tcp_sockets()), 120)
    if not check(waiting, "relay-live never waited in %s:\n%s" % (blocked_in, prog.text())):
        prog.p.kill()
        return
    # One second into the wait, as a user who gives up; the start's own limit is 5 s.
    time.sleep(1.0)
    status, seconds = prog.stop(signal.SIGINT)
    check(status == 130, "relay-live in %s: status %d\n%s" % (blocked_in, status, prog.text()))
    check(seconds < LIMIT_S, "relay-live in %s: ended %.2f s after Ctrl-C" % (blocked_in, seconds))
    check("qor-host relay-live: interrupted (Ctrl-C): the start of the live relay" in prog.text(),
          "relay-live in %s says:\n%s" % (blocked_in, prog.text()))
    # The link's stop ended the start: it was not given up.
    check("did not return" not in prog.text(), "relay-live in %s: the stop did not end the start:\n%s" %
          (blocked_in, prog.text()))
    for s in fillers:
        s.close()
    listener.close()


def check_with_a_hung_call(work, command, configs, schema, hang, how):
    """`check` next to the field doubles with one SDK call that never
    returns: Ctrl-C one second into it ends the check within 2 s, or
    --step-limit ends the step after its limit; the reports name the call
    and list every later step as not run; the temporary folder is gone."""
    fresh_folder(work)
    with open(os.path.join(configs, "good.conf"), encoding="utf-8") as f:
        conf = f.read()
    with open(os.path.join(work, "hang.conf"), "w", encoding="utf-8") as f:
        f.write(conf + "\n[faults]\nhang = %s\nhung-file = hung\n" % hang)
    with open(os.path.join(work, "pw"), "w") as f:
        f.write("field-pw-50\n")
    env_before = os.environ.get("FIELDSDK_CONFIG")
    os.environ["FIELDSDK_CONFIG"] = os.path.join(work, "hang.conf")
    args = ["check", "--device", "192.0.2.50", "--user", "field", "--password-file", "pw", "--channel", "33",
            "--date", "2024-05-02", "--seconds", "1", "--json", "check.json", "--junit", "check.xml"]
    limit = 2
    if how == "limit":
        args += ["--step-limit", str(limit)]
    prog = Program(command, args, work)
    if env_before is None:
        del os.environ["FIELDSDK_CONFIG"]
    else:
        os.environ["FIELDSDK_CONFIG"] = env_before
    what = "check with %s hung (%s)" % (hang, how)
    # The hung call makes the file "hung" as it begins to hang.
    if not check(wait_for(lambda: os.path.exists(os.path.join(work, "hung")), 120),
                 "%s: never reached the call:\n%s" % (what, prog.text())):
        os.killpg(prog.p.pid, signal.SIGKILL)
        prog.wait()
        return
    if how == "ctrl-c":
        time.sleep(1.0)  # one second into the hung call (it has begun), as a user who gives up
        status, seconds = prog.stop(signal.SIGINT)
        check(status == 130, "%s: status %d\n%s" % (what, status, prog.text()))
        check(seconds < LIMIT_S, "%s: ended %.2f s after Ctrl-C" % (what, seconds))
    else:
        started = time.monotonic()
        status = prog.wait()
        seconds = prog.ended - started
        check(status == 1, "%s: status %d\n%s" % (what, status, prog.text()))
        check(seconds < limit + LIMIT_S, "%s: ended %.2f s after the call began, its limit %d s" % (what, seconds, limit))
    text = prog.text()
    folder = [l.split("out", 1)[1].strip() for l in text.splitlines() if l.startswith("  out ")]
    try:
        with open(os.path.join(work, "check.json"), encoding="utf-8") as f:
            report = json.load(f)
    except ValueError as e:
        check(False, "%s: the JSON does not parse: %s" % (what, e))
        return
    validate(report, schema, what + " JSON")
    steps = report["steps"]
    hung = [x for x in steps if x["result"] in ("interrupted", "failed")]
    if check(len(hung) == 1, "%s: steps %s" % (what, [(x["id"], x["result"]) for x in steps])):
        x = hung[0]
        check(x["result"] == ("interrupted" if how == "ctrl-c" else "failed"), "%s: %s" % (what, x["result"]))
        check(hang in x["detail"], "%s: the step does not name the call: %s" % (what, x["detail"]))
        if how == "limit":
            check("did not return within %d s" % limit in x["detail"], "%s: %s" % (what, x["detail"]))
        after = steps[steps.index(x) + 1:]
        check(after and all(y["result"] == "not_run" for y in after),
              "%s: after the hung call %s" % (what, [(y["id"], y["result"]) for y in after]))
    import xml.etree.ElementTree as ET
    ET.parse(os.path.join(work, "check.xml"))
    if check(folder, "%s: no out line:\n%s" % (what, text)):
        path = folder[0].replace(" (removed at the end)", "")
        check(not os.path.exists(path) or path[1:2] == ":", "%s left %s" % (what, path))


def files_with_a_hung_query(work, command, configs, how):
    """`files` with a query that never returns: its one line names the call
    and the wait, after --step-limit or within 2 s of Ctrl-C."""
    fresh_folder(work)
    with open(os.path.join(configs, "hang-query.conf"), encoding="utf-8") as f:
        conf = f.read()
    with open(os.path.join(work, "hang.conf"), "w", encoding="utf-8") as f:
        f.write(conf.replace("[faults]\n", "[faults]\nhung-file = hung\n", 1))
    with open(os.path.join(work, "pw"), "w") as f:
        f.write("field-pw-50\n")
    os.environ["FIELDSDK_CONFIG"] = os.path.join(work, "hang.conf")
    args = ["files", "--device", "192.0.2.50", "--user", "field", "--password-file", "pw", "--channel", "33",
            "--date", "2024-05-02"] + (["--step-limit", "1"] if how == "limit" else [])
    started = time.monotonic()
    prog = Program(command, args, work)
    del os.environ["FIELDSDK_CONFIG"]
    if how == "ctrl-c":
        # Nothing is printed before the list: the hung query makes the file "hung".
        if not check(wait_for(lambda: os.path.exists(os.path.join(work, "hung")), 120),
                     "files never reached the query:\n%s" % prog.text()):
            os.killpg(prog.p.pid, signal.SIGKILL)
            prog.wait()
            return
        status, seconds = prog.stop(signal.SIGINT)
        check(status == 130 and seconds < LIMIT_S, "files, Ctrl-C in the hung query: status %d after %.2f s\n%s" %
              (status, seconds, prog.text()))
        says = "qor-host files: interrupted (Ctrl-C): NETSDK_Login and NETSDK_QueryRecordFile (QOR_GetFileList) had not returned"
    else:
        prog.wait()
        seconds = prog.ended - started
        check(prog.p.returncode == 1 and seconds < 1 + LIMIT_S + 1,
              "files, a hung query: status %d after %.2f s\n%s" % (prog.p.returncode, seconds, prog.text()))
        says = "qor-host files: NETSDK_Login and NETSDK_QueryRecordFile (QOR_GetFileList) did not return within 1 s; try: "
    check(says in prog.err.decode("utf-8", "replace"), "files says:\n%s" % prog.text())


def main():
    work, schema_path, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    # Under Wine the command starts with the emulator (wine or its wrapper script).
    under_wine = len(command) > 1
    demo_stopped_mid_step(os.path.join(work, "mid-step"), command, schema)
    demo_stopped_in_a_wait(os.path.join(work, "in-a-wait"), command, under_wine)
    demo_folder_removed(os.path.join(work, "no-out-int"), command, signal.SIGINT, "Ctrl-C")
    if not under_wine:
        demo_folder_removed(os.path.join(work, "no-out-term"), command, signal.SIGTERM, "SIGTERM")
    relay_live_stopped(os.path.join(work, "connect"), command, "connect")
    relay_live_stopped(os.path.join(work, "send"), command, "send")
    relay_live_teardown_after_stop(os.path.join(work, "teardown"), command, under_wine)
    if not under_wine:  # the test holds qor-host with a FIFO for its --json
        for fault, step in (("late-video-para", "picture parameters, channel 0: read, written back"),
                            ("late-download-pos", "download into --out")):
            late_outputs_of_a_given_up_call(os.path.join(work, fault), command, schema, fault, step)
    # The field doubles' folder: its qor-host, next to SDKs that can hang.
    doubles = os.environ.get("QOR_FIELD_DOUBLES")
    if doubles:
        fd_command = command[:-1] + [os.path.join(doubles, os.path.basename(command[-1]))]
        for hang, how in (("NETSDK_Login", "ctrl-c"), ("NETSDK_QueryRecordFile", "ctrl-c"),
                          ("NETSDK_QueryRecordFile", "limit")):
            check_with_a_hung_call(os.path.join(work, "hang-%s-%s" % (hang, how)), fd_command,
                                   os.path.join(doubles, "configs"), schema, hang, how)
        for how in ("ctrl-c", "limit"):
            files_with_a_hung_query(os.path.join(work, "files-%s" % how), fd_command, os.path.join(doubles, "configs"),
                                    how)
    return finish(work, "stopped within %.0f s: the demo mid-step (reports whole) and in a wait for frames, the "
                        "demo's folder removed, "
                        "relay-live in connect, in send and in the link's teardown%s%s" %
                  (LIMIT_S, "; check and files with a hung SDK call (Ctrl-C, --step-limit)" if doubles else "",
                   "" if under_wine else "; late outputs of calls given up kept apart from the caller"))


if __name__ == "__main__":
    sys.exit(main())
