#!/usr/bin/python3
"""The main window's message list end to end: a caller leaves a message, the
owner sees it, plays it, mails it and deletes it.

Run inside desktop_session.sh, like test_desktop.py (whose helpers it uses).
The program plays on the file sound backend (KEPORA_WAVE=file), so what the
owner would hear lands in a WAV file; the mail goes to a capturing SMTP
server on loopback (tests/support/smtpcapture.py). AT-SPI does not show an
open QMenu, so the popup is driven with xdotool keys. Screenshots go to
BUILD/screenshots/desktop_messages_*.png.

Usage: test_messages.py BUILD_DIR SOURCE_DIR
"""
import math
import os
import shutil
import re
import signal
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop as d  # noqa: E402

BUILD, SOURCE = d.BUILD, d.SOURCE


def power(samples, hz, rate=8000):
    """Goertzel power of one frequency, per sample."""
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / max(1, len(samples))


def frames(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            d.fail(f"{path}: not 16-bit mono")
        raw = w.readframes(w.getnframes())
        return w.getframerate(), [int.from_bytes(raw[i:i + 2], "little", signed=True)
                                  for i in range(0, len(raw) - 1, 2)]


class smtpserver:
    def __init__(self, root):
        self.dir = os.path.join(root, "mail")
        os.makedirs(self.dir)
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "tests", "support", "smtpcapture.py"),
                                      "--dir", self.dir], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            d.fail("smtpcapture did not start: " + line)
        self.port = int(line.split()[1])

    def mails(self):
        return sorted(m for m in os.listdir(self.dir) if m.startswith("msg") and "." not in m)

    def read(self, mail, part, binary=False):
        with open(os.path.join(self.dir, mail, part), "rb" if binary else "r") as f:
            return f.read()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def select_only(entry):
    x, y, w, h = d.extents(entry)
    d.click(x + w // 2, y + h // 2, 1)


def main():
    root = tempfile.mkdtemp(prefix="kepora-desktop-messages-")
    att = d.attendant(root)
    played = os.path.join(root, "played.wav")
    att.env.update(KEPORA_WAVE="file", KEPORA_WAVE_OUT=played)
    # A home of the test's own: a delete goes to its desktop trash.
    home = os.path.join(root, "home")
    os.makedirs(os.path.join(home, ".local", "share"))
    att.env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    server = smtpserver(root)
    mailini = os.path.join(att.cfg, "kepora", "mail.ini")
    with open(mailini, "w") as f:
        f.write(f"[smtp]\nserver=127.0.0.1\nport={server.port}\nsecurity=none\nfrom=kepora@example.org\n")
    os.chmod(mailini, 0o600)
    caller = None
    try:
        app, win = att.start_window()

        # A caller leaves a message (a 440 Hz tone after the 600 Hz greeting),
        # long enough to count as one (4 s or more after the tone).
        caller = d.baresip(os.path.join(root, "caller"))
        caller.call(f"sip:kepora@127.0.0.1:{att.port}", 9)
        records = d.wait(lambda: att.files(r"icm[0-9a-z]+\.txt"), 20, "the message's record")
        wav = os.path.join(att.prog, records[0][:-4] + ".wav")
        d.wait(lambda: os.path.exists(wav), 10, "the message's recording")
        with open(os.path.join(att.prog, records[0]), "rb") as f:
            text = f.read().split(b"\0")[0].decode()

        # Its record text is what the list shows.
        messages = d.find(d.application(att.proc.pid), "In-Coming Messages", "list")
        d.wait(lambda: messages.childCount == 1, 10, "the message in the list")
        entry = messages.getChildAtIndex(0)
        if entry.name != text:
            d.fail(f"the list shows {entry.name!r}, the record says {text!r}")
        d.wait(lambda: d.enabled(d.find(win, "Play", "push button")), 5, "Play to be enabled")
        frame = d.wait(d.frame_window, 10, "the frame's X window")
        d.shot("messages_listed", frame)

        # Selected and played: the file backend's output holds the caller's tone.
        select_only(entry)
        d.press(d.find(win, "Play", "push button"))
        d.wait(lambda: os.path.exists(played) and os.path.getsize(played) > 44 + 2 * 8000, 20,
               "the message to play")
        # The player closes the device at the end of the message: the header is final then.
        last = -1
        while os.path.getsize(played) != last:
            last = os.path.getsize(played)
            time.sleep(1.5)
        rate, out = frames(played)
        _, recorded = frames(wav)
        if rate != 8000 or len(out) < len(recorded):
            d.fail(f"played {len(out)} frames at {rate} Hz of a {len(recorded)}-frame message")
        tone, greeting, other = power(out, 440), power(out, 600), power(out, 1000)
        if tone < 20 * max(greeting, other, 1.0):
            d.fail(f"the played audio is not the caller's tone: 440 Hz {tone:.0f}, "
                   f"600 Hz {greeting:.0f}, 1000 Hz {other:.0f}")
        with open(os.path.join(att.cfg, "kepora", "orukepora.ini")) as f:
            if "unplayed=no" not in f.read():
                d.fail("playing did not clear the unplayed flag")
        # The message itself is marked played beside its record (it no longer
        # counts as new, and its entry is no longer bold).
        with open(os.path.join(att.prog, records[0][:-4] + ".inf")) as f:
            if "played=1" not in f.read().splitlines():
                d.fail("playing did not mark the message played")
        d.shot("messages_played", frame)

        # Send Email from the popup (a right click on the entry, then its mnemonic).
        x, y, w, h = d.extents(entry)
        d.click(x + w // 2, y + h // 2, 3)
        time.sleep(0.8)
        d.shot("messages_popup")
        d.run("xdotool", "key", "e")
        ask = d.wait(lambda: d.find(d.application(att.proc.pid), "Send In-Coming Message by Email"), 10,
                     "the address dialog")
        askx = d.wait(lambda: d.windows("Send In-Coming Message by Email"), 10, "its X window")[0]
        d.run("xdotool", "windowactivate", "--sync", str(askx))
        time.sleep(0.3)
        d.run("xdotool", "key", "--clearmodifiers", "ctrl+a")
        d.run("xdotool", "type", "--delay", "20", "owner@example.org")
        time.sleep(0.3)
        d.shot("messages_sendemail", askx)
        d.press(d.wait(lambda: d.find(ask, "OK", "push button"), 5, "OK"))
        mails = d.wait(server.mails, 30, "the mail at the SMTP server")
        if len(mails) != 1:
            d.fail(f"{len(mails)} mails for one message")
        m = mails[0]
        if server.read(m, "rcpt_tos").strip() != "owner@example.org":
            d.fail("mailed to " + server.read(m, "rcpt_tos"))
        if server.read(m, "subject") != "Kepora Incoming Message Received":
            d.fail("subject " + server.read(m, "subject"))
        if "Details: " + text not in server.read(m, "body"):
            d.fail("the body lacks the record text: " + server.read(m, "body"))
        with open(wav, "rb") as f:
            if server.read(m, "attach_data", binary=True) != f.read():
                d.fail("the attachment is not the recording")
        with open(os.path.join(att.cfg, "kepora", "orukepora.ini")) as f:
            if "sendtoemail=owner@example.org" not in f.read():
                d.fail("sendtoemail not written")
        status = d.find(win, "Status", "label")
        d.wait(lambda: "mailed to owner@example.org" in status.description, 10,
               "the status area to say the mail went")

        # Delete removes both files and the entry.
        select_only(messages.getChildAtIndex(0))
        d.press(d.find(win, "Delete", "push button"))
        d.wait(lambda: messages.childCount == 0, 10, "the entry to go")
        if att.files(r"icm[0-9a-z]+\.(txt|wav)"):
            d.fail("left after Delete: " + " ".join(att.files(r"icm.*")))
        # In the desktop's trash, whence the owner can restore it.
        trash = os.path.join(home, ".local", "share", "Trash")
        trashed = sorted(os.listdir(os.path.join(trash, "files"))) if os.path.isdir(trash) else []
        if len([f for f in trashed if re.fullmatch(r"icm[0-9a-z]+\.(txt|wav)", f)]) != 2:
            d.fail(f"the deleted message is not in the trash: {trashed}")
        for f in trashed:
            with open(os.path.join(trash, "info", f + ".trashinfo")) as info:
                if "Path=" + os.path.join(att.prog, f) not in info.read():
                    d.fail(f"the trash does not know where {f} came from")
        if d.enabled(d.find(win, "Play", "push button")) or d.enabled(d.find(win, "Delete", "push button")):
            d.fail("Play or Delete still enabled on an empty list")
        d.shot("messages_deleted", d.frame_window())

        att.proc.send_signal(signal.SIGTERM)
        if att.ended() != 0:
            d.fail("SIGTERM did not end it cleanly")
        print("desktop messages e2e: passed; screenshots in " + d.SHOTS)
    finally:
        if caller:
            caller.stop()
        att.stop()
        server.stop()
    shutil.rmtree(root, ignore_errors=True)  # kept when the test fails


if __name__ == "__main__":
    main()
