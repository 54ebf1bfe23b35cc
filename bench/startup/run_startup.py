#!/usr/bin/env python3
"""The start-up benchmark: exec to listening and idle memory of the headless
attendant against baresip, and kepora-tool on a PCM file, in one run.

Each subject is started from a fresh process many times, interleaved round
by round (so that a busy machine slows all of them alike), and the medians
are compared:

  listening  from just before the spawn to the moment the subject's SIP UDP
             socket appears in /proc/net/udp (polled without pause), in ms
  rss        VmRSS of the subject one second after it listens, idle, in MB
             (Pss from smaps_rollup beside it: shared pages counted in part)
  libraries  shared objects mapped by then
  tool       kepora-tool info on an 8000 Hz 16-bit PCM WAV: spawn to exit (ms)
             and its peak RSS (MB)

Subjects: the attendant of every --build (the first is the reference for the
ratios; give the tree before a change first) and baresip, configured as an
answering peer with G.711 and file audio on loopback. The attendant gets one
line on a free loopback port, a program directory made by scripts/install.sh
and configuration and runtime folders of its own.

Targets: the attendant of the last --build under 12 ms to listening and under
20 MB idle RSS (medians); exit status 0 when both are met.

With --messages N every build is started twice per round: on an empty store
and on a store of N messages (each a record and a short recording with our
writer's header), and the ratio full / empty of the listening time is
printed per build (target: at most 1.5 for the last build).

Usage: run_startup.py [--build [NAME=]DIR]... [--rounds N] [--messages N] [--json FILE]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from attendantrun import (fail, fill_store, free_port, install_attendant,  # noqa: E402
                          libraries, named_builds, stop)

TARGET_LISTEN_MS = 12.0
TARGET_RSS_MB = 20.0
TARGET_FULL_STORE = 1.5


def udp_listening(port_hex):
    with open("/proc/net/udp") as f:
        for line in f:
            # "  sl  local_address rem_address ..." : 0100007F:13C4
            parts = line.split(None, 3)
            if len(parts) > 2 and parts[1].endswith(port_hex):
                return True
    return False


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class subject:
    """One program to start: how to start it and the port it listens on."""

    def __init__(self, name, argv, env, cwd, port, log):
        self.name, self.argv, self.env, self.cwd, self.port, self.log = (
            name, argv, env, cwd, port, log)
        self.listen_ms, self.rss_mb, self.pss_mb, self.libs = [], [], [], []

    def run_once(self, settle):
        port_hex = ":%04X" % self.port
        if udp_listening(port_hex):
            fail("port %d is taken before %s starts" % (self.port, self.name))
        out = open(self.log, "ab")
        t0 = time.perf_counter()
        p = subprocess.Popen(self.argv, env=self.env, cwd=self.cwd, stdin=subprocess.DEVNULL,
                             stdout=out, stderr=out, close_fds=True)
        try:
            deadline = t0 + 10
            while not udp_listening(port_hex):
                if p.poll() is not None:
                    fail("%s exited (%d) before listening; see %s" % (self.name, p.returncode,
                                                                       self.log))
                if time.perf_counter() > deadline:
                    fail("%s did not listen on %d within 10 s; see %s" % (self.name, self.port,
                                                                          self.log))
            t1 = time.perf_counter()
            time.sleep(settle)
            self.listen_ms.append((t1 - t0) * 1000)
            self.rss_mb.append(status_kb(p.pid, "VmRSS") / 1024)
            self.pss_mb.append(pss_kb(p.pid) / 1024)
            self.libs.append(libraries(p.pid))
        finally:
            stop(p)
            out.close()
        # The port must be free again before the next round starts.
        end = time.perf_counter() + 5
        while udp_listening(port_hex) and time.perf_counter() < end:
            time.sleep(0.005)


class toolrun:
    """kepora-tool info on a PCM file: spawn to exit and peak RSS."""

    def __init__(self, name, tool, wav):
        self.name, self.argv = name, [tool, "info", wav]
        self.ms, self.rss_mb = [], []

    def run_once(self):
        t0 = time.perf_counter()
        pid = os.posix_spawn(self.argv[0], self.argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
        _, status, ru = os.wait4(pid, 0)
        t1 = time.perf_counter()
        if os.waitstatus_to_exitcode(status) != 0:
            fail("%s info failed" % self.argv[0])
        self.ms.append((t1 - t0) * 1000)
        self.rss_mb.append(ru.ru_maxrss / 1024)


def attendant(label, build, work, messages=0):
    prog, env, port = install_attendant(build, work, os.environ)
    if messages:
        fill_store(prog, messages)
        label += " %dk msgs" % (messages // 1000) if messages >= 1000 else " %d msgs" % messages
    return subject("kepora " + label, [os.path.join(prog, "orukepora"), "--headless"], env,
                   prog, port, os.path.join(work, "attendant.log"))


def baresip(work, greeting):
    os.makedirs(work + "/rec")
    port = free_port()
    with open(work + "/config", "w") as f:
        f.write("poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:%d\n"
                "audio_source aufile,%s\nausrc_srate 8000\nausrc_channels 1\n"
                "audio_level no\nrtcp_mux no\nrtp_stats no\n"
                "module_path /usr/lib/baresip/modules\n"
                "module g711.so\nmodule aufile.so\nmodule sndfile.so\n"
                "module_tmp account.so\nsnd_path %s/rec\n" % (port, greeting, work))
    with open(work + "/accounts", "w") as f:
        f.write("<sip:bench@127.0.0.1:%d>;regint=0;answermode=auto;audio_codecs=PCMU,PCMA\n"
                % port)
    open(work + "/contacts", "w").close()
    return subject("baresip", ["baresip", "-f", work], dict(os.environ), work, port,
                   os.path.join(work, "baresip.log"))


def med(v):
    return statistics.median(v) if v else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", action="append", metavar="[NAME=]DIR",
                    help="a build of the program (repeat; the first is the reference)")
    ap.add_argument("--rounds", type=int, default=20, help="starts of each subject")
    ap.add_argument("--settle", type=float, default=1.0,
                    help="seconds idle after listening before the memory is read")
    ap.add_argument("--json", help="write every figure to this file")
    ap.add_argument("--keep", action="store_true", help="keep the work folders")
    ap.add_argument("--messages", type=int, default=0,
                    help="also start each build on a store of this many messages")
    args = ap.parse_args()
    named = named_builds(args.build)
    builds = [b for _, b in named]
    for b in builds:
        for f in ("src/orukepora", "tools/kepora-tool"):
            if not os.access(os.path.join(b, f), os.X_OK):
                fail("%s/%s is missing: build the program and kepora-tool first" % (b, f))
    if not shutil.which("baresip"):
        fail("baresip is missing (scripts/deps.sh installs it)")

    workroot = tempfile.mkdtemp(prefix="kepora-startbench-")
    try:
        labels = []
        for label, _ in named:
            while label in labels:
                label += "'"
            labels.append(label)
        subjects = [attendant(l, b, os.path.join(workroot, "k%d" % i))
                    for i, (l, b) in enumerate(zip(labels, builds))]
        full = [attendant(l, b, os.path.join(workroot, "f%d" % i), args.messages)
                for i, (l, b) in enumerate(zip(labels, builds))] if args.messages else []
        subjects += full
        pcm = os.path.join(workroot, "m16.wav")
        subprocess.run(["sox", "-V1", "-r", "8000", "-c", "1", "-n", "-b", "16", "-e",
                        "signed-integer", pcm, "synth", "8000s", "sine", "440"], check=True)
        subjects.append(baresip(os.path.join(workroot, "baresip"), pcm))
        tools = [toolrun("kepora-tool " + l, os.path.join(b, "tools/kepora-tool"), pcm)
                 for l, b in zip(labels, builds)]

        for s in subjects + tools:  # warm the page cache and the loader's caches
            s.run_once(0.05) if isinstance(s, subject) else s.run_once()
        for s in subjects:
            s.listen_ms, s.rss_mb, s.pss_mb, s.libs = [], [], [], []
        for t in tools:
            t.ms, t.rss_mb = [], []
        load0 = os.getloadavg()[0]
        for r in range(args.rounds):
            k = r % len(subjects)
            for s in subjects[k:] + subjects[:k]:
                s.run_once(args.settle)
            for t in tools[k % len(tools):] + tools[:k % len(tools)]:
                for _ in range(3):
                    t.run_once()
        load1 = os.getloadavg()[0]
    finally:
        if not args.keep:
            shutil.rmtree(workroot, ignore_errors=True)
        else:
            print("run_startup: work folders kept in " + workroot)

    ref = subjects[0]
    bare = subjects[-1]
    for i, f in enumerate(full):
        e = subjects[i]
        print("%-22s full store / empty store, exec to listening: %.2f ms / %.2f ms = %.2f" % (
            f.name, med(f.listen_ms), med(e.listen_ms), med(f.listen_ms) / med(e.listen_ms)))
    if full:
        r = med(full[-1].listen_ms) / med(subjects[len(full) - 1].listen_ms)
        print("target: full store within %.1fx of the empty start: %.2f %s" % (
            TARGET_FULL_STORE, r, "met" if r <= TARGET_FULL_STORE else "MISSED"))
    print("%-22s %12s %9s %8s %8s %6s | %9s %9s" % (
        "subject", "listen ms", "(p90)", "RSS MB", "Pss MB", "libs", "x ref", "x baresip"))
    for s in subjects:
        lm = med(s.listen_ms)
        p90 = sorted(s.listen_ms)[int(0.9 * (len(s.listen_ms) - 1))]
        print("%-22s %12.2f %9.2f %8.1f %8.1f %6d | %4.2f/%4.2f %4.2f/%4.2f" % (
            s.name, lm, p90, med(s.rss_mb), med(s.pss_mb), med(s.libs),
            lm / med(ref.listen_ms), med(s.rss_mb) / med(ref.rss_mb),
            lm / med(bare.listen_ms), med(s.rss_mb) / med(bare.rss_mb)))
    print("(ratios: listening time / RSS against the reference and against baresip)")
    for t in tools:
        print("%-22s %12.2f ms to exit, peak RSS %5.1f MB | x ref %4.2f / %4.2f" % (
            t.name, med(t.ms), med(t.rss_mb), med(t.ms) / med(tools[0].ms),
            med(t.rss_mb) / med(tools[0].rss_mb)))
    print("%d rounds, load average %.1f -> %.1f on %d CPUs" % (args.rounds, load0, load1,
                                                               os.cpu_count()))
    last = subjects[len(builds) - 1]
    ok = med(last.listen_ms) < TARGET_LISTEN_MS and med(last.rss_mb) < TARGET_RSS_MB
    print("target: %s exec to listening < %.0f ms (%.2f), idle RSS < %.0f MB (%.1f): %s" % (
        last.name, TARGET_LISTEN_MS, med(last.listen_ms), TARGET_RSS_MB, med(last.rss_mb),
        "met" if ok else "MISSED"))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"subjects": [{k: v for k, v in vars(s).items() if k != "env"}
                                    for s in subjects],
                       "tools": [vars(t) for t in tools], "load": [load0, load1]}, f, indent=1)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
