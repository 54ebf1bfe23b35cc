#!/usr/bin/python3
"""Picking up from the desktop notification while a message records, end to
end: a baresip caller on its package's default network settings calls the
machine's address (10.77.0.1, in a network namespace of the test's own) and
speaks a 440 Hz tone; a notification service of the test's own shows
"Recording a message" with Listen and Pick up; the tray's tip and icon tell
of the call. The notification's Listen plays the caller on the speaker; its
Pick up brings the hidden window back without the keyboard focus, files the
message as taken ("TAKEN") and connects the caller with the computer: the
caller's tone reaches the speaker file, the microphone file's 1300 Hz tone
reaches the caller. The new-message notification takes the call's place
(the same id); Hang up in the window ends the call.

Run inside netns_session.sh (desktop_session.sh in a network namespace of
its own). Screenshots go to
BUILD/screenshots/desktop_screen_notify_*.png.

Usage: test_screen_notify.py BUILD_DIR SOURCE_DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop as d  # noqa: E402
import test_messages as m  # noqa: E402
import test_status as s  # noqa: E402

HOST = "10.77.0.1"


def shot(name, window=None):
    time.sleep(0.4)  # drawn
    d.shot("screen_notify_" + name, window)


def invoke(nid, key):
    d.run("dbus-send", "--session", "--type=signal", "/org/freedesktop/Notifications",
          "org.freedesktop.Notifications.ActionInvoked", f"uint32:{nid}", f"string:{key}")


def on_desktop(record):
    """The notifications the service holds now: id -> the last Notify."""
    held = {}
    for n in s.notices(record):
        if n["call"] == "Notify":
            held[n["id"]] = n
        else:
            held.pop(n["id"], None)
    return held


def heard_tone(path, hz, other, seconds):
    """The last `seconds` of the WAV at path hold the tone hz well above `other`."""
    _, got = m.frames(path)
    tail = got[-int(seconds * 8000):]
    return len(tail) >= seconds * 8000 * 0.9 and m.power(tail, hz) > 20 * max(m.power(tail, other), 1.0)


def main():
    if not os.environ.get("KEPORA_TEST_NETNS"):
        d.fail("run inside tests/support/in_netns.sh")
    root = tempfile.mkdtemp(prefix="kepora-desktop-screen-notify-")
    record = os.path.join(root, "notices.jsonl")
    server = s.helper(os.path.join(s.SUPPORT, "notifyserver.py"), record)
    if server.first != "READY":
        d.fail("the notification service did not start: " + server.first)
    att = d.attendant(root)
    # The line on the machine's address, as its owner would set it up.
    with open(att.telini, "w") as f:
        f.write(f"[device0]\nbind={HOST}:{att.port}\nringseconds=1\n")
    speaker = os.path.join(root, "speaker.wav")
    mic = os.path.join(root, "mic.wav")
    d.write_tone(mic, 1300, 90)
    att.env.update(KEPORA_WAVE="file", KEPORA_WAVE_OUT=speaker, KEPORA_WAVE_IN=mic)
    caller = typing = None
    try:
        app, win = att.start_window()
        caller = d.baresip(os.path.join(root, "caller"), record=True, host=HOST)
        caller.command("dial", f"sip:kepora@{HOST}:{att.port}")
        caller.wait_event("CALL_ESTABLISHED", 20)

        calling = d.wait(lambda: [n for n in s.notices(record) if n["call"] == "Notify"], 20,
                         "a notification of the call:\n" + att.log())
        n = calling[0]
        if n["summary"] != "Recording a message" or len(calling) != 1:
            d.fail("the call's notifications: " + repr(calling))
        if not n["body"].startswith("From: ") or "\nLine 0: recording" not in n["body"]:
            d.fail("the call's notification says " + repr(n["body"]))
        if n["actions"][:4] != ["listen", "Listen", "pickup", "Pick up"]:
            d.fail("the call's notification offers " + repr(n["actions"]))
        frame = d.wait(d.frame_window, 10, "the frame's X window")
        tip = s.tray_tip(att)
        if "\nRecording a message from " not in tip or " on line 0" not in tip:
            d.fail("the tray's tip during the call: " + repr(tip))
        shot("recording")  # the whole screen: the window's row and the tray's call mark
        shot("recording_window", frame)

        # Listen from the notification: the caller on the speaker; the
        # notification now offers Stop listening.
        invoke(n["id"], "listen")
        d.wait(lambda: any(x["call"] == "Notify" and x["replaces"] == n["id"] and
                           x["actions"][1:2] == ["Stop listening"] for x in s.notices(record)), 10,
               "the notification to offer Stop listening")
        time.sleep(3)
        if not heard_tone(speaker, 440, 1300, 2):
            d.fail("Listen from the notification did not play the caller's tone")

        # Hidden, with another application in front: Pick up shows the window
        # without taking the keyboard focus.
        d.press(d.find(win, "Close", "push button"))
        question = d.wait(lambda: d.find(d.application(att.proc.pid), "Confirm Close"), 10, "Confirm Close")
        d.press(d.wait(lambda: d.find(question, "Yes", "push button"), 5, "Yes"))
        d.wait(lambda: d.frame_window() is None, 10, "the window to hide")
        typing = subprocess.Popen(["xmessage", "-name", "typing", "-title", "Owner's editor",
                                   "The owner types here"])
        other = d.wait(lambda: d.windows("^Owner's editor$"), 10, "the other application's window")[0]
        d.run("xdotool", "windowactivate", "--sync", str(other))
        d.wait(lambda: s.active_window() == other, 5, "the other application to have the focus")

        invoke(n["id"], "pickup")
        records = d.wait(lambda: att.files(r"icm[0-9a-z]+\.txt"), 10, "the taken message's record")
        with open(os.path.join(att.prog, records[0]), "rb") as f:
            text = f.read().split(b"\0")[0].decode()
        if "TAKEN" not in text:
            d.fail("the record of the call taken from the notification: " + text)
        frame = d.wait(d.frame_window, 10, "the window to come back for the taken call")
        hangup = d.wait(lambda: d.find(d.application(att.proc.pid), "Hang up (line 0)", "push button"), 10,
                        "Hang up for the taken call")
        time.sleep(1.0)
        if s.active_window() != other:
            d.fail(f"the window took the keyboard focus: {s.active_window():#x}, not {other:#x}")
        typing.terminate()
        typing.wait(5)
        typing = None

        filed = d.wait(lambda: [x for x in s.notices(record) if x["call"] == "Notify" and
                                x["summary"] == "New message"], 10, "the new-message notification")
        if filed[0]["replaces"] != n["id"]:
            d.fail("the new-message notification does not take the call's place: " + repr(filed[0]))
        time.sleep(4)
        if not heard_tone(speaker, 440, 1300, 3):
            d.fail("talking: the caller's tone did not reach the speaker")
        tip = s.tray_tip(att)
        if "\nTalking with " not in tip:
            d.fail("the tray's tip while talking: " + repr(tip))
        shot("taken")
        shot("taken_window", frame)

        d.press(hangup)
        caller.wait_event("CALL_CLOSED", 10)
        d.wait(lambda: d.find(d.application(att.proc.pid), "Hang up (line 0)", "push button") is None, 10,
               "the row to go")
        time.sleep(1.0)
        held = on_desktop(record)
        if list(held) != [n["id"]] or held[n["id"]]["summary"] != "New message":
            d.fail("on the desktop after the call: " + repr(held))
        if att.files(r"icm[0-9a-z]+\.txt") != records:
            d.fail("a second message for the taken call: " + " ".join(att.files(r"icm.*")))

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
            d.fail("the caller did not hear the microphone after the pick-up")

        att.proc.send_signal(signal.SIGTERM)
        if att.ended() != 0:
            d.fail("SIGTERM did not end it cleanly")
        print("desktop screen notify e2e: passed; screenshots in " + d.SHOTS)
    finally:
        if typing:
            typing.terminate()
        if caller:
            caller.stop()
        att.stop()
        server.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
