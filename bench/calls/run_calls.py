#!/usr/bin/env python3
"""The call benchmark: N simultaneous callers, each hearing the greeting and
leaving a message, against the real attendant (orukepora --headless).

For each N (default 8, 16, 32) it installs the built program into a fresh
temporary program directory (scripts/install.sh), writes a telephony.ini with
N line devices on free loopback ports and an orukepora.ini that answers on the
first ring, and starts the attendant with XDG_CONFIG_HOME and XDG_RUNTIME_DIR
of its own. sipp (Debian's sip-tester) places the N calls; callmedia (built
beside this file) is every caller's audio: it sends white noise in 20 ms
µ-law packets and times what the attendant sends. Each call stays for the
greeting, the tone and --message seconds, then hangs up.

Measured:
  cpu      the attendant's CPU (all threads, from /proc/PID/task/*/schedstat;
           utime+stime of /proc/PID/stat alongside) over the interval in which
           all N calls are up, in % of one core, in total and per call; also
           split into the greeting phase and the recording phase, by thread,
           and idle before the calls.
  pacing   intervals between the attendant's RTP packets by kernel receive
           timestamps (mean, standard deviation, 99.9th percentile, maximum,
           how many over 30 ms) and the RFC 3550 interarrival jitter.
  samples  each message WAV compared sample by sample with the audio its
           caller sent: samples that differ (concealed, garbled) or are
           missing or repeated inside the recording; the recording must be
           one unbroken run of the sent audio. The cut at its end (one second
           by design, plus the partial record buffer) is shown as "tail".

  keys     with --keys MS, every caller presses a key (A-D, RFC 4733, beside
           its audio) every MS ms from 2 s after its answer to 2 s before its
           hang-up; the latency of each is from callmedia sending its first
           event packet to the attendant's script logging it ("line: key X",
           read from its stderr as it comes), which is where the script
           reacts (a play request reaches the provider in the same handler):
           median and 99th percentile over all presses, and per call.

  key stop with --stop-key S, every second caller presses '*' once, S
           seconds after its audio began (at staggered phases of the 20 ms
           packets), which stops the greeting and starts the remote access
           prompt; the others hear the whole greeting. Latency, on the wire:
           from callmedia sending the press's first event packet to the
           arrival of the first packet of the pressing call that differs from
           the greeting (the same packet of a caller who did not press). These
           calls file no message: the message checks are left out.

Target: 32 calls under 3 % of one core in total (the median of the runs), no
sample lost, no packet interval over 30 ms; every call answered, its message
filed and the greeting heard; with --keys, the 99th percentile of the key
latency under 25 ms. Exit status 0 when it is met.

Usage: run_calls.py [--build DIR] [--calls 8,16,32] [--message 12] [--repeat K]
                    [--keys MS] [--stop-key S] [--callmedia PATH] [--cpus LIST]
                    [--wrap COMMAND] [--json FILE] [--keep] [--perf FILE]
Needs a build with the benchmarks (callmedia) and the program; use a
non-sanitised Release build for the figures.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
TARGET_CPU_32 = 3.0
TARGET_MAX_INTERVAL_MS = 30.0
TARGET_KEY_P99_MS = 25.0


def fail(text):
    sys.exit("run_calls: " + text)


# ---------------------------------------------------------------- ports

def free_ports(count, lo=10000, hi=16000, exclude=()):
    """count loopback ports free for UDP and TCP (the line devices listen on
    both), outside the attendant's RTP range (16384-32766)."""
    out = []
    start = lo + (os.getpid() * 37) % (hi - lo)
    for i in range(hi - lo):
        port = lo + (start - lo + i) % (hi - lo)
        if port in exclude or port in out:
            continue
        ok = True
        for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
            s = socket.socket(socket.AF_INET, kind)
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                ok = False
            finally:
                s.close()
        if ok:
            out.append(port)
            if len(out) == count:
                return out
    fail("not enough free ports in %d-%d" % (lo, hi))


# ---------------------------------------------------------------- WAV

def read_wav(path):
    """(rate, channels, bits, data bytes, header consistent?)"""
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        return None
    pos, fmt, data, consistent = 12, None, None, True
    riff_size = struct.unpack("<I", raw[4:8])[0]
    if riff_size + 8 != len(raw):
        consistent = False
    while pos + 8 <= len(raw):
        cid, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            data = body
            if len(body) != size:
                consistent = False
        pos += 8 + size + (size & 1)
    if fmt is None or data is None:
        return None
    return fmt[2], fmt[1], fmt[5], data, consistent


def wav_seconds(path):
    w = read_wav(path)
    if not w:
        fail("cannot read " + path)
    rate, channels, bits, data, _ = w
    return len(data) / (rate * channels * bits // 8)


# ---------------------------------------------------------------- CPU

def clock_ticks():
    return os.sysconf("SC_CLK_TCK")


def cpu_sample(pid):
    """(monotonic time, process utime+stime in ticks, {tid: (name, run ns)})"""
    t = time.monotonic()
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    threads = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                ns = int(f.read().split()[0])
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
        except OSError:
            continue
        threads[int(tid)] = (name, ns)
    return t, ticks, threads


class sampler(threading.Thread):
    def __init__(self, pid, period=0.1):
        super().__init__(daemon=True)
        self.pid, self.period, self.samples, self.stop = pid, period, [], threading.Event()

    def run(self):
        while not self.stop.is_set():
            try:
                self.samples.append(cpu_sample(self.pid))
            except OSError:
                return
            self.stop.wait(self.period)

    def usage(self, t0, t1):
        """CPU % of one core between the samples nearest inside [t0, t1]."""
        inside = [s for s in self.samples if t0 <= s[0] <= t1]
        if len(inside) < 2:
            return None
        a, b = inside[0], inside[-1]
        wall = b[0] - a[0]
        per_thread = {}
        total_ns = 0
        for tid, (name, ns) in b[2].items():
            d = ns - a[2].get(tid, (name, 0))[1]
            total_ns += d
            key = "%s/%d" % ("loop thread" if tid == self.pid else name, tid)
            per_thread[key] = 100.0 * d / 1e9 / wall
        return {
            "seconds": round(wall, 2),
            "cpu_pct": 100.0 * total_ns / 1e9 / wall,
            "cpu_pct_ticks": 100.0 * (b[1] - a[1]) / clock_ticks() / wall,
            "threads": {k: round(v, 3) for k, v in sorted(per_thread.items()) if v >= 0.005},
        }


# ---------------------------------------------------------------- the attendant's log

class logreader(threading.Thread):
    def __init__(self, stream, path):
        super().__init__(daemon=True)
        self.stream, self.lines, self.lock = stream, [], threading.Lock()
        self.out = open(path, "w")

    def run(self):
        for raw in self.stream:
            line = raw.decode(errors="replace").rstrip("\n")
            t = time.monotonic()
            with self.lock:
                self.lines.append((t, line))
            self.out.write("%.3f %s\n" % (t, line))
            self.out.flush()

    def times(self, pattern):
        rx = re.compile(pattern)
        with self.lock:
            return [t for t, line in self.lines if rx.search(line)]

    def wait_for(self, pattern, count, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if len(self.times(pattern)) >= count:
                return True
            time.sleep(0.05)
        return False


# ---------------------------------------------------------------- recordings

BLOCK = 160  # samples: one packet


def compare_recording(wav, sent_by_flow):
    """Finds the recording in the audio a caller sent and counts the samples
    that are not an unbroken copy of it."""
    n = len(wav) // 2
    flow, start = None, None
    for k in range(0, max(1, n - 64), 2048):  # first record buffer with a clean anchor
        anchor = wav[2 * k:2 * k + 128]
        for idx, sent in sent_by_flow.items():
            pos = sent.find(anchor)
            if pos >= 0 and pos % 2 == 0:
                flow, start = idx, pos // 2 - k
                break
        if flow is not None:
            break
    if flow is None:
        return {"flow": None, "samples": n, "differing": n, "skipped": 0, "repeated": 0}
    sent = sent_by_flow[flow]
    differing = skipped = repeated = breaks = 0
    shift = start
    i = 0
    while i < n:
        m = min(BLOCK, n - i)
        got = wav[2 * i:2 * (i + m)]
        at = shift + i
        if at >= 0 and sent[2 * at:2 * (at + m)] == got:
            i += m
            continue
        # Not where it should be: moved (samples skipped or repeated), or
        # replaced (silence for a lost packet).
        pos = sent.find(got) if m == BLOCK else -1
        if pos >= 0 and pos % 2 == 0:
            delta = pos // 2 - at
            breaks += 1
            if delta > 0:
                skipped += delta
            else:
                repeated += -delta
            shift += delta
            i += m
            continue
        exp = struct.unpack("<%dh" % m, sent[2 * at:2 * (at + m)].ljust(2 * m, b"\0"))
        val = struct.unpack("<%dh" % m, got)
        differing += sum(1 for a, b in zip(exp, val) if a != b)
        i += m
    return {"flow": flow, "start": start, "end": shift + n, "samples": n, "differing": differing,
            "skipped": skipped, "repeated": repeated, "breaks": breaks}


# ---------------------------------------------------------------- keys

def key_latencies(flows, log):
    """Each press (callmedia's send time) matched with the attendant's log
    line for it: presses of one key are matched in order, and are an eighth
    of the period apart, further than any latency."""
    presses = {}
    for x in flows:
        for key, t in x.get("keys", []):
            presses.setdefault(key, []).append((t, x["flow"]))
    logged = {}
    with log.lock:
        for t, line in log.lines:
            m = re.search(r"line: (?:line \d+: )?key ([A-D])$", line)
            if m:
                logged.setdefault(m.group(1), []).append(t)
    lat, per_flow, unmatched = [], {}, 0
    for key, sends in presses.items():
        sends.sort()
        seen = sorted(logged.get(key, []))
        j = 0
        for t, flow in sends:
            while j < len(seen) and seen[j] < t:
                j += 1  # a line before the press: not its answer
            if j < len(seen) and seen[j] - t < 1.0:
                ms = (seen[j] - t) * 1000.0
                lat.append(ms)
                per_flow.setdefault(flow, []).append(ms)
                j += 1
            else:
                unmatched += 1
    lat.sort()
    pct = lambda v, q: v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))] if v else None
    return {
        "presses": sum(len(v) for v in presses.values()),
        "matched": len(lat),
        "unmatched": unmatched,
        "median_ms": round(pct(lat, 0.5), 2) if lat else None,
        "p99_ms": round(pct(lat, 0.99), 2) if lat else None,
        "max_ms": round(lat[-1], 2) if lat else None,
        "per_call_median_ms": {f: round(sorted(v)[len(v) // 2], 2) for f, v in per_flow.items()},
        "per_call_p99_ms": {f: round(pct(sorted(v), 0.99), 2) for f, v in per_flow.items()},
    }


def key_stop_latencies(flows, media):
    """For each caller that pressed '*': the moment its audio on the wire
    stopped being the greeting, against a caller that heard it whole. The
    greetings of all calls are the same packets from their first sound on."""
    def packets(x):
        with open("%s/flow%02d.heard.ulaw" % (media, x["flow"]), "rb") as f:
            pay = f.read()
        with open("%s/flow%02d.heard.times" % (media, x["flow"]), "rb") as f:
            raw = f.read()
        times = [t / 1e9 for t in struct.unpack("<%dq" % (len(raw) // 8), raw)]
        pk = [pay[i * 160:(i + 1) * 160] for i in range(min(len(times), len(pay) // 160))]
        # The greeting begins with the first packet that is not silence.
        first = next((i for i, p in enumerate(pk) if any(b not in (0xFF, 0x7F) for b in p)), None)
        return pk, times, first
    refs = [packets(x) for x in flows if not any(k == "*" for k, _ in x.get("keys", []))]
    refs = [r for r in refs if r[2] is not None]
    lat, unaligned = [], 0
    for x in flows:
        press = [t for k, t in x.get("keys", []) if k == "*"]
        if not press or not refs:
            continue
        pk, times, first = packets(x)
        ref, _, rfirst = refs[0]
        j = next((i for i, t in enumerate(times) if t > press[0]), None)
        if first is None or j is None:
            unaligned += 1
            continue
        same = lambda i: 0 <= i - first + rfirst < len(ref) and pk[i] == ref[i - first + rfirst]
        # The greeting must match up to the press, else the two are not aligned.
        if not all(same(i) for i in range(max(first, j - 10), j)):
            unaligned += 1
            continue
        while j < len(pk) and same(j):
            j += 1
        if j < len(pk):
            lat.append((times[j] - press[0]) * 1000.0)
    lat.sort()
    pct = lambda v, q: v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))] if v else None
    return {"presses": len(lat) + unaligned, "measured": len(lat), "unaligned": unaligned,
            "median_ms": round(pct(lat, 0.5), 2) if lat else None,
            "p99_ms": round(pct(lat, 0.99), 2) if lat else None,
            "max_ms": round(lat[-1], 2) if lat else None,
            "all_ms": [round(v, 1) for v in lat]}


# ---------------------------------------------------------------- one run

def run_one(args, calls, build, workroot):
    work = os.path.join(workroot, "calls%d" % calls)
    prog, cfg, rundir, media = (os.path.join(work, d) for d in ("prog", "config", "runtime", "media"))
    for d in (cfg + "/kepora", rundir, media):
        os.makedirs(d)
    os.chmod(rundir, 0o700)
    subprocess.run(["bash", os.path.join(TOP, "scripts/install.sh"), build, prog], check=True,
                   stderr=subprocess.DEVNULL)

    greeting = "Default Australian"
    greeting_s = wav_seconds(os.path.join(prog, "ogm%s.wav" % greeting))
    tone_s = wav_seconds(os.path.join(prog, "sysTone.wav"))
    hold_ms = int((greeting_s + tone_s + args.message) * 1000)

    dev_ports = free_ports(calls)
    sipp_port, sipp_media, media_port = free_ports(3, exclude=dev_ports)
    with open(cfg + "/kepora/telephony.ini", "w") as f:
        for i, p in enumerate(dev_ports):
            f.write("[device%d]\nname=bench line %d\nbind=127.0.0.1:%d\n" % (i, i, p))
    os.chmod(cfg + "/kepora/telephony.ini", 0o600)
    with open(cfg + "/kepora/orukepora.ini", "w") as f:
        f.write("[settings]\nmode=on\ntollsaver=off\nrings=1\nmaxrec=%d\nogm=%s\n"
                % (int(args.message + 30), greeting))

    env = dict(os.environ, XDG_CONFIG_HOME=cfg, XDG_RUNTIME_DIR=rundir,
               XDG_DATA_HOME=os.path.join(work, "data"))
    env.pop("KEPORA_TRACE_SIP", None)
    procs = []
    try:
        prefix = ["taskset", "-c", args.cpus] if args.cpus else []
        prefix += args.wrap.split() if args.wrap else []
        att = subprocess.Popen(prefix + [os.path.join(prog, "orukepora"), "--headless"], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
        procs.append(att)
        log = logreader(att.stderr, os.path.join(work, "attendant.log"))
        log.start()
        if not log.wait_for(r"ready in .*: %d lines? answering" % calls, 1, 20):
            fail("the attendant did not become ready with %d lines; see %s/attendant.log"
                 % (calls, work))
        cpu = sampler(att.pid)
        cpu.start()

        keys = ["--keys-every-ms", str(args.keys), "--keys-from-s", "2",
                "--keys-until-s", "%.1f" % (hold_ms / 1000.0 - 2)] if args.keys else []
        if args.stop_key:
            keys += ["--stop-key-at-s", str(args.stop_key)]
        cm = subprocess.Popen([args.callmedia or os.path.join(build, "bench/calls/callmedia"),
                               "--port", str(media_port), "--out", media, "--flows",
                               str(calls)] + keys,
                              stdout=subprocess.PIPE, stderr=open(work + "/callmedia.err", "w"))
        procs.append(cm)
        if b"listening" not in cm.stdout.readline():
            fail("callmedia did not start; see %s/callmedia.err" % work)

        time.sleep(2.0)  # idle baseline
        t_calls = time.monotonic()

        with open(os.path.join(HERE, "uac_message.xml")) as f:
            scen = f.read().replace("@MEDIAPORT@", str(media_port)).replace("@HOLDMS@",
                                                                             str(hold_ms))
        with open(work + "/uac_message.xml", "w") as f:
            f.write(scen)
        with open(work + "/lines.csv", "w") as f:
            f.write("SEQUENTIAL\n" + "".join("%d;\n" % p for p in dev_ports))
        sipp = subprocess.Popen(
            ["sipp", "127.0.0.1:%d" % dev_ports[0], "-sf", work + "/uac_message.xml",
             "-inf", work + "/lines.csv", "-i", "127.0.0.1", "-p", str(sipp_port),
             "-mi", "127.0.0.1", "-mp", str(sipp_media), "-m", str(calls), "-l", str(calls),
             "-r", "50", "-rp", "1000", "-nostdin", "-timeout", str(hold_ms // 1000 + 60),
             "-timeout_error", "-trace_err", "-error_file", work + "/sipp.err"],
            cwd=work, stdin=subprocess.DEVNULL, stdout=open(work + "/sipp.log", "w"),
            stderr=subprocess.STDOUT)
        procs.append(sipp)

        if not log.wait_for(r"answering a call from", calls, 30):
            fail("only %d of %d calls were answered; see %s"
                 % (len(log.times(r"answering a call from")), calls, work))
        if args.perf:
            # While every call is up: the greeting, the tone and the message.
            perf = subprocess.Popen(
                ["perf", "record", "-F", "999", "--call-graph", "dwarf,16384", "-p", str(att.pid),
                 "-o", "%s.%d" % (args.perf, calls), "--", "sleep", str(hold_ms / 1000 - 2)],
                stdout=subprocess.DEVNULL, stderr=open(work + "/perf.err", "w"))
            procs.append(perf)
        sipp_rc = sipp.wait(timeout=hold_ms / 1000 + 90)
        if args.perf:
            perf.wait(timeout=60)
        filed = log.wait_for(r"message filed:", calls - (calls + 1) // 2 if args.stop_key
                             else calls, 30)
        cm_rc = cm.wait(timeout=30)
        t_end = time.monotonic()
        cpu.stop.set()
        cpu.join()
        att.send_signal(signal.SIGTERM)
        att.wait(timeout=30)
        log.join(timeout=5)
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()

    answered = sorted(log.times(r"answering a call from"))
    connected_all = answered[-1] + 0.5
    first_bye = answered[0] + hold_ms / 1000.0
    end_loaded = min([first_bye] + log.times(r"message filed:")) - 0.3
    rec_begin = answered[-1] + greeting_s + tone_s + 0.5
    result = {
        "calls": calls,
        "greeting_s": round(greeting_s, 2),
        "message_s": args.message,
        "hold_s": hold_ms / 1000.0,
        "sipp_rc": sipp_rc,
        "callmedia_rc": cm_rc,
        "messages_filed": len(log.times(r"message filed:")),
        "answer_spread_s": round(answered[-1] - answered[0], 3),
        "idle": cpu.usage(t_calls - 1.9, t_calls),
        "loaded": cpu.usage(connected_all, end_loaded),
        "greeting_phase": cpu.usage(connected_all, answered[0] + greeting_s - 0.2),
        "recording_phase": cpu.usage(rec_begin, end_loaded),
        "whole_run": cpu.usage(t_calls, t_end),
    }
    if not filed:
        print("run_calls: only %d of %d messages were filed" % (result["messages_filed"], calls))

    # Pacing of what the attendant sent.
    with open(media + "/flows.json") as f:
        flows = json.load(f)
    result["flows"] = len(flows)
    if flows:
        result["pacing"] = {
            "packets": sum(x["rx_packets"] for x in flows),
            "interval_mean_ms": round(sum(x["interval_mean_ms"] for x in flows) / len(flows), 4),
            "interval_sd_ms_max": max(x["interval_sd_ms"] for x in flows),
            "interval_p999_ms_max": max(x["interval_p999_ms"] for x in flows),
            "interval_max_ms": max(x["interval_max_ms"] for x in flows),
            "intervals_over_30ms": sum(x["intervals_over_30ms"] for x in flows),
            "seq_missing": sum(x["rx_seq_missing"] for x in flows),
            "jitter_max_ms": max(x["jitter_max_ms"] for x in flows),
            "heard_sound_s_min": min(x["heard_sound_s"] for x in flows),
            "caller_send_late_ms_max": max(x["max_send_late_ms"] for x in flows),
        }
        # Long intervals by moment: many calls at once is the sender stalling,
        # one call alone is that call's own.
        moments = {}
        for x in flows:
            for t, ms in x["long_intervals"]:
                key = round(t - answered[0], 1)
                moments.setdefault(key, []).append(ms)
        result["pacing"]["long_intervals"] = [
            {"at_s": k, "calls": len(v), "max_ms": max(v)} for k, v in sorted(moments.items())]
        with open(media + "/stalls.json") as f:
            result["pacing"]["caller_stalls"] = [
                {"at_s": round(t - answered[0], 2), "late_ms": ms} for t, ms in json.load(f)]

    if args.keys:
        result["keys"] = key_latencies(flows, log)
    if args.stop_key:
        result["key_stop"] = key_stop_latencies(flows, media)

    # The messages against what was sent.
    sent = {}
    for x in flows:
        with open("%s/flow%02d.sent.s16" % (media, x["flow"]), "rb") as f:
            sent[x["flow"]] = f.read()
    by_flow = {x["flow"]: x for x in flows}
    recs = []
    for name in sorted(os.listdir(prog)):
        if not (name.startswith("icm") and name.endswith(".wav")):
            continue
        w = read_wav(os.path.join(prog, name))
        if not w or w[:3] != (8000, 1, 16):
            recs.append({"file": name, "problem": "not an 8000 Hz mono 16-bit WAV"})
            continue
        r = compare_recording(w[3], sent)
        r["file"] = name
        r["header_ok"] = w[4]
        r["seconds"] = round(r["samples"] / 8000.0, 3)
        txt = os.path.join(prog, name[:-4] + ".txt")
        r["record"] = open(txt, "rb").read().split(b"\0")[0].decode(errors="replace").strip() \
            if os.path.exists(txt) else None
        if r["flow"] is not None:
            r["tail_ms"] = round((by_flow[r["flow"]]["sent_at_last_rx"] - r["end"]) / 8.0, 1)
            r["began_after_s"] = round(r["start"] / 8000.0, 2)
        recs.append(r)
    result["recordings"] = len(recs)
    result["samples_recorded"] = sum(r.get("samples", 0) for r in recs)
    result["samples_lost"] = sum(r.get("differing", 0) + r.get("skipped", 0) for r in recs)
    result["samples_repeated"] = sum(r.get("repeated", 0) for r in recs)
    result["recordings_unmatched"] = sum(1 for r in recs if r.get("flow") is None)
    result["headers_bad"] = sum(1 for r in recs if not r.get("header_ok", False))
    tails = [r["tail_ms"] for r in recs if "tail_ms" in r]
    secs = [r["seconds"] for r in recs if "seconds" in r]
    if tails:
        result["tail_ms_range"] = [min(tails), max(tails)]
        result["recorded_s_range"] = [min(secs), max(secs)]
    result["recording_details"] = recs
    result["workdir"] = work
    return result


def run_kernel_peer(args, calls, build, work):
    """The same packets through the kernel and nothing else: kernelpeer's
    N sockets against a callmedia of their own, its CPU over 10 s."""
    media = os.path.join(work, "kernelpeer")
    os.makedirs(media)
    (port,) = free_ports(1)
    cm = subprocess.Popen([args.callmedia or os.path.join(build, "bench/calls/callmedia"),
                           "--port", str(port), "--out", media, "--flows", str(calls),
                           "--idle-ms", "500"],
                          stdout=subprocess.PIPE, stderr=open(media + "/callmedia.err", "w"))
    try:
        if b"listening" not in cm.stdout.readline():
            fail("callmedia did not start for the kernel peer")
        out = subprocess.run([os.path.join(build, "bench/calls/kernelpeer"), "--port", str(port),
                              "--calls", str(calls), "--seconds", "10"],
                             capture_output=True, text=True, timeout=60).stdout
        m = re.search(r"cpu_pct ([0-9.]+)", out)
        cm.wait(timeout=30)
    finally:
        if cm.poll() is None:
            cm.kill()
            cm.wait()
    return float(m.group(1)) if m else None


def verdict(r):
    problems = []
    ks = r.get("key_stop")
    if ks is not None:
        # The pressing callers file nothing and hear the prompt: only the
        # wire latency and the pacing are judged.
        if not ks["measured"] or ks["unaligned"]:
            problems.append("key stop: %d presses, %d measured" % (ks["presses"], ks["measured"]))
        elif ks["p99_ms"] >= TARGET_KEY_P99_MS:
            problems.append("key stop on the wire p99 %.1f ms (target < %.0f ms)"
                            % (ks["p99_ms"], TARGET_KEY_P99_MS))
        p = r.get("pacing", {})
        if p.get("intervals_over_30ms", 1):
            problems.append("packet intervals over 30 ms: %s" % p.get("intervals_over_30ms"))
        return problems
    if r["sipp_rc"] != 0:
        problems.append("sipp reported failed calls (rc %d)" % r["sipp_rc"])
    if r["messages_filed"] != r["calls"] or r["recordings"] != r["calls"]:
        problems.append("%d messages filed, %d recordings for %d calls"
                        % (r["messages_filed"], r["recordings"], r["calls"]))
    if r["samples_lost"] or r["samples_repeated"] or r["recordings_unmatched"]:
        problems.append("samples lost %d, repeated %d, recordings unmatched %d"
                        % (r["samples_lost"], r["samples_repeated"], r["recordings_unmatched"]))
    if r["headers_bad"]:
        problems.append("%d WAV headers inconsistent" % r["headers_bad"])
    p = r.get("pacing", {})
    if r.get("flows") != r["calls"]:
        problems.append("%s audio flows for %d calls" % (r.get("flows"), r["calls"]))
    # The greeting has pauses between words: half its length as sound is
    # plenty to tell a caller who heard it from one who heard silence.
    if p.get("heard_sound_s_min", 0) < r["greeting_s"] / 2:
        problems.append("a caller heard only %.1f s of sound (greeting %.1f s)"
                        % (p.get("heard_sound_s_min", 0), r["greeting_s"]))
    k = r.get("keys")
    if k is not None:
        if not k["matched"] or k["unmatched"] > k["presses"] // 50:
            problems.append("key presses: %d sent, %d answered by the script"
                            % (k["presses"], k["matched"]))
        elif k["p99_ms"] >= TARGET_KEY_P99_MS:
            problems.append("key latency p99 %.1f ms (target < %.0f ms)"
                            % (k["p99_ms"], TARGET_KEY_P99_MS))
    if p.get("intervals_over_30ms", 1) or p.get("interval_max_ms", 99) > TARGET_MAX_INTERVAL_MS:
        problems.append("packet intervals over 30 ms: %s (max %.1f ms)"
                        % (p.get("intervals_over_30ms"), p.get("interval_max_ms", 0)))
    return problems


def fmt_cpu(u):
    return "%.2f" % u["cpu_pct"] if u else "-"


def median(values):
    v = sorted(values)
    return (v[(len(v) - 1) // 2] + v[len(v) // 2]) / 2 if v else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.environ.get("BUILD_DIR", os.path.join(TOP, "build")))
    ap.add_argument("--calls", default="8,16,32")
    ap.add_argument("--message", type=float, default=12.0,
                    help="seconds each caller talks after the tone")
    ap.add_argument("--repeat", type=int, default=1,
                    help="runs per number of calls; the CPU verdict takes their median")
    ap.add_argument("--keys", type=int, metavar="MS", default=0,
                    help="every caller presses a key every MS ms; measures key-to-script "
                         "latency (the log writes a repeated line at most 10 times a minute and "
                         "300 lines of one area a minute: 5000 or more for 32 calls)")
    ap.add_argument("--stop-key", type=float, metavar="S", default=0,
                    help="every second caller presses '*' S seconds into the greeting; "
                         "measures key to new audio on the wire")
    ap.add_argument("--callmedia", metavar="PATH",
                    help="the callers' media program (default: the build's); the same one "
                         "for runs of two trees")
    ap.add_argument("--cpus", metavar="LIST",
                    help="run the attendant on these CPUs only (taskset -c LIST), for "
                         "steadier comparisons on a busy machine")
    ap.add_argument("--wrap", metavar="COMMAND",
                    help="start the attendant under this command, e.g. \"valgrind "
                         "--tool=callgrind\" (its figures are then the wrapper's)")
    ap.add_argument("--json", help="write every figure to this file")
    ap.add_argument("--keep", action="store_true", help="keep the work folders")
    ap.add_argument("--perf", metavar="FILE",
                    help="also profile the attendant with perf record into FILE.N "
                         "(Debian's linux-perf; the figures of that run include perf's cost)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    for f in ("src/orukepora", "tools/kepora-tool") + (() if args.callmedia
                                                        else ("bench/calls/callmedia",)):
        if not os.access(os.path.join(build, f), os.X_OK):
            fail("%s/%s is missing: build the program, kepora-tool and callmedia first" % (build, f))
    if not shutil.which("sipp"):
        fail("sipp is missing (Debian's sip-tester; scripts/deps.sh installs it)")

    workroot = tempfile.mkdtemp(prefix="kepora-callbench-")
    results, ok, finished = [], True, False
    try:
        for n in (int(x) for x in args.calls.split(",")):
            for k in range(args.repeat):
                print("run_calls: %d calls (run %d of %d) ..." % (n, k + 1, args.repeat),
                      flush=True)
                load = os.getloadavg()[0]
                r = run_one(args, n, build, "%s/%d" % (workroot, k))
                if os.access(os.path.join(build, "bench/calls/kernelpeer"), os.X_OK):
                    r["kernel_peer_cpu_pct"] = run_kernel_peer(args, n, build, r["workdir"])
                r["loadavg"] = [round(load, 2), round(os.getloadavg()[0], 2)]
                r["problems"] = verdict(r)
                ok &= not r["problems"]
                results.append(r)
        finished = True
    finally:
        if args.json:
            with open(args.json, "w") as f:
                json.dump(results, f, indent=1)
        # A run that broke off keeps its folders: its logs say why.
        if finished and not args.keep:
            shutil.rmtree(workroot, ignore_errors=True)
        else:
            print("run_calls: work folders kept in " + workroot)

    print()
    print("calls  cpu%(all up)  per call  greeting  recording  idle  | interval ms: mean   sd   "
          "p99.9   max  >30 | jitter ms | samples: recorded  lost  | tail ms     | load")
    for r in results:
        p, l = r.get("pacing", {}), r["loaded"]
        print("%5d  %11s  %8s  %8s  %9s  %4s  |           %7.3f %5.2f %6.2f %6.2f %4d | %9.3f |"
              "          %8d  %4d  | %-11s | %.1f"
              % (r["calls"], fmt_cpu(l), "%.3f" % (l["cpu_pct"] / r["calls"]) if l else "-",
                 fmt_cpu(r["greeting_phase"]), fmt_cpu(r["recording_phase"]), fmt_cpu(r["idle"]),
                 p.get("interval_mean_ms", 0), p.get("interval_sd_ms_max", 0),
                 p.get("interval_p999_ms_max", 0), p.get("interval_max_ms", 0),
                 p.get("intervals_over_30ms", 0), p.get("jitter_max_ms", 0),
                 r["samples_recorded"], r["samples_lost"],
                 "%s-%s" % tuple(r["tail_ms_range"]) if "tail_ms_range" in r else "-",
                 max(r["loadavg"])))
    for r in results:
        k = r.get("keys")
        if k:
            pc = sorted(k["per_call_median_ms"].values())
            print("%d calls, keys: %d pressed, %d answered, latency median %.1f ms, p99 %.1f ms, "
                  "max %.1f ms; per-call medians %.1f-%.1f ms"
                  % (r["calls"], k["presses"], k["matched"], k["median_ms"] or 0,
                     k["p99_ms"] or 0, k["max_ms"] or 0, pc[0] if pc else 0,
                     pc[-1] if pc else 0))
    for r in results:
        kp = r.get("kernel_peer_cpu_pct")
        if kp and r["loaded"]:
            print("%d calls, against the kernel-only peer: %.2f %% / %.2f %% of one core = %.2fx"
                  % (r["calls"], r["loaded"]["cpu_pct"], kp, r["loaded"]["cpu_pct"] / kp))
    for r in results:
        k = r.get("key_stop")
        if k:
            print("%d calls, key stop on the wire: %d presses, %d measured, latency median %.1f ms, "
                  "p99 %.1f ms, max %.1f ms"
                  % (r["calls"], k["presses"], k["measured"], k["median_ms"] or 0,
                     k["p99_ms"] or 0, k["max_ms"] or 0))
    for r in results:
        if r["loaded"]:
            print("%d calls, threads (%% of one core, all up): %s"
                  % (r["calls"], ", ".join("%s %.2f" % kv for kv in r["loaded"]["threads"].items())))
        late = [m for m in r.get("pacing", {}).get("long_intervals", []) if m["max_ms"] > 30]
        if late:
            print("%d calls, intervals over 30 ms (s after the first answer: calls, longest): %s"
                  % (r["calls"], ", ".join("%.1f: %d, %.1f ms" % (m["at_s"], m["calls"], m["max_ms"])
                                          for m in late[:12])))
            stalls = r["pacing"].get("caller_stalls", [])
            print("%d calls, the callers' own sending stalls over 5 ms (s: ms late): %s"
                  % (r["calls"], ", ".join("%.2f: %.1f" % (x["at_s"], x["late_ms"])
                                          for x in stalls[:12]) or "none"))
        for p in r["problems"]:
            print("%d calls: MISSED: %s" % (r["calls"], p))
    for n in sorted({r["calls"] for r in results}):
        cpu = median([r["loaded"]["cpu_pct"] for r in results if r["calls"] == n and r["loaded"]])
        if cpu is None:
            continue
        print("%d calls: median CPU %.2f %% of one core, %.3f %% per call"
              % (n, cpu, cpu / n))
        if n >= 32 and cpu >= TARGET_CPU_32:
            print("%d calls: MISSED: CPU %.2f %% of one core (target < %.1f %%)"
                  % (n, cpu, TARGET_CPU_32))
            ok = False
    if max(max(r["loadavg"]) for r in results) > os.cpu_count() / 2:
        print("note: the machine was busy (load average up to %.1f on %d CPUs); CPU figures "
              "run high on a busy machine" % (max(max(r["loadavg"]) for r in results),
                                              os.cpu_count()))
    if not any(r["calls"] >= 32 for r in results):
        print("no run had 32 calls: the CPU target was not checked")
    print("target: 32 calls < %.1f %% of one core, no sample lost, no interval over %.0f ms: %s"
          % (TARGET_CPU_32, TARGET_MAX_INTERVAL_MS, "met" if ok else "MISSED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
