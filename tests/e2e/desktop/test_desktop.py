#!/usr/bin/python3
"""The desktop attendant end to end, as its owner meets it.

Run inside desktop_session.sh (an X server, openbox, trayer, a D-Bus session
with the accessibility bus). The real program is installed by the run
command's install step into a temporary program directory and driven
through AT-SPI by the accessible names of its window and controls; a
baresip user agent calls it; xdotool clicks the tray icon. Screenshots of
each window go to BUILD/screenshots/desktop_*.png.

Usage: test_desktop.py BUILD_DIR SOURCE_DIR
"""
import os
import shutil
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import atspikit  # noqa: E402
import e2ekit  # noqa: E402
from atspikit import enabled, extents, find, press  # noqa: E402,F401
from e2ekit import baresip, fail, free_port, wait, write_tone  # noqa: E402,F401

BUILD, SOURCE = sys.argv[1], sys.argv[2]
SHOTS = os.path.join(BUILD, "screenshots")
XSHOT = os.path.join(BUILD, "tests", "e2e", "xshot")
TITLE = "Kepora Telephone Answering"


def run(*args, check=True):
    p = subprocess.run(args, capture_output=True, text=True)
    if check and p.returncode != 0:
        fail(f"{args[0]} exited {p.returncode}: {p.stderr.strip()}")
    return p.stdout


# ---- the X side -----------------------------------------------------------

def shot(name, window=None):
    os.makedirs(SHOTS, exist_ok=True)
    args = [XSHOT, os.path.join(SHOTS, "desktop_" + name + ".png")]
    if window:
        args.append(str(window))
    run(*args)


def windows(name, visible=True):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
    out = run(*args, check=False)
    return [int(w) for w in out.split()]


def geometry(window):
    out = run("xdotool", "getwindowgeometry", "--shell", str(window))
    g = dict(line.split("=", 1) for line in out.split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def frame_window():
    """The frame's X window while it is shown (the tray icon has the same title)."""
    for w in windows("^" + re.escape(TITLE) + "$"):
        if geometry(w)[2] >= 300:
            return w
    return None


def tray_icon():
    """The tray icon's window inside trayer's panel: (x, y, w, h) on the screen, or None."""
    tree = run("xwininfo", "-root", "-tree")
    inside_panel = None
    for line in tree.splitlines():
        indent = len(line) - len(line.lstrip())
        if '("panel" "trayer")' in line:
            inside_panel = indent
            continue
        if inside_panel is not None and indent <= inside_panel:
            inside_panel = None
        if inside_panel is not None and '("orukepora" "orukepora")' in line:
            m = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
            if m:
                w, h, x, y = map(int, m.groups())
                return x, y, w, h
    return None


def click(x, y, button):
    run("xdotool", "mousemove", str(x), str(y), "click", str(button))


def application(pid):
    return atspikit.application(pid, "orukepora")


# ---- the program ----------------------------------------------------------

class attendant:
    def __init__(self, root, port=None):
        self.root = root
        self.port = port or free_port()
        self.prog = os.path.join(root, "prog")
        self.cfg = os.path.join(root, "config")
        self.runtime = os.path.join(root, "run")
        self.logs = 0
        self.proc = None
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.cfg, XDG_RUNTIME_DIR=self.runtime)
        os.makedirs(os.path.join(self.cfg, "kepora"))
        os.mkdir(self.runtime, 0o700)
        self.telini = os.path.join(self.cfg, "kepora", "telephony.ini")
        with open(self.telini, "w") as f:
            f.write(f"[device0]\nbind=127.0.0.1:{self.port}\nringseconds=1\n")
        os.chmod(self.telini, 0o600)
        with open(os.path.join(self.cfg, "kepora", "orukepora.ini"), "w") as f:
            f.write("[settings]\nmode=auto\ntollsaver=off\nrings=0\nogm=Short\n")
        r = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "install.sh"), BUILD, self.prog],
                           capture_output=True, text=True)
        if r.returncode != 0:
            fail("install: " + r.stderr)
        write_tone(os.path.join(self.prog, "ogmShort.wav"), 600, 1.0)

    def start(self):
        """Starts the program and waits for its window's application. When
        another process took the line's port (self.port) first, the line is
        moved to another port and the program started once more."""
        for attempt in range(2):
            self.logs += 1
            self.log_path = os.path.join(self.root, f"attendant{self.logs}.log")
            self.log_file = open(self.log_path, "w")
            self.proc = subprocess.Popen([os.path.join(self.prog, "orukepora")], cwd="/", env=self.env,
                                         stdout=self.log_file, stderr=subprocess.STDOUT)
            wait(lambda: "ready in " + self.prog in self.log(), 30, "the attendant to be ready:\n" + self.log())
            if attempt > 0 or f"127.0.0.1:{self.port}: {e2ekit.IN_USE}" not in self.log():
                break
            self.stop()
            with open(self.telini) as f:
                ini = f.read()
            taken, self.port = self.port, free_port()
            with open(self.telini, "w") as f:
                f.write(ini.replace(f"bind=127.0.0.1:{taken}\n", f"bind=127.0.0.1:{self.port}\n"))
        return wait(lambda: application(self.proc.pid), 20, "the attendant on the accessibility bus")

    def start_window(self):
        """Starts the program and waits for its frame with the start-up
        picture gone: (application, frame)."""
        app = self.start()
        win = wait(lambda: find(application(self.proc.pid), TITLE), 10, "the frame")
        wait(lambda: find(app, "Kepora start-up picture") is None, 15, "the start-up picture to go")
        return app, win

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def ended(self, seconds=20):
        try:
            rc = self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            fail("the attendant did not end:\n" + self.log())
        text = self.log()
        if "kepora: main: ended" not in text:
            fail("the attendant did not end cleanly:\n" + text)
        for bad in ("Sanitizer", "runtime error"):
            if bad in text:
                fail("the attendant's log reports " + bad + ":\n" + text)
        return rc

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()

    def files(self, pattern):
        return sorted(f for f in os.listdir(self.prog) if re.fullmatch(pattern, f))


# ---- the test -------------------------------------------------------------

# Dialog resource 1 in dialog units, and the pixels of the dialog font's base
# units (DejaVu Sans 8 pt at 96 DPI: 7 x 13).
RESOURCE1 = {
    "OGM Control": (6, 30, 82, 14), "Play": (6, 108, 82, 14), "Delete": (88, 108, 82, 14),
    "Help": (4, 130, 56, 14), "Settings": (60, 130, 56, 14), "Close": (116, 130, 56, 14),
    "In-Coming Messages": (6, 64, 164, 43), "Status": (32, 150, 136, 24),
}


def dlu(x, y, w, h):
    r = lambda v, b, d: (v * b + d // 2) // d
    return r(x, 7, 4), r(y, 13, 8), r(w, 7, 4), r(h, 13, 8)


def main():
    root = tempfile.mkdtemp(prefix="kepora-desktop-e2e-")
    att = attendant(root)
    caller = None
    try:
        app = att.start()

        # The window and its start-up picture, the tray icon docked.
        win = wait(lambda: find(application(att.proc.pid), TITLE), 10, "the frame")
        wait(lambda: find(app, "Kepora start-up picture"), 5, "the start-up picture")
        icon = wait(tray_icon, 10, "the tray icon to dock in trayer")
        shot("start")
        frame = wait(frame_window, 10, "the frame's X window")
        allowed = run("xprop", "-id", str(frame), "_NET_WM_ALLOWED_ACTIONS")
        if "MAXIMIZE" in allowed or "MINIMIZE" not in allowed:
            fail("the frame's actions: " + allowed)

        # Every control by its accessible name, where resource 1 puts it.
        dialog = None
        controls = {}
        # A combo box reads as its current entry: the greeting chosen in the ini.
        for name, role in [("Short", "combo box"), ("OGM Control", "push button"),
                           ("Answer [AUTO]", "push button"), ("In-Coming Messages", "list"),
                           ("Play", "push button"), ("Delete", "push button"), ("Help", "push button"),
                           ("Settings", "push button"), ("Close", "push button"), ("Kepora", "image"),
                           ("Status", "label")]:
            controls[name] = find(win, name, role)
            if controls[name] is None:
                fail(f"no {role} named {name!r} in the window")
        dialog = controls["Close"].parent
        ox, oy, ow, oh = extents(dialog)
        if (ow, oh) != (308, 294):
            fail(f"the main window is {ow}x{oh}, not 308x294")
        for name, rect in RESOURCE1.items():
            x, y, w, h = extents(controls[name])
            got, want = (x - ox, y - oy, w, h), dlu(*rect)
            if got != want:
                fail(f"{name} at {got}, resource 1 puts it at {want}")
        if enabled(controls["Play"]) or enabled(controls["Delete"]):
            fail("Play and Delete are enabled with no message")
        wait(lambda: find(application(att.proc.pid), "Kepora start-up picture") is None, 15,
             "the start-up picture to go")
        wait(lambda: controls["Status"].description.strip(), 10, "a status text")
        shot("main_window", frame)

        # Answer mode: automatic -> on.
        press(controls["Answer [AUTO]"])
        mode = wait(lambda: find(win, "Answer [ON]", "push button"), 5, "the mode button to say ON")
        with open(os.path.join(att.cfg, "kepora", "orukepora.ini")) as f:
            if "mode=on" not in f.read():
                fail("mode=on not written")

        # Help opens the manual.
        press(controls["Help"])
        help_win = wait(lambda: find(application(att.proc.pid), "Kepora Help"), 10, "the help window")
        helpx = wait(lambda: windows("Kepora Help"), 10, "the help window's X window")[0]
        time.sleep(0.5)
        shot("help", helpx)
        run("xdotool", "windowactivate", "--sync", str(helpx), "key", "--clearmodifiers", "alt+F4")
        wait(lambda: not windows("Kepora Help"), 10, "the help window to close")
        del help_win

        # Close while answering: the question; Cancel keeps everything.
        press(controls["Close"])
        question = wait(lambda: find(application(att.proc.pid), "Confirm Close"), 10, "Confirm Close")
        boxx = wait(lambda: windows("Confirm Close"), 10, "the question's X window")[0]
        time.sleep(0.3)
        shot("confirm_close", boxx)
        press(wait(lambda: find(question, "Cancel", "push button"), 5, "Cancel"))
        wait(lambda: not windows("Confirm Close"), 10, "the question to close")
        if frame_window() is None or att.proc.poll() is not None:
            fail("Cancel changed something")

        # Close -> Yes hides the window; it keeps answering.
        press(controls["Close"])
        question = wait(lambda: find(application(att.proc.pid), "Confirm Close"), 10, "Confirm Close")
        press(wait(lambda: find(question, "Yes", "push button"), 5, "Yes"))
        wait(lambda: frame_window() is None, 10, "the window to hide")
        if att.proc.poll() is not None:
            fail("Yes ended the program")
        shot("hidden")

        # A call while hidden leaves a message; the window comes back for it.
        caller = baresip(os.path.join(root, "caller"))
        caller.call(f"sip:kepora@127.0.0.1:{att.port}", 4)
        wait(lambda: att.files(r"icm[0-9a-z]+\.txt") and att.files(r"icm[0-9a-z]+\.wav"), 20,
             "the message files")
        wait(frame_window, 15, "the window to come back for the new message")
        messages = find(application(att.proc.pid), "In-Coming Messages", "list")
        wait(lambda: messages.childCount == 1, 10, "the message in the list")
        wait(lambda: enabled(find(win, "Play", "push button")), 5, "Play to be enabled")
        shot("new_message", frame_window())

        # Hidden again, a second start brings the window back.
        for _ in range(1):
            press(find(win, "Close", "push button"))
            question = wait(lambda: find(application(att.proc.pid), "Confirm Close"), 10, "Confirm Close")
            press(wait(lambda: find(question, "Yes", "push button"), 5, "Yes"))
            wait(lambda: frame_window() is None, 10, "the window to hide")
        second = subprocess.run([os.path.join(att.prog, "orukepora")], env=att.env, cwd="/",
                                capture_output=True, text=True, timeout=30)
        if second.returncode != 0 or "already running" not in second.stderr:
            fail(f"the second start exited {second.returncode}: {second.stderr}")
        wait(frame_window, 10, "the second start to bring the window back")

        # Hidden again: a right click on the tray icon opens its menu and leaves
        # the window hidden; a left click restores.
        press(find(win, "Close", "push button"))
        question = wait(lambda: find(application(att.proc.pid), "Confirm Close"), 10, "Confirm Close")
        press(wait(lambda: find(question, "Yes", "push button"), 5, "Yes"))
        wait(lambda: frame_window() is None, 10, "the window to hide")
        x, y, w, h = wait(tray_icon, 5, "the tray icon")
        click(x + w // 2, y + h // 2, 3)
        time.sleep(1.0)
        if frame_window() is not None:
            fail("a right click on the tray icon restored the window")
        run("xdotool", "key", "Escape")  # the menu closes
        time.sleep(0.5)
        click(x + w // 2, y + h // 2, 1)
        wait(frame_window, 10, "a left click on the tray icon to restore the window")

        # Answering off: Close ends the program without a question.
        press(find(win, "Answer [ON]", "push button"))
        wait(lambda: find(win, "Answer [OFF]", "push button"), 5, "the mode button to say OFF")
        press(find(win, "Close", "push button"))
        rc = att.ended()
        if rc != 0:
            fail(f"closing ended with {rc}")
        if os.path.exists(os.path.join(att.cfg, "autostart", "kepora.desktop")):
            fail("an autostart entry was left")

        # SIGTERM ends the desktop attendant cleanly.
        att.start()
        wait(frame_window, 10, "the window")
        att.proc.send_signal(signal.SIGTERM)
        rc = att.ended()
        if rc != 0:
            fail(f"SIGTERM ended with {rc}")

        # A line that cannot listen: the window still comes up and says why.
        taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        taken.bind(("127.0.0.1", 0))
        ini = os.path.join(att.cfg, "kepora", "telephony.ini")
        with open(ini, "w") as f:
            f.write(f"[device0]\nbind=127.0.0.1:{taken.getsockname()[1]}\n")
        app = att.start()
        status = wait(lambda: find(application(att.proc.pid), "Status", "label"), 10, "the status text")
        wait(lambda: re.search(r"Line 0 \(.*\): cannot take calls: ", status.description), 10,
             "the status area to say that line 0 cannot take calls")
        if "no line device can take calls" not in att.log():
            fail("the log does not say that no line can take calls:\n" + att.log())
        # A left click hides the start-up picture at once.
        logo = wait(lambda: windows("Kepora start-up picture"), 10, "the start-up picture")[0]
        lx, ly, lw, lh = geometry(logo)
        click(lx + lw // 2, ly + lh // 2, 1)
        wait(lambda: not windows("Kepora start-up picture"), 5, "a click to hide the picture")
        shot("no_line", wait(frame_window, 10, "the window"))
        press(find(app, "Close", "push button"))  # answering is off: it ends
        if att.ended() != 0:
            fail("closing without a line did not end cleanly")
        taken.close()
        print("desktop e2e: passed; screenshots in " + SHOTS)
        del mode, icon
    finally:
        if caller:
            caller.stop()
        att.stop()
    shutil.rmtree(root, ignore_errors=True)  # kept when the test fails


if __name__ == "__main__":
    main()
