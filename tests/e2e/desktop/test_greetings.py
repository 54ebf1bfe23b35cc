#!/usr/bin/python3
"""Greetings end to end, as the owner makes one at the computer.

Run inside desktop_session.sh. The installed program records through the
file backend (KEPORA_WAVE=file, KEPORA_WAVE_IN a WAV of silence, a 1000 Hz
tone, silence): OGM Control -> New "Welcome" -> Record -> Stop, key 5 set to
the message for mailbox 5 -> OK; the greeting chosen in the main window; a
baresip caller hears the 1000 Hz tone, presses 5 and leaves a message, which
the message list shows as a "#5 " entry. A second run records through a
PulseAudio server of the test's own (a null sink; what is played into it is
recorded). Screenshots go to BUILD/screenshots/greetings_*.png.

Usage: test_greetings.py BUILD_DIR SOURCE_DIR
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop as d  # noqa: E402  (the X, AT-SPI and baresip helpers)

DIALOG = "Kepora Out-Going Message Control"
fail, wait, find, press, run = d.fail, d.wait, d.find, d.press, d.run
all_of = d.atspikit.all_of


def write_wav(path, parts):
    """parts: [(seconds, hz or 0)] at 8000 Hz mono 16-bit, tones at half scale."""
    frames = []
    n = 0
    for seconds, hz in parts:
        for _ in range(int(seconds * 8000)):
            v = 16000 * math.sin(2 * math.pi * hz * n / 8000) if hz else 0
            frames.append(struct.pack("<h", int(v)))
            n += 1
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(frames))


def samples(path):
    with wave.open(path) as w:
        data = w.readframes(w.getnframes())
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
    if width != 2:
        fail(f"{path}: {width * 8}-bit samples")
    values = struct.unpack("<%dh" % (len(data) // 2), data)
    return list(values[::channels]), rate


def power(values, rate, hz):
    """Goertzel power of `hz`, relative to the signal's energy (0..1)."""
    if not values:
        return 0.0
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for v in values:
        s1, s2 = v + k * s1 - s2, s1
    p = s1 * s1 + s2 * s2 - k * s1 * s2
    e = sum(v * v for v in values) or 1
    return 2 * p / (e * len(values))


def key(window, keys):
    run("xdotool", "windowactivate", "--sync", str(window))
    run("xdotool", "key", "--clearmodifiers", *keys)


def type_text(window, text):
    run("xdotool", "windowactivate", "--sync", str(window))
    run("xdotool", "type", "--delay", "30", text)


def dialog_window(title):
    return wait(lambda: d.windows("^" + title + "$"), 10, title + "'s X window")[0]


def open_greetings(att, win):
    press(find(win, "OGM Control", "push button"))
    dlg = wait(lambda: find(d.application(att.proc.pid), DIALOG), 10, "the greeting dialog")
    return dlg, dialog_window(DIALOG)


def choose_by_letter(combo, window, letter):
    """Opens a combo box with a click and picks its entry by its first letter."""
    run("xdotool", "windowactivate", "--sync", str(window))
    x, y, w, h = d.extents(combo)
    d.click(x + w // 2, y + h // 2, 1)
    time.sleep(0.5)
    run("xdotool", "key", "--clearmodifiers", letter)
    time.sleep(0.2)
    run("xdotool", "key", "--clearmodifiers", "Return")


def ini(att):
    with open(os.path.join(att.cfg, "kepora", "orukepora.ini")) as f:
        return f.read()


def record_welcome(att, win, name, seconds, while_recording=None):
    """New `name`, Record for `seconds`, Stop. Leaves the dialog open."""
    dlg, dlgx = open_greetings(att, win)
    press(find(dlg, "New", "push button"))
    ask = wait(lambda: find(d.application(att.proc.pid), "Name Out Going Message"), 10,
               "the name dialog")
    askx = dialog_window("Name Out Going Message")
    type_text(askx, name)  # replaces the selected "Untitled"
    press(find(ask, "OK", "push button"))
    wait(lambda: not d.windows("^Name Out Going Message$"), 10, "the name dialog to close")
    messages = find(dlg, "Out Going Messages", "list")
    wait(lambda: any(messages.getChildAtIndex(i).name == name for i in range(messages.childCount)),
         5, name + " in the greeting list")
    press(find(dlg, "Record", "push button"))
    if while_recording:
        while_recording()
    time.sleep(seconds)
    d.shot(f"greetings_recording_{name}", dlgx)
    press(find(dlg, "Stop", "push button"))
    return dlg, dlgx


def main():
    root = tempfile.mkdtemp(prefix="kepora-greetings-e2e-")
    att = d.attendant(root)
    feed = os.path.join(root, "feed.wav")
    write_wav(feed, [(0.6, 0), (1.5, 1000), (8, 0)])
    att.env.update(KEPORA_WAVE="file", KEPORA_WAVE_IN=feed,
                   KEPORA_WAVE_OUT=os.path.join(root, "speaker.wav"))
    caller = None
    server = None
    try:
        _, win = att.start_window()

        # New -> Record -> Stop: the greeting holds the tone with the 0.1 s
        # before it and ends 0.1 s after it.
        dlg, dlgx = record_welcome(att, win, "Welcome", 4)
        path = os.path.join(att.prog, "ogmWelcome.wav")
        values, rate = wait(lambda: os.path.exists(path) and samples(path), 5, "ogmWelcome.wav")
        seconds = len(values) / rate
        if not 1.6 <= seconds <= 1.85 or rate != 8000:
            fail(f"the recorded greeting is {seconds:.2f} s at {rate} Hz, want about 1.7 s")
        if max(abs(v) for v in values[:700]) != 0 or power(values[800:12800], rate, 1000) < 0.8:
            fail("the recorded greeting does not hold the pre-roll and the tone")

        # Key 5: a message for mailbox 5 (the entry found by its first letter).
        # A combo box reads as its current entry: the rows, '1' at the top.
        combos = sorted(all_of(dlg, "combo box"), key=lambda c: d.extents(c)[1])
        if len(combos) != 10:
            fail(f"{len(combos)} key combo boxes")
        press5 = combos[4]
        choose_by_letter(press5, dlgx, "m")
        menu_path = os.path.join(att.prog, "ogmWelcome.ini")

        def menu():
            return open(menu_path).read() if os.path.exists(menu_path) else ""

        wait(lambda: "[key5]" in menu() and "type=message" in menu(), 5,
             "key 5 to be the mailbox entry")
        d.shot("greetings_dialog", dlgx)
        press(find(dlg, "OK", "push button"))
        wait(lambda: not d.windows("^" + DIALOG + "$"), 10, "the dialog to close")

        # The main window lists it; the owner chooses it.
        ogm = find(win, "Short", "combo box")  # reads as its current entry
        choose_by_letter(ogm, d.frame_window(), "w")
        wait(lambda: "ogm=Welcome" in ini(att), 5, "ogm=Welcome to be stored")
        d.shot("greetings_main_window", d.frame_window())

        # A caller hears it, presses 5, leaves a message in mailbox 5.
        caller = d.baresip(os.path.join(root, "caller"), record=True)
        # 5 is pressed while the greeting's tone is playing: the key takes effect.
        caller.call(f"sip:kepora@127.0.0.1:{att.port}", 6.2, keys=[(1.2, "5")])
        heard = [f for f in os.listdir(os.path.join(root, "caller", "rec")) if f.endswith("-dec.wav")]
        if not heard:
            fail("baresip recorded nothing of the call")
        values, rate = samples(os.path.join(root, "caller", "rec", heard[0]))
        best = max(power(values[i:i + 4000], rate, 1000) for i in range(0, max(1, len(values) - 4000), 800))
        if best < 0.5:
            fail(f"the caller did not hear the greeting's 1000 Hz tone (best {best:.2f})")
        icms = find(d.application(att.proc.pid), "In-Coming Messages", "list")
        wait(lambda: any("#5 " in icms.getChildAtIndex(i).name for i in range(icms.childCount)), 20,
             "a \"#5 \" entry in the message list")
        d.shot("greetings_message5", d.frame_window())
        caller.stop()
        caller = None
        att.stop()

        # The sound card: PulseAudio of our own with a null sink; a tone
        # played into it is recorded as a greeting.
        if shutil.which("pulseaudio") is None:
            fail("pulseaudio is not installed")
        pulse = os.path.join(root, "pulse")
        os.mkdir(pulse, 0o700)
        penv = dict(os.environ, HOME=pulse, XDG_RUNTIME_DIR=pulse, XDG_CONFIG_HOME=pulse + "/config")
        penv.pop("PULSE_SERVER", None)
        server = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
             "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=kepora",
             "--log-target=stderr"], env=penv, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(root, "pulse.log"), "w"))
        wait(lambda: subprocess.run(["pactl", "info"], env=penv, capture_output=True).returncode == 0,
             10, "pulseaudio")
        socket_path = os.path.join(pulse, "pulse", "native")
        for k in ("KEPORA_WAVE_IN", "KEPORA_WAVE_OUT"):
            att.env.pop(k, None)
        att.env.update(KEPORA_WAVE="soundcard", PULSE_SERVER="unix:" + socket_path)
        tone = os.path.join(root, "tone.wav")
        write_wav(tone, [(1.0, 1000)])
        _, win = att.start_window()

        def play_tone():
            time.sleep(1)
            subprocess.run(["paplay", "-d", "kepora", tone], env=penv, check=True)

        dlg, dlgx = record_welcome(att, win, "Card", 2, play_tone)
        press(find(dlg, "OK", "push button"))
        wait(lambda: not d.windows("^" + DIALOG + "$"), 10, "the dialog to close")
        values, rate = samples(os.path.join(att.prog, "ogmCard.wav"))
        seconds = len(values) / rate
        if not 0.9 <= seconds <= 1.6 or power(values, rate, 1000) < 0.5:
            fail(f"the sound card recording: {seconds:.2f} s, 1000 Hz share "
                 f"{power(values, rate, 1000):.2f}")
        att.stop()
        print("greetings e2e: passed; screenshots in " + d.SHOTS)
    finally:
        if caller:
            caller.stop()
        att.stop()
        if server:
            server.terminate()
            server.wait(10)
    shutil.rmtree(root, ignore_errors=True)  # kept when the test fails


if __name__ == "__main__":
    main()
