#!/usr/bin/python3
"""The package's uninstall menu entry as a user meets it: no terminal, the
uninstaller's own window.

Run inside desktop_session.sh. The build is installed as the package lays
it out (DESTDIR, prefix /usr) into a temporary root; the launcher makes the
user's program directory; the menu entry's command is started the way a
menu starts it (no terminal), its question answered Yes through AT-SPI.
The program files go, the owner's messages and settings stay. Screenshot:
BUILD/screenshots/package_uninstall.png.

Usage: test_uninstall_window.py BUILD_DIR
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspikit  # noqa: E402
from e2ekit import fail, wait  # noqa: E402

BUILD = sys.argv[1]
ENTRY = "usr/share/applications/oru-sorvane-kepora-uninst.desktop"


def main():
    tmp = tempfile.mkdtemp(prefix="kepora-uninstall-window-")
    proc = None
    try:
        root = os.path.join(tmp, "root")
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"],
                           env=dict(os.environ, DESTDIR=root), capture_output=True, text=True)
        if r.returncode != 0:
            fail("cmake --install: " + r.stderr)
        entry = dict(line.split("=", 1) for line in open(os.path.join(root, ENTRY)).read().splitlines()
                     if "=" in line)
        if entry.get("Terminal", "false") != "false":
            fail("the uninstall entry runs in a terminal: Terminal=" + entry["Terminal"])

        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        home = os.path.join(tmp, "home")
        env.update(HOME=home, KEPORA_PREFIX=root, XDG_RUNTIME_DIR=os.path.join(tmp, "run"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(os.path.join(home, ".config", "kepora"))
        with open(os.path.join(home, ".config", "kepora", "orukepora.ini"), "w") as f:
            f.write("[settings]\nmode=off\n")
        # The launcher makes the program directory (then finds no attendant running).
        launcher = os.path.join(root, "usr/bin/kepora")
        subprocess.run([launcher, "--status"], env=env, capture_output=True)
        prog = os.path.join(home, ".local/share/kepora")
        if not os.path.islink(os.path.join(prog, "orukepora")):
            fail("the launcher made no program directory: " + str(os.listdir(home)))
        with open(os.path.join(prog, "icmmhr7a3.txt"), "w") as f:
            f.write("13-02-05 15:34 a caller  0:07")

        # The entry's command as a menu runs it: no terminal.
        command = [os.path.join(root, a.lstrip("/")) if a.startswith("/usr/") else a
                   for a in shlex.split(entry["Exec"])]
        proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        app = wait(lambda: atspikit.application(proc.pid), 30, "the uninstaller on the accessibility bus")
        yes = wait(lambda: atspikit.find(app, "Yes", "push button"), 20, "the uninstaller's question")
        time.sleep(0.5)
        shots = os.path.join(BUILD, "screenshots")
        os.makedirs(shots, exist_ok=True)
        subprocess.run([os.path.join(BUILD, "tests", "e2e", "xshot"),
                        os.path.join(shots, "package_uninstall.png")])
        atspikit.press(yes)
        try:
            rc = proc.wait(30)
        except subprocess.TimeoutExpired:
            fail("the uninstaller did not end")
        out = proc.stdout.read().decode(errors="replace")
        if rc != 0:
            fail(f"the uninstaller exited {rc}: {out}")
        for name in ("orukepora", "orukepora-desktop.so", "orukepora.hlp", "sysTone.wav"):
            if os.path.lexists(os.path.join(prog, name)):
                fail(f"{name} was not removed: {sorted(os.listdir(prog))}")
        if not os.path.exists(os.path.join(prog, "icmmhr7a3.txt")):
            fail("the owner's message went")
        if not os.path.exists(os.path.join(home, ".config", "kepora", "orukepora.ini")):
            fail("the settings went")
        print("uninstall window: passed")
    finally:
        if proc and proc.poll() is None:
            proc.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
