"""What the end-to-end scripts share: failing, waiting, loopback ports, a tone
file and a baresip user agent driven through ctrl_tcp.

A script imports it with its own location on sys.path, e.g.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
"""
import math
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time
import wave

IN_USE = "Address already in use"


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    raise SystemExit(1)


def wait(done, seconds, what):
    end = time.monotonic() + seconds
    while True:
        value = done()
        if value:
            return value
        if time.monotonic() > end:
            fail("timed out waiting for " + what)
        time.sleep(0.1)


def _bindable(port, kinds=(socket.SOCK_DGRAM, socket.SOCK_STREAM)):
    socks = []
    try:
        for kind in kinds:
            s = socket.socket(socket.AF_INET, kind)
            socks.append(s)
            s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        for s in socks:
            s.close()


# Ports are claimed as tests/support/testports.h claims them: a locked file
# per port in /tmp/kepora-test-ports, held until this process ends, from a
# range that neither the kernel's ephemeral ports nor the attendant's RTP
# ports reach. Tests running side by side are never given the same port.
_PORTS_FIRST, _PORTS_END = 61000, 65500
_claims = {}
_next = [(os.getpid() * 2654435761) % (_PORTS_END - _PORTS_FIRST)]


def _claim(port):
    if port in _claims:
        return True
    import fcntl
    folder = "/tmp/kepora-test-ports"
    os.makedirs(folder, exist_ok=True)
    try:
        os.chmod(folder, 0o1777)
    except OSError:
        pass
    fd = os.open(os.path.join(folder, str(port)), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return False
    _claims[port] = fd
    return True


def _claim_run(count, kinds):
    span = _PORTS_END - _PORTS_FIRST
    for _ in range(span):
        base = _PORTS_FIRST + _next[0]
        if (count == 1 or base % 2 == 0) and base + count <= _PORTS_END and all(
                _claim(p) and _bindable(p, kinds) for p in range(base, base + count)):
            _next[0] = (_next[0] + count) % span
            return base
        _next[0] = (_next[0] + 1) % span
    fail("no free port")


def free_port():
    """A loopback port free for both UDP and TCP, claimed for this process,
    with the port after it (peers take it for TLS or RTCP)."""
    return _claim_run(2, (socket.SOCK_DGRAM, socket.SOCK_STREAM))


def free_range(count):
    """count free UDP ports in a row, as "first-last", claimed the same way."""
    base = _claim_run(count, (socket.SOCK_DGRAM,))
    return f"{base}-{base + count - 1}"


def write_tone(path, hz, seconds, amplitude=9000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        n = int(seconds * 8000)
        w.writeframes(b"".join(struct.pack("<h", int(amplitude * math.sin(2 * math.pi * hz * i / 8000)))
                               for i in range(n)))


class baresip:
    """A baresip user agent on 127.0.0.1 speaking a 440 Hz tone, driven through
    ctrl_tcp. With record, what it hears goes to ROOT/rec/dump-*-dec.wav. When
    a port it was given is taken before it binds it, it is started once more
    on other ports. With host (the machine's address, in a network namespace
    of the test's own) it keeps its package's default network settings
    instead: its own interface, SIP and RTP ports."""

    def __init__(self, root, record=False, host=None):
        self.root = root
        self.host = host
        os.makedirs(os.path.join(root, "rec"))
        write_tone(os.path.join(root, "say.wav"), 440, 30)
        open(os.path.join(root, "contacts"), "w").close()
        self.log_path = os.path.join(root, "baresip.log")
        for attempt in range(2):
            self.sock = self._start(record)
            if self.sock is not None:
                break
            if attempt == 0 and IN_USE in self.log_text():
                continue
            fail("baresip did not start:\n" + self.log_text())
        self.buf = b""
        self.tokens = 0

    def _start(self, record):
        sip, self.ctrl = free_port(), free_port()
        network = "" if self.host else f"""net_interface 127.0.0.1
sip_listen 127.0.0.1:{sip}
rtp_ports {free_range(40)}
"""
        with open(os.path.join(self.root, "config"), "w") as f:
            f.write(f"""poll_method epoll
{network}audio_source aufile,{self.root}/say.wav
ausrc_srate 8000
ausrc_channels 1
audio_level no
audio_buffer 20-160
rtcp_mux no
jitter_buffer_delay 1-10
rtp_stats no
module_path /usr/lib/baresip/modules
module g711.so
module aufile.so
module ctrl_tcp.so
module_tmp account.so
module_app menu.so
ctrl_tcp_listen 127.0.0.1:{self.ctrl}
""")
            if record:
                f.write(f"module sndfile.so\nsnd_path {self.root}/rec\n")
        with open(os.path.join(self.root, "accounts"), "w") as f:
            f.write(f"<sip:peer@{self.host or '127.0.0.1'}:{sip}>;regint=0;answermode=manual;"
                    "audio_codecs=PCMU,PCMA\n")
        self.log = open(self.log_path, "a")
        self.proc = subprocess.Popen(["baresip", "-f", self.root], stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                return socket.create_connection(("127.0.0.1", self.ctrl), timeout=1)
            except OSError:
                pass
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        self._end()
        return None

    def log_text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def command(self, name, params=""):
        self.tokens += 1
        body = ('{"command":"%s","params":"%s","token":"t%d"}' % (name, params, self.tokens)).encode()
        self.sock.sendall(str(len(body)).encode() + b":" + body + b",")

    def wait_event(self, kind, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            while (colon := self.buf.find(b":")) >= 0:
                size = int(self.buf[:colon])
                if len(self.buf) < colon + 2 + size:
                    break
                msg = self.buf[colon + 1:colon + 1 + size].decode(errors="replace")
                self.buf = self.buf[colon + 2 + size:]
                if re.search(r'"type"\s*:\s*"%s"' % kind, msg):
                    return msg
            self.sock.settimeout(0.2)
            try:
                self.buf += self.sock.recv(8192)
            except socket.timeout:
                pass
        fail("baresip saw no " + kind)

    def call(self, uri, seconds, keys=()):
        """Dials uri, stays seconds once answered (sending each (delay, key)
        of keys on the way), hangs up and waits for the call to close."""
        self.command("dial", uri)
        self.wait_event("CALL_ESTABLISHED", 20)
        spent = 0
        for delay, key in keys:
            time.sleep(delay)
            self.command("sndcode", key)
            spent += delay
        time.sleep(max(0, seconds - spent))
        self.command("hangup")
        self.wait_event("CALL_CLOSED", 10)

    def _end(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

    def stop(self):
        try:
            self.command("quit")
            self.proc.wait(5)
        except Exception:
            pass
        self._end()
