#!/usr/bin/python3
"""Screening latency: wire -> speaker and microphone -> wire, on the real program.

Starts the attendant (installed by scripts/install.sh into a folder of its
own, one line on loopback), calls it with a caller of this script's own (a
few lines of SIP over UDP and an RTP socket paced on the monotonic clock),
lets the greeting run into the recording and then listens (`kepora-tool
screen 0`) or picks up (`p`). The caller sends silence with 440 Hz bursts
(200 ms on, 300 ms off); the microphone holds 1300 Hz bursts the same way.

  wire -> speaker   the caller's first packet of a burst leaves its socket ->
                    the burst's first sample comes out of the sound output
  mic -> wire       a burst's first sample enters the sound input -> the
                    first packet carrying it reaches the caller's socket

The sound output and input:
  file    KEPORA_WAVE=file. The output is a FIFO the script reads as it is
          written (time of a sample = arrival of the read that held it, less
          what followed it in that read); the input is a WAV whose burst k
          starts 1.0 + 0.5 k s after the input opened (the pick-up: the
          moment kepora-tool says "ok: picked up", an upper bound of the
          open, so the figure is at most a few ms low).
  pulse   a PulseAudio server of the script's own: the output a null sink
          whose monitor parec reads, the input the monitor of a second null
          sink that pacat plays the bursts into, read by a second parec
          beside the program: both ends are timed on the server's own
          monitor streams.

Prints the median and 95th percentile per direction and backend over all
bursts of all rounds; exits 1 when a figure is over --target (150 ms).
"""
import argparse
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)
import audioop  # noqa: E402 (Debian 12's Python 3.11 has it)
import json
import math
import os
import random
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

RATE = 8000
CALLER_HZ, MIC_HZ = 440, 1300
BURST_ON, BURST_PERIOD = 0.2, 0.5


def fail(text):
    print("run_screen: " + text, file=sys.stderr)
    sys.exit(2)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tone(hz, seconds, amp=12000, phase0=0):
    n = int(seconds * RATE)
    return [int(amp * math.sin(2 * math.pi * hz * (i + phase0) / RATE)) for i in range(n)]


def pcm(samples):
    return struct.pack("<%dh" % len(samples), *samples)


def bursts(hz, lead, count):
    """Silence for `lead` s, then `count` bursts: samples, and the onsets (s)."""
    s = [0] * int(lead * RATE)
    onsets = []
    for k in range(count):
        onsets.append(len(s) / RATE)
        s += tone(hz, BURST_ON)
        s += [0] * int((BURST_PERIOD - BURST_ON) * RATE)
    return s, onsets


def write_wav(path, samples):
    data = pcm(samples)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 1, RATE, 2 * RATE, 2, 16) + b"data" +
                struct.pack("<I", len(data)) + data)


def share(s, hz):
    """Goertzel share of `hz` in the block `s`."""
    c = 2 * math.cos(2 * math.pi * hz / RATE)
    q1 = q2 = e = 0.0
    for x in s:
        q0 = c * q1 - q2 + x
        q2, q1 = q1, q0
        e += x * x
    return (q1 * q1 + q2 * q2 - c * q1 * q2) / (e * len(s) / 2) if e > 0 else 0.0


class onsetfinder:
    """Fed with timed sample blocks; finds burst onsets of `hz`: the first
    sample over a third of the burst's level after at least 100 ms below it,
    confirmed as the tone by the 10 ms that follow."""

    def __init__(self, hz, level=4000):
        self.hz, self.level = hz, level
        self.quiet = 0
        self.pending = []  # (time of sample, samples from it on)
        self.onsets = []

    def feed(self, samples, t_first, spread=True):
        """`samples` whose first sample is at time `t_first` (s), the others
        one sample period apart (`spread`) or all at `t_first`."""
        for i, x in enumerate(samples):
            t = t_first + i / RATE if spread else t_first
            if self.pending:
                self.pending[-1][1].append(x)
                if len(self.pending[-1][1]) >= 80:
                    at, block = self.pending.pop()
                    if share(block, self.hz) > 0.5:
                        self.onsets.append(at)
                continue
            if abs(x) >= self.level:
                if self.quiet >= 0.1 * RATE:
                    self.pending.append((t, [x]))
                self.quiet = 0
            else:
                self.quiet += 1


class caller(threading.Thread):
    """A SIP caller over UDP with its own RTP: sends silence, then bursts of
    CALLER_HZ when told, noting when each burst's first packet left; finds
    the MIC_HZ bursts in what it receives."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.target = ("127.0.0.1", port)
        self.sip = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sip.bind(("127.0.0.1", 0))
        self.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rtp.bind(("127.0.0.1", 0))
        self.call_id = "%x@bench" % random.getrandbits(64)
        self.tag = "%x" % random.getrandbits(32)
        self.to_tag = ""
        self.contact = ""
        self.remote = None
        self.queue = []  # samples still to send; silence when empty
        self.lock = threading.Lock()
        self.sent_onsets = []  # monotonic time each burst's first packet was sent
        self.heard = onsetfinder(MIC_HZ)
        self.running = True

    def request(self, method, cseq, body=b"", uri=None):
        me = "127.0.0.1:%d" % self.sip.getsockname()[1]
        uri = uri or "sip:line@%s:%d" % self.target
        to = "<sip:line@%s:%d>" % self.target + (";tag=" + self.to_tag if self.to_tag else "")
        head = ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP %s;rport;branch=z9hG4bK%x\r\n"
                "Max-Forwards: 70\r\nFrom: <sip:bench@%s>;tag=%s\r\nTo: %s\r\n"
                "Call-ID: %s\r\nCSeq: %d %s\r\nContact: <sip:bench@%s>\r\n"
                "User-Agent: screen-bench\r\n" %
                (method, uri, me, random.getrandbits(48), me, self.tag, to, self.call_id,
                 cseq, method, me))
        if body:
            head += "Content-Type: application/sdp\r\n"
        head += "Content-Length: %d\r\n\r\n" % len(body)
        self.sip.sendto(head.encode() + body, self.target)

    def call(self, timeout=15):
        rport = self.rtp.getsockname()[1]
        sdp = ("v=0\r\no=bench 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
               "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=ptime:20\r\na=sendrecv\r\n"
               % rport).encode()
        self.request("INVITE", 1, sdp)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            r, _, _ = select.select([self.sip], [], [], 0.5)
            if not r:
                continue
            msg = self.sip.recv(65535).decode(errors="replace")
            head, _, body = msg.partition("\r\n\r\n")
            first = head.split("\r\n")[0]
            if not first.startswith("SIP/2.0 "):
                continue
            code = int(first.split()[1])
            if code < 200:
                continue
            if code >= 300:
                fail("the call was refused: " + first)
            for line in head.split("\r\n"):
                low = line.lower()
                if low.startswith("to:") and ";tag=" in line:
                    self.to_tag = line.split(";tag=")[1].split(";")[0].strip()
                if low.startswith("contact:") or low.startswith("m:"):
                    self.contact = line.split("<")[1].split(">")[0]
            host, port = "127.0.0.1", None
            for line in body.split("\r\n"):
                if line.startswith("c=IN IP4 "):
                    host = line.split()[2]
                if line.startswith("m=audio "):
                    port = int(line.split()[1])
            self.remote = (host, port)
            self.request("ACK", 1, uri=self.contact)
            self.start()
            return
        fail("no answer to the call")

    def hang_up(self):
        self.running = False
        self.request("BYE", 2, uri=self.contact)

    def send_bursts(self, count):
        s, _ = bursts(CALLER_HZ, 0, count)
        with self.lock:
            self.queue = s

    def run(self):
        seq, ts, ssrc = random.getrandbits(16), random.getrandbits(32), random.getrandbits(32)
        t0 = time.monotonic()
        n = 0
        quiet = True
        while self.running:
            with self.lock:
                frame, self.queue = self.queue[:160], self.queue[160:]
            frame += [0] * (160 - len(frame))
            loud = any(abs(x) > 4000 for x in frame)
            pkt = struct.pack("!BBHII", 0x80, 0, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc)
            pkt += audioop.lin2ulaw(pcm(frame), 2)
            self.rtp.sendto(pkt, self.remote)
            if loud and quiet:
                self.sent_onsets.append(time.monotonic())
            quiet = not loud
            seq += 1
            ts += 160
            n += 1
            # Receive until the next packet is due.
            due = t0 + n * 0.02
            while True:
                left = due - time.monotonic()
                r, _, _ = select.select([self.rtp], [], [], max(left, 0))
                if not r:
                    break
                data = self.rtp.recv(2048)
                at = time.monotonic()
                if len(data) > 12 and data[1] & 0x7F in (0, 8):
                    body = data[12:]
                    lin = audioop.ulaw2lin(body, 2) if data[1] & 0x7F == 0 else \
                        audioop.alaw2lin(body, 2)
                    samples = struct.unpack("<%dh" % (len(lin) // 2), lin)
                    # The packet's arrival is the time of its every sample.
                    self.heard.feed(samples, at, spread=False)
                if left <= 0:
                    break


class reader(threading.Thread):
    """Reads a raw s16le stream (a FIFO, or a parec) and finds onsets, timing
    each read's last sample at the read's arrival."""

    def __init__(self, stream, hz):
        super().__init__(daemon=True)
        self.stream, self.finder = stream, onsetfinder(hz)
        self.total = 0
        self.start()

    def run(self):
        rest = b""
        while True:
            data = os.read(self.stream, 4096)
            at = time.monotonic()
            if not data:
                return
            data = rest + data
            n = len(data) // 2
            rest = data[2 * n:]
            samples = struct.unpack("<%dh" % n, data[:2 * n])
            self.total += n
            self.finder.feed(samples, at - n / RATE)


def match(sent, heard, limit=1.0):
    """Latency (ms) of each sent onset: the first heard onset after it, within `limit` s."""
    out = []
    for t in sent:
        later = [h - t for h in heard if 0 <= h - t < limit]
        if later:
            out.append(min(later) * 1000)
    return out


class pulseserver:
    def __init__(self, work):
        self.dir = os.path.join(work, "pulse")
        os.makedirs(self.dir, mode=0o700)
        self.sock = os.path.join(self.dir, "native")
        self.env = dict(os.environ, PULSE_SERVER="unix:" + self.sock, HOME=self.dir)
        self.log = open(os.path.join(work, "pulse.log"), "wb")
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + self.sock,
             "--load=module-null-sink sink_name=speaker",
             "--load=module-null-sink sink_name=mic", "--log-target=stderr"],
            env=self.env, stdout=self.log, stderr=self.log)
        end = time.monotonic() + 10
        while subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > end or self.proc.poll() is not None:
                fail("pulseaudio did not start")
            time.sleep(0.1)
        for cmd in (["set-default-sink", "speaker"], ["set-default-source", "mic.monitor"]):
            subprocess.run(["pactl"] + cmd, env=self.env, check=True)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(10)


def proc_stop(p):
    if p and p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def feed_pipe(pipe, data):
    """Writes `data` into a helper's input; it may be stopped first."""
    try:
        pipe.write(data)
        pipe.close()
    except (BrokenPipeError, ValueError):
        pass


def wait_line(path, text, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if os.path.exists(path) and text in open(path, errors="replace").read():
            return True
        time.sleep(0.01)
    return False


def run_round(args, backend, mode, work, pulse):
    """One call: returns {"wire-speaker": [ms], "mic-wire": [ms]}."""
    prog, cfg, rundir = (os.path.join(work, d) for d in ("prog", "config", "run"))
    os.makedirs(cfg + "/kepora")
    os.makedirs(rundir, mode=0o700)
    subprocess.run(["bash", os.path.join(args.source, "scripts/install.sh"), args.build, prog],
                   check=True, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, XDG_CONFIG_HOME=cfg))
    write_wav(prog + "/ogmShort.wav", tone(600, 0.5))
    with open(cfg + "/kepora/orukepora.ini", "w") as f:
        f.write("[settings]\nmode=on\ntollsaver=off\nrings=0\nogm=Short\n" +
                "".join(x + "\n" for x in args.setting))
    port = free_port()
    with open(cfg + "/kepora/telephony.ini", "w") as f:
        f.write("[device0]\nbind=127.0.0.1:%d\nringseconds=1\n" % port)
    os.chmod(cfg + "/kepora/telephony.ini", 0o600)
    env = dict(os.environ, XDG_CONFIG_HOME=cfg, XDG_RUNTIME_DIR=rundir,
               ASAN_OPTIONS="detect_leaks=0")
    mic_lead, count = 1.0, args.bursts
    mic_samples, mic_onsets = bursts(MIC_HZ, mic_lead, count + 4)
    helpers = []
    speaker = None
    mic_heard = None
    if backend == "file":
        fifo = os.path.join(work, "speaker.raw")
        os.mkfifo(fifo)
        write_wav(os.path.join(work, "mic.wav"), mic_samples + [0] * RATE * 30)
        env.update(KEPORA_WAVE="file", KEPORA_WAVE_OUT=fifo,
                   KEPORA_WAVE_IN=os.path.join(work, "mic.wav"))
    else:
        env.update(KEPORA_WAVE="soundcard", PULSE_SERVER=pulse.env["PULSE_SERVER"])
        cap = subprocess.Popen(["parec", "-d", "speaker.monitor", "--format=s16le",
                                "--rate=8000", "--channels=1", "--latency-msec=5"],
                               env=pulse.env, stdout=subprocess.PIPE)
        helpers.append(cap)
        speaker = reader(cap.stdout.fileno(), CALLER_HZ)
    log = os.path.join(work, "attendant.log")
    att = subprocess.Popen([prog + "/orukepora", "--headless"], env=env, cwd="/",
                           stdout=open(log, "wb"), stderr=subprocess.STDOUT)
    tool = None
    try:
        if not wait_line(log, "ready in", 30):
            fail("the attendant did not start; see " + log)
        if backend == "file":
            # Opened for writing at each listen or pick-up; read-write here, so
            # that the reads never see an end between two writers.
            speaker = reader(os.open(fifo, os.O_RDWR), CALLER_HZ)
        c = caller(port)
        c.call()
        time.sleep(2.0)  # the greeting, its tone, into the recording
        toollog = os.path.join(work, "screen.log")
        tool = subprocess.Popen([prog + "/kepora-tool", "screen", "0"], env=env,
                                stdin=subprocess.PIPE, stdout=open(toollog, "wb"),
                                stderr=subprocess.STDOUT)
        if not wait_line(toollog, "ok: listening", 10):
            fail("no listening; see " + toollog)
        opened = time.monotonic()
        if mode == "pickup":
            if backend == "pulse":
                play = subprocess.Popen(["pacat", "-d", "mic", "--format=s16le", "--rate=8000",
                                         "--channels=1", "--latency-msec=10", "--raw"],
                                        env=pulse.env, stdin=subprocess.PIPE)
                helpers.append(play)
                mon = subprocess.Popen(["parec", "-d", "mic.monitor", "--format=s16le",
                                        "--rate=8000", "--channels=1", "--latency-msec=5"],
                                       env=pulse.env, stdout=subprocess.PIPE)
                helpers.append(mon)
                mic_heard = reader(mon.stdout.fileno(), MIC_HZ)
                threading.Thread(target=feed_pipe,
                                 args=(play.stdin, pcm(mic_samples + [0] * RATE * 5)),
                                 daemon=True).start()
            tool.stdin.write(b"p\n")
            tool.stdin.flush()
            if not wait_line(toollog, "ok: picked up", 10):
                fail("no pick-up; see " + toollog)
            opened = time.monotonic()
        # A sound server may start a new stream late: the bursts begin once
        # the output plays.
        end = time.monotonic() + 10
        while speaker.total < RATE // 2 and time.monotonic() < end:
            time.sleep(0.01)
        time.sleep(0.5)
        c.send_bursts(count)
        time.sleep(count * BURST_PERIOD + 1.0)
        tool.stdin.write(b"q\n" if mode == "listen" else b"h\nq\n")
        tool.stdin.flush()
        tool.wait(10)
        c.hang_up()
        time.sleep(0.3)
    finally:
        proc_stop(tool)
        proc_stop(att)
        for h in helpers:
            proc_stop(h)
    out = {"wire-speaker": match(c.sent_onsets, speaker.finder.onsets)}
    if mode == "pickup":
        if backend == "file":
            entered = [opened + t for t in mic_onsets]
        else:
            entered = mic_heard.finder.onsets
        out["mic-wire"] = match(entered, c.heard.onsets)
    return out


def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(math.ceil(p / 100 * len(v))) - 1)] if v else float("nan")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="a build tree (orukepora, kepora-tool)")
    ap.add_argument("--source", default=os.path.dirname(os.path.dirname(here)))
    ap.add_argument("--rounds", type=int, default=5, help="calls per backend and mode")
    ap.add_argument("--bursts", type=int, default=10, help="bursts per call and direction")
    ap.add_argument("--backends", default="file,pulse")
    ap.add_argument("--target", type=float, default=150)
    ap.add_argument("--setting", action="append", default=[],
                    help="a [settings] line for the attendant, e.g. echocancel=off")
    ap.add_argument("--json")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    root = tempfile.mkdtemp(prefix="screen-bench-")
    results = {}
    pulse = None
    try:
        for backend in args.backends.split(","):
            if backend == "pulse":
                pulse = pulseserver(root)
            for r in range(args.rounds):
                for mode in ("listen", "pickup"):
                    work = os.path.join(root, "%s-%s-%d" % (backend, mode, r))
                    os.makedirs(work)
                    got = run_round(args, backend, mode, work, pulse)
                    for direction, ms in got.items():
                        results.setdefault((backend, mode, direction), []).extend(ms)
                        if len(ms) < args.bursts // 2:
                            print("  %s %s %s round %d: only %d of %d bursts found (%s)" %
                                  (backend, mode, direction, r, len(ms), args.bursts, work))
            if pulse:
                pulse.stop()
                pulse = None
    finally:
        if pulse:
            pulse.stop()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    over = False
    print("%-6s %-7s %-13s %6s %8s %8s %8s" % ("sound", "call", "direction", "n", "median",
                                               "p95", "max"))
    for (backend, mode, direction), ms in sorted(results.items()):
        med, p95 = statistics.median(ms) if ms else float("nan"), pct(ms, 95)
        over |= not (p95 < args.target)
        print("%-6s %-7s %-13s %6d %8.1f %8.1f %8.1f" % (backend, mode, direction, len(ms), med,
                                                         p95, max(ms) if ms else float("nan")))
    print("load average %.1f on %d CPUs" % (os.getloadavg()[0], os.cpu_count()))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"%s/%s/%s" % k: v for k, v in results.items()}, f, indent=1)
    if args.keep:
        print("work folders in " + root)
    sys.exit(1 if over else 0)


if __name__ == "__main__":
    main()
