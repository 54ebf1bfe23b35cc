#!/usr/bin/python3
"""Listening in and picking up from the main window, end to end: a baresip
caller leaves a message, the call shows over the message list, Listen plays
the caller, Pick up files the message as taken and connects the caller with
the computer's microphone, Hang up ends the call at the caller.

Run inside desktop_session.sh, like test_desktop.py (whose helpers it uses).
The sound card is the file backend: the speaker writes a WAV file and the
microphone reads a 1300 Hz tone from one. Screenshots go to
BUILD/screenshots/desktop_screen_*.png.

Usage: test_screen.py BUILD_DIR SOURCE_DIR
"""
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop as d  # noqa: E402
import test_messages as m  # noqa: E402


def main():
    root = tempfile.mkdtemp(prefix="kepora-desktop-screen-")
    att = d.attendant(root)
    speaker = os.path.join(root, "speaker.wav")
    mic = os.path.join(root, "mic.wav")
    d.write_tone(mic, 1300, 60)
    att.env.update(KEPORA_WAVE="file", KEPORA_WAVE_OUT=speaker, KEPORA_WAVE_IN=mic)
    caller = None
    try:
        app, win = att.start_window()
        caller = d.baresip(os.path.join(root, "caller"), record=True)
        caller.command("dial", f"sip:kepora@127.0.0.1:{att.port}")
        caller.wait_event("CALL_ESTABLISHED", 20)

        # The call shows over the message list once its message records.
        listen = d.wait(lambda: d.find(d.application(att.proc.pid), "Listen (line 0)", "push button"), 20,
                        "Listen for the call being recorded")
        row = d.find(d.application(att.proc.pid), "Calls being recorded")
        labels = [row.getChildAtIndex(0).getChildAtIndex(i).name
                  for i in range(row.getChildAtIndex(0).childCount)] if row and row.childCount else []
        if not any(t.startswith("Line 0: ") and t.endswith(", recording") for t in labels):
            d.fail(f"the call's row says {labels}")
        frame = d.wait(d.frame_window, 10, "the frame's X window")
        d.shot("screen_recording", frame)

        d.press(listen)
        stop = d.wait(lambda: d.find(d.application(att.proc.pid), "Stop listening (line 0)", "push button"), 10,
                      "Stop listening")
        time.sleep(3)
        d.shot("screen_listening", frame)
        _, heard = m.frames(speaker)
        if len(heard) < 8000 or m.power(heard, 440) < 20 * max(m.power(heard, 600), 1.0):
            d.fail(f"listening: {len(heard)} frames, not the caller's tone")
        del stop

        d.press(d.find(d.application(att.proc.pid), "Pick up (line 0)", "push button"))
        hangup = d.wait(lambda: d.find(d.application(att.proc.pid), "Hang up (line 0)", "push button"), 10,
                        "Hang up for the taken call")
        records = d.wait(lambda: att.files(r"icm[0-9a-z]+\.txt"), 10, "the taken message's record")
        with open(os.path.join(att.prog, records[0]), "rb") as f:
            text = f.read().split(b"\0")[0].decode()
        if "TAKEN" not in text:
            d.fail("the record of the taken call: " + text)
        time.sleep(4)
        d.shot("screen_taken", frame)
        _, heard = m.frames(speaker)
        if len(heard) < 3 * 8000 or m.power(heard, 440) < 20 * max(m.power(heard, 1300), 1.0):
            d.fail(f"talking: {len(heard)} frames at the speaker, not the caller's tone")
        d.press(hangup)
        caller.wait_event("CALL_CLOSED", 10)
        d.wait(lambda: d.find(d.application(att.proc.pid), "Hang up (line 0)", "push button") is None, 10,
               "the row to go")

        # The caller heard the microphone after the pick-up.
        caller.stop()
        caller = None
        recdir = os.path.join(root, "caller", "rec")
        dumps = sorted(f for f in os.listdir(recdir) if f.endswith("-dec.wav")) if os.path.isdir(recdir) else []
        if not dumps:
            d.fail("the caller recorded nothing")
        _, said = m.frames(os.path.join(recdir, dumps[-1]))
        tail = said[-3 * 8000:-8000]
        if m.power(tail, 1300) < 20 * max(m.power(tail, 600), m.power(tail, 1000), 1.0):
            d.fail("the caller did not hear the microphone at the end of the call")
        if att.files(r"icm[0-9a-z]+\.txt") != records:
            d.fail("a second message for the taken call: " + " ".join(att.files(r"icm.*")))

        att.proc.send_signal(signal.SIGTERM)
        if att.ended() != 0:
            d.fail("SIGTERM did not end it cleanly")
        print("desktop screen e2e: passed; screenshots in " + d.SHOTS)
    finally:
        if caller:
            caller.stop()
        att.stop()
        # The installed program is large: leave nothing behind in /tmp.
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
