#!/usr/bin/python3
"""The set-up file and the uninstaller on a real desktop, as a user meets them.

Run inside tests/e2e/desktop/desktop_session.sh (X server, window manager,
accessibility bus). A damaged set-up file says so and writes nothing; the
built set-up file installs Kepora into a temporary HOME and starts the
attendant; the owner's data is added; the installed
uninstaller is run twice and its question answered through AT-SPI: No
changes nothing, Yes removes the program files and the menu entries and
keeps the configuration, the recorded greetings, the messages and the logs.
Screenshots: BUILD/screenshots/desktop_uninst_question.png.

Usage: test_setup_desktop.py BUILD_DIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from atspikit import application, find  # noqa: E402
from e2ekit import fail, free_port, wait  # noqa: E402

BUILD = sys.argv[1]
SHOTS = os.path.join(BUILD, "screenshots")
XSHOT = os.path.join(BUILD, "tests", "e2e", "xshot")
QUESTION = "Uninstall Kepora Answering Attendant"


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A child of ours that ended but was not reaped yet.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def files_of(folder):
    found = {}
    for base, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(base, n)
            with open(p, "rb") as f:
                found[os.path.relpath(p, folder)] = f.read()
    return found


root = tempfile.mkdtemp(prefix="kepora-setup-desktop-")
home = os.path.join(root, "home")
# The system's data folders are the test's own (no package's menu entries).
env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=os.path.join(root, "run"),
           XDG_DATA_DIRS=os.path.join(root, "system"))
env.pop("XDG_DATA_HOME", None)
env.pop("XDG_CONFIG_HOME", None)
env.pop("QT_QPA_PLATFORM", None)
os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
cfg = os.path.join(home, ".config", "kepora")
os.makedirs(cfg)
port = free_port()
with open(os.path.join(cfg, "telephony.ini"), "w") as f:
    f.write(f"[device0]\nbind=127.0.0.1:{port}\n")
with open(os.path.join(cfg, "orukepora.ini"), "w") as f:
    f.write("[settings]\nmode=on\n")
prog = os.path.join(home, ".local", "share", "kepora")
download = os.path.join(root, "download")
os.makedirs(download)
shutil.copy(os.path.join(BUILD, "orukepora-setup"), download)
started = []


def status():
    p = subprocess.run([os.path.join(prog, "orukepora"), "--status"], env=env,
                       capture_output=True, text=True)
    return p.returncode == 0 and f"listens on 127.0.0.1:{port}" in p.stdout


def uninstall(answer, shot=None):
    """Runs the installed uninstaller and answers its question."""
    p = subprocess.Popen([os.path.join(prog, "uninst")], cwd=prog, env=env,
                         stderr=subprocess.PIPE, text=True)
    try:
        button = wait(lambda: find(application(p.pid), answer, "push button"), 30,
                      "the uninstaller's question")
        box = find(application(p.pid), QUESTION)
        if box is None or find(box, "Are you sure you want to remove this Software?") is None:
            fail("the question is not asked as it should be")
        if shot:
            os.makedirs(SHOTS, exist_ok=True)
            w = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + QUESTION + "$"],
                               capture_output=True, text=True).stdout.split()
            subprocess.run([XSHOT, os.path.join(SHOTS, "desktop_" + shot + ".png")] + w[:1])
        button.queryAction().doAction(0)
        rc = p.wait(timeout=30)
    finally:
        if p.poll() is None:
            p.kill()
    log = p.stderr.read()
    if rc != 0:
        fail(f"the uninstaller exited {rc}: {log}")
    return log


def damaged():
    """A set-up file cut short by one byte: its table no longer fits."""
    broken = os.path.join(download, "broken-setup")
    with open(os.path.join(download, "orukepora-setup"), "rb") as f:
        data = f.read()
    with open(broken, "wb") as f:
        f.write(data[:-1])
    os.chmod(broken, 0o755)
    p = subprocess.Popen([broken], cwd=download, env=env, stderr=subprocess.DEVNULL)
    try:
        ok = wait(lambda: find(application(p.pid), "OK", "push button"), 30,
                  "the installer's message")
        if find(application(p.pid), lambda n: n.startswith("The set-up file is damaged")) is None:
            fail("the installer does not say that the set-up file is damaged")
        ok.queryAction().doAction(0)
        rc = p.wait(timeout=30)
    finally:
        if p.poll() is None:
            p.kill()
    if rc == 0:
        fail("a damaged set-up file was reported as installed")
    if os.path.exists(os.path.join(home, ".local")):
        fail("a damaged set-up file wrote " + str(files_of(os.path.join(home, ".local"))))


try:
    damaged()
    # The attendant the installer starts keeps its output: a file, not a pipe.
    with open(os.path.join(root, "install.log"), "w+") as log:
        rc = subprocess.run([os.path.join(download, "orukepora-setup")], cwd=download, env=env,
                            stdout=log, stderr=log, timeout=120).returncode
        time.sleep(0.5)
        log.seek(0)
        text = log.read()
    m = re.search(r"started the attendant .* \(process (\d+)\)", text)
    if rc != 0 or not m:
        fail(f"the installer exited {rc}: {text}")
    started.append(int(m.group(1)))
    wait(status, 30, "the installed attendant to listen on its line")

    owners = {"icmmhr7a3.wav": b"a message", "icmmhr7a3.txt": b"#0 the record",
              "log1226.txt": b"a call", "ogmMine.wav": b"a greeting", "ogmMine.ini": b"[key0]"}
    for name, data in owners.items():
        with open(os.path.join(prog, name), "wb") as f:
            f.write(data)
    with open(os.path.join(prog, "ogmDefault USA.wav"), "wb") as f:
        f.write(b"recorded over the default")
    entries = [os.path.join(home, ".local", "share", "applications", n) for n in
               ("oru-sorvane-kepora.desktop", "oru-sorvane-kepora-manual.desktop",
                "oru-sorvane-kepora-uninst.desktop", "orukepora-uninstall.desktop")]
    entries += [os.path.join(home, ".local", "share", "desktop-directories", "oru-sorvane.directory"),
                os.path.join(home, ".config", "menus", "applications-merged", "oru-sorvane.menu")]
    before = files_of(home)

    uninstall("No", shot="uninst_question")
    wait(lambda: not alive(started[0]), 30, "the attendant to quit for the uninstaller")
    after = files_of(home)
    # The settings and the attendant's log are the attendant's to write.
    for written in (os.path.join(cfg, "orukepora.ini"), os.path.join(prog, "orukepora.log")):
        after.pop(os.path.relpath(written, home), None)
        before.pop(os.path.relpath(written, home), None)
    if before != after:
        changed = sorted(set(before) ^ set(after)) or \
            sorted(k for k in before if before[k] != after.get(k))
        fail(f"No changed files: {changed}")

    uninstall("Yes")
    gone = ["orukepora", "orukepora-desktop.so", "orukepora.hlp", "ogmDefault Australian.wav",
            "ogmDefault German.wav", "sysTone.wav", "sysInv.wav", "sysNMM.wav", "sysInKey.wav",
            "sysTnf.wav", "sysTnfQu.wav", "sysTnfRj.wav", "sysDrop.wav"]
    for name in gone:
        if os.path.exists(os.path.join(prog, name)):
            fail(f"{name} was not removed")
    for e in entries:
        if os.path.exists(e):
            fail(f"the entry {e} was not removed")
    for name in list(owners) + ["uninst", "ogmDefault USA.wav", "install.ini"]:
        if not os.path.exists(os.path.join(prog, name)):
            fail(f"{name} was removed")
    for name in ("telephony.ini", "orukepora.ini"):
        if not os.path.exists(os.path.join(cfg, name)):
            fail(f"the configuration {name} was removed")
    print("ok")
finally:
    for pid in started:
        if alive(pid):
            os.kill(pid, signal.SIGTERM)
    shutil.rmtree(root, ignore_errors=True)
