#!/usr/bin/env python3
"""The window start benchmark: exec to the first mapped window of the
attendant with its desktop against a minimal Qt Widgets window, in one run.

An X server of its own (Xvfb, no window manager, no D-Bus session: a bare X
session) and mapwatch, which reports every top-level window the server maps
with the monotonic time. Each subject is started from a fresh process many
times, round after round in turn, and the medians are compared:

  mapped     from just before the spawn to the server's MapNotify of the
             subject's first window, in ms
  libs       shared objects the subject has mapped one second later
  launched   D-Bus launchers (dbus-launch) that appeared while it ran; they
             are stopped by their process ids

Subjects: minwindow (the reference: QApplication and one widget shown) and
the attendant of every --build (installed by scripts/install.sh into a
program directory of its own, one line on a free loopback port).

Target: the last build's window within 2x of the minimal window's time;
exit status 0 when met.

With --messages N every attendant is started on a store of N messages
(a record and a short recording each) and, the moment its window maps, is
called once it answers: a plain SIP user agent on loopback sends an
INVITE (answered on the first ring) and measures INVITE -> 200 OK, then ACKs,
keeps the call for 1.5 s while the list fills (the intervals between the
attendant's RTP packets, by the kernel's receive stamps) and hangs up; the same
call is made to the attendant of the same build on an empty store, so the
ratio shows what the message list's fill costs a caller.

Usage: run_window.py [--build [NAME=]DIR]... [--rounds N] [--messages N]
"""
import argparse
import os
import random
import shutil
import signal
import socket
import struct
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from attendantrun import (fail, fill_store, install_attendant, libraries,  # noqa: E402
                          named_builds, stop)

TARGET_RATIO = 2.0
CALL_HOLD_S = 1.5  # how long the call under --messages stays
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux's value


def launchers(display):
    """Process ids of the D-Bus launchers (and the buses they started) running
    now for our X display (their environment says so): only what the
    subjects started."""
    found = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % d, "rb") as f:
                cmd = f.read().split(b"\0")
            with open("/proc/%s/stat" % d) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state == "Z":
            continue
        try:
            with open("/proc/%s/environ" % d, "rb") as f:
                if b"DISPLAY=" + display.encode() + b"\0" not in f.read() + b"\0":
                    continue
        except OSError:
            continue
        if cmd and (cmd[0].endswith(b"dbus-launch") or
                    (cmd[0].endswith(b"dbus-daemon") and b"--syslog-only" in cmd)):
            found[int(d)] = cmd[0].decode(errors="replace")
    return found


class watcher:
    """mapwatch's lines: the times of MapNotify events."""

    def __init__(self, prog, env):
        self.p = subprocess.Popen([prog], env=env, stdout=subprocess.PIPE, text=True)
        if self.p.stdout.readline().strip() != "READY":
            fail("mapwatch did not start")
        self.maps = []
        self.cv = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.p.stdout:
            parts = line.split()
            if parts and parts[0] == "MAP":
                with self.cv:
                    self.maps.append(int(parts[1]))
                    self.cv.notify_all()

    def first_after(self, t0, timeout):
        end = time.monotonic() + timeout
        with self.cv:
            while True:
                later = [t for t in self.maps if t >= t0]
                if later:
                    return min(later)
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cv.wait(left)


class subject:
    def __init__(self, name, argv, env, cwd, log, port=0):
        self.name, self.argv, self.env, self.cwd, self.log = name, argv, env, cwd, log
        self.port = port  # when set, called the moment the window maps
        self.mapped_ms, self.libs, self.launched, self.answer_ms = [], [], 0, []
        self.intervals = []  # RTP send intervals of the calls (ms)

    def run_once(self, watch, settle):
        before = launchers(self.env["DISPLAY"])
        out = open(self.log, "ab")
        logStart = out.tell()
        t0 = time.monotonic_ns()
        p = subprocess.Popen(self.argv, env=self.env, cwd=self.cwd, stdin=subprocess.DEVNULL,
                             stdout=out, stderr=out, close_fds=True)
        try:
            t1 = watch.first_after(t0, 20)
            if t1 is None:
                fail("%s mapped no window within 20 s; see %s" % (self.name, self.log))
            self.mapped_ms.append((t1 - t0) / 1e6)
            if self.port:
                # The window shows before the lines open (and the line's
                # socket listens before its line takes calls): the call goes
                # once the attendant says it answers.
                end = time.monotonic() + 10
                while time.monotonic() < end:
                    with open(self.log, "rb") as f:
                        f.seek(logStart)
                        if b"answering\n" in f.read():
                            break
                    time.sleep(0.001)
                got = call_once(self.port, hold=CALL_HOLD_S)
                if got is None:
                    fail("%s did not answer; see %s" % (self.name, self.log))
                self.answer_ms.append(got[0])
                self.intervals += got[1]
            time.sleep(settle)
            self.libs.append(libraries(p.pid))
        finally:
            stop(p)
            out.close()
        started = {pid: c for pid, c in launchers(self.env["DISPLAY"]).items()
                   if pid not in before}
        self.launched += sum(1 for c in started.values() if c.endswith("dbus-launch"))
        for pid in started:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass


def x_taken(n):
    """Whether an X server has display :n. Other servers on this machine may
    live in mount namespaces of their own (their lock files out of sight)
    but share the abstract socket names, which clients try first."""
    if os.path.exists("/tmp/.X%d-lock" % n):
        return True
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect("\0/tmp/.X11-unix/X%d" % n)
            return True
        except OSError:
            return False


def call_once(port, timeout=30, hold=0.0):
    """INVITE -> 200 OK in ms for one call to 127.0.0.1:port, then the ACK
    and, `hold` seconds later, the BYE; None when no 200 came. With `hold`,
    also the intervals between the RTP packets the attendant sent meanwhile
    (ms, by the kernel's receive time stamps): (ms, intervals)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    lport = s.getsockname()[1]
    m = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    m.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    m.bind(("127.0.0.1", 0))
    mport = m.getsockname()[1]
    tag, cid = "%08x" % random.getrandbits(32), "%016x@127.0.0.1" % random.getrandbits(64)
    sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=ptime:20\r\n" % mport)
    uri = "sip:kepora@127.0.0.1:%d" % port

    def request(method, cseq, to_tag="", body=""):
        return ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK%08x;rport\r\n"
                "Max-Forwards: 70\r\nFrom: <sip:bench@127.0.0.1:%d>;tag=%s\r\n"
                "To: <%s>%s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n"
                "Contact: <sip:bench@127.0.0.1:%d>\r\n%sContent-Length: %d\r\n\r\n%s" % (
                    method, uri, lport, random.getrandbits(32), lport, tag, uri,
                    ";tag=" + to_tag if to_tag else "", cid, cseq, method, lport,
                    "Content-Type: application/sdp\r\n" if body else "", len(body), body)
                ).encode()

    def wait_final(method, end):
        while time.monotonic() < end:
            s.settimeout(max(0.01, end - time.monotonic()))
            try:
                data = s.recv(65535).decode(errors="replace")
            except socket.timeout:
                break
            head = data.split("\r\n\r\n", 1)[0].split("\r\n")
            if not head[0].startswith("SIP/2.0 "):
                continue
            code = int(head[0].split()[1])
            fields = {l.split(":", 1)[0].strip().lower(): l.split(":", 1)[1].strip()
                      for l in head[1:] if ":" in l}
            if not fields.get("cseq", "").endswith(method) or code < 200:
                continue
            return code, fields
        return None, {}

    try:
        t0 = time.monotonic()
        s.sendto(request("INVITE", 1, body=sdp), ("127.0.0.1", port))
        code, fields = wait_final("INVITE", t0 + timeout)
        t1 = time.monotonic()
        if code != 200:
            return None
        to_tag = fields.get("to", "").split("tag=")[-1].split(";")[0]
        ack = request("ACK", 1, to_tag)
        s.sendto(ack, ("127.0.0.1", port))
        stamps = []
        end = time.monotonic() + hold
        while time.monotonic() < end:
            m.settimeout(max(0.01, end - time.monotonic()))
            try:
                _, anc, _, _ = m.recvmsg(2048, 256)
            except socket.timeout:
                break
            for level, kind, data in anc:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    sec, nsec = struct.unpack("qq", data[:16])
                    stamps.append(sec * 1e3 + nsec / 1e6)
        s.sendto(request("BYE", 2, to_tag), ("127.0.0.1", port))
        wait_final("BYE", time.monotonic() + 5)
        ms = (t1 - t0) * 1000
        if not hold:
            return ms
        return ms, [b - a for a, b in zip(stamps, stamps[1:])]
    finally:
        s.close()
        m.close()


def attendant(label, build, work, env, messages=0, call=False):
    prog, e, port = install_attendant(build, work, env)
    if call:
        with open(e["XDG_CONFIG_HOME"] + "/kepora/orukepora.ini", "w") as f:
            f.write("[settings]\nmode=on\ntollsaver=off\nrings=1\n")
    if messages:
        fill_store(prog, messages)
        label += " %d msgs" % messages
    return subject("kepora " + label, [os.path.join(prog, "orukepora")], e, prog,
                   os.path.join(work, "attendant.log"), port if call else 0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", action="append", metavar="[NAME=]DIR",
                    help="a build of the program (repeat; the last is the one with the target)")
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--messages", type=int, default=0,
                    help="also start each build on a store of this many messages, and call it")
    ap.add_argument("--settle", type=float, default=1.0,
                    help="seconds after the window maps before the libraries are counted")
    args = ap.parse_args()
    named = named_builds(args.build)
    for i, (_, b) in enumerate(named):
        # The reference window and the watcher are the last build's.
        needed = ["src/orukepora"] + (["bench/window/minwindow", "bench/window/mapwatch"]
                                      if i == len(named) - 1 else [])
        for f in needed:
            if not os.access(os.path.join(b, f), os.X_OK):
                fail("%s/%s is missing: build the program and the benchmarks first" % (b, f))
    if not shutil.which("Xvfb"):
        fail("Xvfb is missing (scripts/deps.sh installs it)")

    work = tempfile.mkdtemp(prefix="kepora-windowbench-")
    xvfb = watch = None
    try:
        display = None
        for _ in range(50):
            n = random.randrange(200, 2000)
            if not x_taken(n):
                display = str(n)
                break
        if display is None:
            fail("no free X display number")
        xvfb = subprocess.Popen(["Xvfb", ":" + display, "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while not x_taken(int(display)):
            if xvfb.poll() is not None or time.monotonic() > end:
                fail("Xvfb did not start on :" + display)
            time.sleep(0.01)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env["DISPLAY"] = ":" + display
        minrun = os.path.join(work, "minrun")
        os.makedirs(minrun, mode=0o700)
        watch = watcher(os.path.join(named[-1][1], "bench/window/mapwatch"), env)
        subjects = [subject("minimal Qt window",
                            [os.path.join(named[-1][1], "bench/window/minwindow")],
                            dict(env, XDG_RUNTIME_DIR=minrun), work,
                            os.path.join(work, "minwindow.log"))]
        call = args.messages > 0
        subjects += [attendant(l, b, os.path.join(work, "k%d" % i), env, 0, call)
                     for i, (l, b) in enumerate(named)]
        if call:
            subjects += [attendant(l, b, os.path.join(work, "f%d" % i), env, args.messages, True)
                         for i, (l, b) in enumerate(named)]
        for s in subjects:  # warm the page cache
            s.run_once(watch, 0.05)
            s.mapped_ms, s.libs, s.launched, s.answer_ms = [], [], 0, []
            s.intervals = []
        load0 = os.getloadavg()[0]
        for r in range(args.rounds):
            k = r % len(subjects)
            for s in subjects[k:] + subjects[:k]:
                s.run_once(watch, args.settle)
        load1 = os.getloadavg()[0]
    finally:
        if watch:
            watch.p.terminate()
            watch.p.wait()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    ref = subjects[0]
    med = statistics.median
    print("%-24s %10s %8s %6s %9s | %6s" % ("subject", "mapped ms", "(p90)", "libs", "launchers",
                                           "x ref"))
    for s in subjects:
        p90 = sorted(s.mapped_ms)[int(0.9 * (len(s.mapped_ms) - 1))]
        print("%-24s %10.2f %8.2f %6d %9d | %6.2f" % (
            s.name, med(s.mapped_ms), p90, med(s.libs), s.launched,
            med(s.mapped_ms) / med(ref.mapped_ms)))
    print("%d rounds, load average %.1f -> %.1f on %d CPUs" % (args.rounds, load0, load1,
                                                               os.cpu_count()))
    for i in range(len(named)):
        if args.messages:
            e, f = subjects[1 + i], subjects[1 + len(named) + i]
            print("%-24s INVITE -> 200 OK at the window's mapping: %.1f ms (max %.1f), "
                  "empty store %.1f ms (max %.1f): x %.2f" % (
                      f.name, med(f.answer_ms), max(f.answer_ms), med(e.answer_ms),
                      max(e.answer_ms), med(f.answer_ms) / med(e.answer_ms)))
            for x in (e, f):
                v = sorted(x.intervals)
                if v:
                    print("%-24s RTP send interval over the call's first %.1f s: %d intervals, "
                          "median %.2f ms, p99 %.2f ms, max %.2f ms" % (
                              x.name, CALL_HOLD_S, len(v), med(v), v[int(0.99 * (len(v) - 1))],
                              v[-1]))
    last = subjects[len(named)]
    ratio = med(last.mapped_ms) / med(ref.mapped_ms)
    ok = ratio <= TARGET_RATIO and last.launched == 0
    print("target: %s within %.1fx of the minimal window (%.2f), no D-Bus launcher (%d): %s" % (
        last.name, TARGET_RATIO, ratio, last.launched, "met" if ok else "MISSED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
