#!/usr/bin/python3
"""The settings sheet end to end, as the owner sets the attendant up.

Run inside desktop_session.sh, like test_desktop.py (whose helpers it uses).
Two cases, chosen by the third argument:

  mail   the owner turns on e-mail for the general mailbox, is refused while
         no mail server is set, sets the server ("Mail Server..." on the
         mailbox page) to a capturing SMTP server on loopback, sends a test
         mail, turns e-mail on with the recording attached and OKs the sheet;
         a message a baresip caller then leaves arrives at the server with
         its recording.
  line   the owner adds a SIP line in the devices page (Add, the provider's
         Setup, the "SIP Line" dialog, Add Device); the new line is listed
         and, without a restart, answers a baresip call on its port.

Screenshots of each window go to BUILD/screenshots/desktop_settings_*.png.

Usage: test_settings.py BUILD_DIR SOURCE_DIR mail|line
"""
import io
import os
import re
import shutil
import stat
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop as d  # noqa: E402
import test_greetings as g  # noqa: E402
import test_messages as m  # noqa: E402

import pyatspi  # noqa: E402

SUBJECT = "Kepora Incoming Message Received"


# ---- driving the dialogs ----------------------------------------------------

def top(att, title):
    """A top-level window of the program by its title, on the accessibility bus."""
    return d.wait(lambda: d.find(d.application(att.proc.pid), title), 10, "the window " + repr(title))


def xwindow(title):
    """The X window whose title begins with this (Qt appends the program's name)."""
    return d.wait(lambda: d.windows("^" + re.escape(title)), 10, "the X window of " + repr(title))[0]


def shot(name, title):
    time.sleep(0.4)  # drawn
    d.shot("settings_" + name, xwindow(title))


def control(window, name, role):
    return d.wait(lambda: d.find(window, name, role), 5, f"the {role} {name!r}")


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def toggle(node):
    node.queryAction().doAction(0)


def click_on(node):
    """A mouse click in the middle of a control. (A box that the click opens
    runs inside an accessibility action's call, which then gets no reply
    until the box is closed: such controls are clicked.)"""
    x, y, w, h = d.extents(node)
    d.click(x + w // 2, y + h // 2, 1)


def set_text(node, text):
    node.queryEditableText().setTextContents(text)
    d.wait(lambda: node.queryText().getText(0, -1) == text, 5, f"{node.name!r} to read {text!r}")


def combo_after(window, field_name):
    """Choose the last entry of the combo box that follows this text field in
    the tab order (a combo box reads as its current entry, so it is reached
    from its neighbour): focus the field, Tab, End."""
    d.run("xdotool", "windowactivate", "--sync", str(xwindow(window.name)))
    control(window, field_name, "text").queryAction().doAction(0)  # SetFocus
    time.sleep(0.3)
    d.run("xdotool", "key", "--clearmodifiers", "Tab", "End")


def gone(title):
    d.wait(lambda: not d.windows("^" + re.escape(title)), 10, repr(title) + " to close")


def open_sheet(att, win):
    d.press(control(win, "Settings", "push button"))
    return top(att, "Kepora Settings")


def ini_lines(att, name):
    with open(os.path.join(att.cfg, "kepora", name)) as f:
        return f.read().splitlines()


def section(lines, name):
    out, inside = [], False
    for line in lines:
        if line.startswith("["):
            inside = line == "[" + name + "]"
        elif inside:
            out.append(line)
    return out


# ---- the recording as mailed --------------------------------------------------

def check_wav(data, recording, stated):
    """The attachment is the message's recording: a PCM WAV, 8 kHz 16-bit mono,
    as long as its record says (stated, in seconds) and the caller spoke after
    the greeting, holding the caller's tone."""
    if data != recording:
        d.fail(f"the attachment ({len(data)} bytes) is not the recording ({len(recording)} bytes)")
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        d.fail("the attachment is not a WAV file: " + repr(data[:12]))
    with wave.open(io.BytesIO(data), "rb") as w:
        fmt = (w.getcomptype(), w.getnchannels(), w.getsampwidth(), w.getframerate())
        if fmt != ("NONE", 1, 2, 8000):
            d.fail(f"the attachment's format is {fmt}, not 8 kHz 16-bit mono PCM")
        frames = w.getnframes()
        raw = w.readframes(frames)
    # The chunks: RIFF's size covers the file, the data chunk's its end.
    if int.from_bytes(data[4:8], "little") != len(data) - 8:
        d.fail(f"RIFF size {int.from_bytes(data[4:8], 'little')} in a {len(data)}-byte file")
    at = data.find(b"data", 12)
    if at < 0 or int.from_bytes(data[at + 4:at + 8], "little") != len(data) - at - 8 or len(raw) != 2 * frames:
        d.fail(f"the WAV header says {frames} frames, the file holds {len(data) - at - 8} data bytes")
    seconds = frames / 8000
    if abs(seconds - stated) >= 1.5:
        d.fail(f"the recording lasts {seconds:.2f} s, its record says {stated} s")
    # The caller spoke for 8 s; the 1 s greeting and the tone before recording
    # come off that.
    if not 4.0 <= seconds <= 8.0:
        d.fail(f"the recording lasts {seconds:.2f} s for a caller who spoke ~6 s after the greeting")
    samples = [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, len(raw), 2)]
    tone, greeting = m.power(samples, 440), m.power(samples, 600)
    if tone < 20 * max(greeting, m.power(samples, 1000), 1.0):
        d.fail(f"the recording is not the caller's 440 Hz tone ({tone:.0f} against {greeting:.0f})")
    return seconds


def mail_case(root, att, app, win):
    server = m.smtpserver(root)
    caller = None
    mailini = os.path.join(att.cfg, "kepora", "mail.ini")
    try:
        sheet = open_sheet(att, win)
        shot("devices", "Kepora Settings")
        d.press(control(sheet, "Voice Mailboxes", "page tab"))
        send = control(sheet, "Enable Email Notification", "check box")
        address = control(sheet, "Email address", "text")
        attach = control(sheet, "Attach audio to notification", "check box")
        d.wait(lambda: d.extents(send)[2] > 0, 5, "the mailbox page to show")
        shot("mailboxes", "Kepora Settings")

        # No mail server yet: turning e-mail on is refused.
        click_on(send)
        refusal = top(att, "Mail Not Available")
        shot("mail_refused", "Mail Not Available")
        d.press(control(refusal, "OK", "push button"))
        gone("Mail Not Available")
        if checked(send) or d.enabled(address):
            d.fail("e-mail stayed on after the refusal")

        # The mail server: the capturing server on loopback, in clear, no login.
        d.press(control(sheet, "Mail Server...", "push button"))
        dialog = top(att, "Mail Server Settings")
        set_text(control(dialog, "SMTP server:", "text"), "127.0.0.1")
        combo_after(dialog, "SMTP server:")
        d.wait(lambda: d.find(dialog, "none", "combo box"), 5, "security none")
        set_text(control(dialog, "Port:", "text"), str(server.port))
        set_text(control(dialog, "Sender address:", "text"), "kepora@example.org")
        set_text(control(dialog, "Test mail to", "text"), "owner@example.org")
        d.press(control(dialog, "Send test mail", "push button"))
        accepted = "The server accepted the test mail to owner@example.org."
        d.wait(lambda: d.find(dialog, accepted, "label"), 30, "the test mail's outcome")
        shot("mail_server", "Mail Server Settings")
        test_mail = d.wait(server.mails, 10, "the test mail at the server")
        if server.read(test_mail[0], "rcpt_tos").strip() != "owner@example.org":
            d.fail("the test mail went to " + server.read(test_mail[0], "rcpt_tos"))
        if os.path.exists(mailini):
            d.fail("the test mail saved the settings before OK")
        d.press(control(dialog, "OK", "push button"))
        gone("Mail Server Settings")
        mode = stat.S_IMODE(os.stat(mailini).st_mode)
        if mode != 0o600:
            d.fail(f"mail.ini is {mode:o}, not 600")
        smtp = section(ini_lines(att, "mail.ini"), "smtp")
        for want in ("server=127.0.0.1", f"port={server.port}", "security=none", "from=kepora@example.org"):
            if want not in smtp:
                d.fail(f"mail.ini lacks {want}: {smtp}")
        if any(line.startswith("password=") and line != "password=" for line in smtp):
            d.fail("a password was stored: " + repr(smtp))

        # Now e-mail can be turned on: to the owner, the recording attached.
        toggle(send)
        d.wait(lambda: checked(send) and d.enabled(address), 5, "e-mail on")
        if d.windows("^Mail Not Available"):
            d.fail("refused with a mail server set")
        set_text(address, "owner@example.org")
        if not checked(attach):
            toggle(attach)
        d.wait(lambda: checked(attach), 5, "the recording to be attached")
        shot("mailboxes_mail_on", "Kepora Settings")
        d.press(control(sheet, "OK", "push button"))
        gone("Kepora Settings")
        general = section(ini_lines(att, "orukepora.ini"), "MailBox")
        for want in ("emailsend=on", "email=owner@example.org", "emailattach=on", "emaildelete=off"):
            if want not in general:
                d.fail(f"[MailBox] lacks {want}: {general}")

        # A caller leaves a message: it is mailed with its recording.
        caller = d.baresip(os.path.join(root, "caller"))
        caller.call(f"sip:kepora@127.0.0.1:{att.port}", 8)
        records = d.wait(lambda: att.files(r"icm[0-9a-z]+\.txt"), 20, "the message's record")
        notices = d.wait(lambda: [x for x in server.mails() if server.read(x, "subject") == SUBJECT], 30,
                         "the message's mail at the server")
        if len(notices) != 1:
            d.fail(f"{len(notices)} mails for one message")
        mail = notices[0]
        if server.read(mail, "rcpt_tos").strip() != "owner@example.org":
            d.fail("mailed to " + server.read(mail, "rcpt_tos"))
        if server.read(mail, "mail_from").strip() != "kepora@example.org":
            d.fail("mailed from " + server.read(mail, "mail_from"))
        with open(os.path.join(att.prog, records[0]), "rb") as f:
            text = f.read().split(b"\0")[0].decode()
        if "Details: " + text + "\n" not in server.read(mail, "body"):
            d.fail("the body lacks the record text: " + server.read(mail, "body"))
        length = re.search(r" (\d+):(\d\d)$", text)
        if not length:
            d.fail("the record gives no length: " + repr(text))
        if server.read(mail, "attach_type").split(";")[0].strip() != "audio/wav":
            d.fail("the attachment's type is " + server.read(mail, "attach_type"))
        with open(os.path.join(att.prog, records[0][:-4] + ".wav"), "rb") as f:
            seconds = check_wav(server.read(mail, "attach_data", binary=True), f.read(),
                                60 * int(length[1]) + int(length[2]))
        d.shot("settings_after_mail", d.wait(d.frame_window, 10, "the frame's X window"))
        print(f"settings e2e (mail): passed, a {seconds:.2f} s recording mailed; screenshots in {d.SHOTS}")
    finally:
        if caller:
            caller.stop()
        server.stop()


def line_case(root, att, app, win):
    port = d.free_port()
    telini = os.path.join(att.cfg, "kepora", "telephony.ini")
    caller = None
    try:
        sheet = open_sheet(att, win)
        lines = control(sheet, "Line Devices (Voice Modems)", "list")
        d.wait(lambda: lines.childCount == 1, 5, "the first line in the devices list")
        first = lines.getChildAtIndex(0).name

        # Add -> the provider's Setup -> the SIP line dialog.
        d.press(control(sheet, "Add", "push button"))
        add = top(att, "Add Telephony Line Device")
        shot("addline", "Add Telephony Line Device")
        d.press(control(add, "Setup", "push button"))
        dialog = top(att, "SIP Line")
        set_text(control(dialog, "Name:", "text"), "Second line")
        set_text(control(dialog, "Bind address:port:", "text"), f"127.0.0.1:{port}")
        shot("sipline", "SIP Line")
        d.press(control(dialog, "OK", "push button"))
        gone("SIP Line")
        mode = stat.S_IMODE(os.stat(telini).st_mode)
        if mode != 0o600:
            d.fail(f"telephony.ini is {mode:o}, not 600")
        written = ini_lines(att, "telephony.ini")
        if f"bind=127.0.0.1:{att.port}" not in section(written, "device0"):
            d.fail("the first line's section changed: " + repr(section(written, "device0")))
        for want in ("name=Second line", f"bind=127.0.0.1:{port}"):
            if want not in section(written, "device1"):
                d.fail(f"[device1] lacks {want}: {section(written, 'device1')}")

        # The new line is a device at once: offered, and chosen, in the dialog.
        d.wait(lambda: d.find(add, "Second line", "combo box"), 10, "the new line chosen in the device box")
        shot("addline_new", "Add Telephony Line Device")
        d.press(control(add, "Add Device", "push button"))
        gone("Add Telephony Line Device")
        d.wait(lambda: lines.childCount == 2, 5, "two lines in the devices list")
        names = [lines.getChildAtIndex(i).name for i in range(2)]
        if names != [first, "Second line"]:
            d.fail(f"the devices list shows {names}")
        shot("devices_added", "Kepora Settings")
        d.press(control(sheet, "OK", "push button"))
        gone("Kepora Settings")
        settings = section(ini_lines(att, "orukepora.ini"), "settings")
        if not {"numlines=2", "line0=0", "line1=1"} <= set(settings):
            d.fail("the line list is not lines 0 and 1: " + repr(settings))

        # Without a restart, the new line answers on its port: the caller
        # hears the greeting (600 Hz) and leaves a message.
        caller = d.baresip(os.path.join(root, "caller"), record=True)
        caller.call(f"sip:kepora1@127.0.0.1:{port}", 7)
        heard = [f for f in os.listdir(os.path.join(root, "caller", "rec")) if f.endswith("-dec.wav")]
        if not heard:
            d.fail("baresip recorded nothing of the call")
        values, rate = g.samples(os.path.join(root, "caller", "rec", heard[0]))
        best = max(g.power(values[i:i + 4000], rate, 600) for i in range(0, max(1, len(values) - 4000), 800))
        if best < 0.5:
            d.fail(f"the caller did not hear the greeting's 600 Hz tone (best {best:.2f})")
        d.wait(lambda: att.files(r"icm[0-9a-z]+\.txt") and att.files(r"icm[0-9a-z]+\.wav"), 20,
               "the message files")
        if "line: line 1: answering a call" not in att.log() or att.log().count("main: ready in") != 1:
            d.fail("the call was not answered on the new line of the running program:\n" + att.log())
        messages = d.find(d.application(att.proc.pid), "In-Coming Messages", "list")
        d.wait(lambda: messages.childCount == 1, 10, "the message in the list")
        d.shot("settings_line_message", d.wait(d.frame_window, 10, "the frame's X window"))
        print(f"settings e2e (line): passed, the line on port {port} answered; screenshots in {d.SHOTS}")
    finally:
        if caller:
            caller.stop()


def main():
    case = sys.argv[3] if len(sys.argv) > 3 else ""
    cases = {"mail": mail_case, "line": line_case}
    if case not in cases:
        d.fail("usage: test_settings.py BUILD_DIR SOURCE_DIR " + "|".join(cases))
    root = tempfile.mkdtemp(prefix=f"kepora-desktop-settings-{case}-")
    att = d.attendant(root)
    try:
        app, win = att.start_window()
        cases[case](root, att, app, win)
        att.proc.send_signal(d.signal.SIGTERM)
        if att.ended() != 0:
            d.fail("SIGTERM did not end it cleanly")
    finally:
        att.stop()
    shutil.rmtree(root)  # kept when the test fails


if __name__ == "__main__":
    main()
