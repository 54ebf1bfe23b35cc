"""What the benchmark scripts that start the real attendant share: each
subject installed by scripts/install.sh into a program directory of its
own, with configuration and runtime folders of its own and one line on a
free loopback port; a message store filled as finished calls leave it; the
--build list; stopping a subject; counting the libraries it mapped.

Imported by startup/run_startup.py and window/run_window.py (each puts this
folder on sys.path first).
"""
import os
import signal
import socket
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fail(text):
    """Ends the run with `text`, named after the script that runs."""
    sys.exit(os.path.splitext(os.path.basename(sys.argv[0]))[0] + ": " + text)


def free_port():
    """A loopback port free for UDP and TCP (SIP listens on both)."""
    for _ in range(200):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            t.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
        finally:
            t.close()
    fail("no free port")


def libraries(pid):
    """The shared objects process `pid` has mapped (0 once it is gone)."""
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


def stop(p):
    """Stops subject `p` (a Popen) by its process id: SIGTERM, then SIGKILL
    after 10 s."""
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def named_builds(build_args):
    """The --build arguments ([NAME=]DIR; none: TOP/build) as (name, absolute
    path) pairs; a build without a name is named after its folder."""
    named = []
    for b in build_args or [os.path.join(TOP, "build")]:
        name, _, path = b.rpartition("=") if "=" in b else ("", "", b)
        named.append((name or os.path.basename(os.path.abspath(path).rstrip("/")),
                      os.path.abspath(path)))
    return named


def source_of(build):
    """The source tree a build was configured from: its install step installs
    what that tree builds."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return line.split("=", 1)[1].strip()
    return TOP


def install_attendant(build, work, env):
    """Installs the attendant of `build` into WORK/prog, with the folders
    WORK/config (telephony.ini: one line on a free loopback port), runtime
    and data. Returns (program directory, `env` with those XDG folders set,
    the line's port)."""
    prog, cfg, rundir = (os.path.join(work, d) for d in ("prog", "config", "runtime"))
    os.makedirs(cfg + "/kepora")
    os.makedirs(rundir, mode=0o700)
    # The install's systemd user unit goes into the subject's own folder.
    subprocess.run(["bash", os.path.join(source_of(build), "scripts/install.sh"), build, prog],
                   check=True, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, XDG_CONFIG_HOME=cfg))
    port = free_port()
    with open(cfg + "/kepora/telephony.ini", "w") as f:
        f.write("[device0]\nname=bench line\nbind=127.0.0.1:%d\n" % port)
    os.chmod(cfg + "/kepora/telephony.ini", 0o600)
    return prog, dict(env, XDG_CONFIG_HOME=cfg, XDG_RUNTIME_DIR=rundir,
                      XDG_DATA_HOME=os.path.join(work, "data")), port


def id_text(n):
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    t = ""
    while True:
        t = digits[n % 36] + t
        n //= 36
        if n == 0:
            return t


def fill_store(prog, count):
    """`count` messages in the program directory: an 80-byte record and a
    recording of 0.1 s whose header is already right, as a finished call
    leaves them."""
    frames = 800
    header = (b"RIFF" + (38 + 2 * frames).to_bytes(4, "little") + b"WAVEfmt " +
              (18).to_bytes(4, "little") + (1).to_bytes(2, "little") +
              (1).to_bytes(2, "little") + (8000).to_bytes(4, "little") +
              (16000).to_bytes(4, "little") + (2).to_bytes(2, "little") +
              (16).to_bytes(2, "little") + (0).to_bytes(2, "little") + b"data" +
              (2 * frames).to_bytes(4, "little"))
    audio = header + bytes(2 * frames)
    first = 1360078491
    for i in range(count):
        name = os.path.join(prog, "icm" + id_text(first + 61 * i))
        text = ("13-02-05 15:%02d 0123 456789  0:01" % (i % 60)).encode()
        for suffix, data in ((".txt", text + bytes(80 - len(text))), (".wav", audio)):
            fd = os.open(name + suffix, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            os.write(fd, data)
            os.close(fd)
