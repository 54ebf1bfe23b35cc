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

Usage: run_window.py [--build [NAME=]DIR]... [--rounds N]
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
TARGET_RATIO = 2.0


def fail(text):
    sys.exit("run_window: " + text)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def libraries(pid):
    libs = set()
    try:
        with open("/proc/%d/maps" % pid) as f:
            for line in f:
                path = line.split(None, 5)[-1].strip()
                if ".so" in os.path.basename(path):
                    libs.add(path)
    except OSError:
        pass
    return len(libs)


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
    def __init__(self, name, argv, env, cwd, log):
        self.name, self.argv, self.env, self.cwd, self.log = name, argv, env, cwd, log
        self.mapped_ms, self.libs, self.launched = [], [], 0

    def run_once(self, watch, settle):
        before = launchers(self.env["DISPLAY"])
        out = open(self.log, "ab")
        t0 = time.monotonic_ns()
        p = subprocess.Popen(self.argv, env=self.env, cwd=self.cwd, stdin=subprocess.DEVNULL,
                             stdout=out, stderr=out, close_fds=True)
        try:
            t1 = watch.first_after(t0, 20)
            if t1 is None:
                fail("%s mapped no window within 20 s; see %s" % (self.name, self.log))
            self.mapped_ms.append((t1 - t0) / 1e6)
            time.sleep(settle)
            self.libs.append(libraries(p.pid))
        finally:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            out.close()
        started = {pid: c for pid, c in launchers(self.env["DISPLAY"]).items()
                   if pid not in before}
        self.launched += sum(1 for c in started.values() if c.endswith("dbus-launch"))
        for pid in started:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass


def source_of(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return line.split("=", 1)[1].strip()
    return TOP


def attendant(label, build, work, env):
    prog, cfg, rundir = (os.path.join(work, d) for d in ("prog", "config", "runtime"))
    os.makedirs(cfg + "/kepora")
    os.makedirs(rundir, mode=0o700)
    # The install's systemd user unit goes into the subject's own folder.
    subprocess.run(["bash", os.path.join(source_of(build), "scripts/install.sh"), build, prog],
                   check=True, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, XDG_CONFIG_HOME=cfg))
    with open(cfg + "/kepora/telephony.ini", "w") as f:
        f.write("[device0]\nname=bench line\nbind=127.0.0.1:%d\n" % free_port())
    os.chmod(cfg + "/kepora/telephony.ini", 0o600)
    e = dict(env, XDG_CONFIG_HOME=cfg, XDG_RUNTIME_DIR=rundir,
             XDG_DATA_HOME=os.path.join(work, "data"))
    return subject("kepora " + label, [os.path.join(prog, "orukepora")], e, prog,
                   os.path.join(work, "attendant.log"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", action="append", metavar="[NAME=]DIR",
                    help="a build of the program (repeat; the last is the one with the target)")
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--settle", type=float, default=1.0,
                    help="seconds after the window maps before the libraries are counted")
    args = ap.parse_args()
    named = []
    for b in args.build or [os.path.join(TOP, "build")]:
        name, _, path = b.rpartition("=") if "=" in b else ("", "", b)
        named.append((name or os.path.basename(os.path.abspath(path).rstrip("/")),
                      os.path.abspath(path)))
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
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=[wfd],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(wfd)
        display = os.read(rfd, 32).decode().strip()
        os.close(rfd)
        if not display:
            fail("Xvfb did not start")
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
        subjects += [attendant(l, b, os.path.join(work, "k%d" % i), env)
                     for i, (l, b) in enumerate(named)]
        for s in subjects:  # warm the page cache
            s.run_once(watch, 0.05)
            s.mapped_ms, s.libs, s.launched = [], [], 0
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
    last = subjects[-1]
    ratio = med(last.mapped_ms) / med(ref.mapped_ms)
    ok = ratio <= TARGET_RATIO and last.launched == 0
    print("target: %s within %.1fx of the minimal window (%.2f), no D-Bus launcher (%d): %s" % (
        last.name, TARGET_RATIO, ratio, last.launched, "met" if ok else "MISSED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
