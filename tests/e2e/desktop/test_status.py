#!/usr/bin/python3
"""What the owner tells from the window and the tray alone, end to end.

Run inside desktop_session.sh (test_desktop.py's helpers drive the program
through AT-SPI and xdotool). Cases:
  line    a registrar of the test's own refuses the line's password: the
          status area, the tray's tip, --status and one notification say
          so within 2 s; the right password entered in the line's dialog
          clears them
  notify  a notification service of the test's own: a baresip caller leaves
          a message, one notification with the caller and the length comes,
          its Play action plays the message into the file sound backend
  tray    the tray icon's menu (heard on the accessibility bus while open)
          switches the answer mode; Quit asks as Close does
  notray  (KEPORA_NO_TRAY=1) no tray host, no notification service, a line
          that cannot listen: the window says so, Yes in Confirm Close
          minimises and says so, a tray host started later docks the icon
  sni     (KEPORA_NO_TRAY=1) a StatusNotifierItem host of the test's own:
          the item's tip and icon follow the mode, its menu switches it
Screenshots go to BUILD/screenshots/desktop_status_*.png.

Usage: test_status.py BUILD_DIR SOURCE_DIR CASE
"""
import json
import os
import shutil
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop as d  # noqa: E402

BUILD, SOURCE = d.BUILD, d.SOURCE
SUPPORT = os.path.join(SOURCE, "tests", "support")


def shot(name, window=None):
    time.sleep(0.4)  # drawn
    d.shot("status_" + name, window)


class helper:
    """A helper process of tests/support printing its lines; self.lines
    collects them (a thread reads them)."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3"] + list(args), stdout=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, text=True)
        self.lines = []
        self.first = self.proc.stdout.readline().strip()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def status_label(att):
    return d.wait(lambda: d.find(d.application(att.proc.pid), "Status", "label"), 10, "the status text")


def status_report(att):
    r = subprocess.run([os.path.join(att.prog, "orukepora"), "--status"], env=att.env, cwd="/",
                       capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        d.fail(f"--status exited {r.returncode}: {r.stderr}")
    return r.stdout


def tray_tip(att):
    """The tray icon's tool tip as the pointer over it shows it."""
    x, y, w, h = d.wait(d.tray_icon, 10, "the tray icon")
    tip = lambda: d.find(d.application(att.proc.pid), lambda n: n.startswith(d.TITLE + "\n"), "tool tip")
    for _ in range(3):
        d.run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2 - 80))
        time.sleep(1.0)
        # In, then a few small moves over it, as a hand does.
        for dx in (0, 1, 2, 1):
            d.run("xdotool", "mousemove", str(x + w // 2 + dx), str(y + h // 2))
            time.sleep(0.1)
        end = time.monotonic() + 5
        while time.monotonic() < end:
            node = tip()
            if node is not None:
                return node.name
            time.sleep(0.2)
    shot("no_tip")
    d.fail("the tray icon showed no tool tip")


def role_of(att, name):
    node = d.wait(lambda: d.find(d.application(att.proc.pid), name), 10, repr(name))
    return node.getRoleName()


def line_case(root, att):
    want = "Line 0 (201@127.0.0.1): registration refused: wrong user name or password (401)"
    registrar = helper(os.path.join(SUPPORT, "digestregistrar.py"), "127.0.0.1", "201", "right")
    record = os.path.join(root, "notices.jsonl")
    server = helper(os.path.join(SUPPORT, "notifyserver.py"), record)
    try:
        rport = int(registrar.first.split()[1])
        with open(att.telini, "w") as f:
            f.write(f"[device0]\nbind=127.0.0.1:{att.port}\nregistrar=127.0.0.1:{rport}\n"
                    "user=201\npassword=wrong\nringseconds=1\n")
        att.start()
        # The windows reach the bus as frames, not as fillers.
        for name in (d.TITLE, "Kepora start-up picture"):
            if role_of(att, name) != "frame":
                d.fail(f"{name!r} is a {role_of(att, name)!r} on the accessibility bus")
        status = status_label(att)
        # What a screen reader hears: the status text's description changes.
        import pyatspi
        from gi.repository import GLib
        heard = []

        def listen(event):
            try:
                if event.source.name == "Status":
                    heard.append(event.source.description)
            except Exception:
                pass

        pyatspi.Registry.registerEventListener(listen, "object:property-change:accessible-description")

        def announced():
            while GLib.MainContext.default().iteration(False):
                pass
            return any(want in h for h in heard)

        # The second 401 (to the credentials) is the refusal.
        d.wait(lambda: sum(1 for l in registrar.lines if l.startswith("401 201 ")) >= 1, 20,
               "the registrar to refuse the password")
        refused = float([l for l in registrar.lines if l.startswith("401 201 ")][0].split()[2])
        d.wait(lambda: want in status.description, 5, "the status area to show " + repr(want))
        if time.time() - refused > 2.0 + 0.5:
            d.fail(f"the status area took {time.time() - refused:.1f} s to show the refusal")
        # (it comes again at its next turn if it came before the listener)
        d.wait(announced, 15, "the refusal to be announced to screen readers (heard: %r)" % heard)
        pyatspi.Registry.deregisterEventListener(listen, "object:property-change:accessible-description")
        tip = tray_tip(att)
        if want not in tip or "Answer: Automatic" not in tip:
            d.fail("the tray tip says " + repr(tip))
        shot("line_refused_tip")
        report = status_report(att)
        if "trouble: " + want not in report or "Unauthorized" in report:
            d.fail("--status says:\n" + report)
        # One notification says it too.
        raised = d.wait(lambda: [n for n in notices(record) if n["call"] == "Notify"], 10,
                        "a notification of the refusal")
        if len(raised) != 1 or raised[0]["summary"] != "Line cannot take calls" or raised[0]["body"] != want:
            d.fail("the refusal's notifications: " + repr(raised))
        # It takes every other turn of the rotation while it lasts.
        seen = set()
        end = time.monotonic() + 16
        while time.monotonic() < end:
            seen.add(status.description)
            time.sleep(0.5)
        if want not in seen or len(seen) < 2:
            d.fail("the status area rotated through " + repr(seen))
        d.wait(lambda: d.find(d.application(att.proc.pid), "Kepora start-up picture") is None, 15,
               "the start-up picture to go")
        d.wait(lambda: want in status.description, 15, "the refusal's next turn")
        shot("line_refused", d.wait(d.frame_window, 10, "the frame's X window"))

        # The right password in the line's dialog: the text goes.
        win = d.find(d.application(att.proc.pid), d.TITLE)
        d.press(d.find(win, "Settings", "push button"))
        sheet = d.wait(lambda: d.find(d.application(att.proc.pid), "Kepora Settings"), 10, "the settings")
        lines = d.wait(lambda: d.find(sheet, "Line Devices (Voice Modems)", "list"), 5, "the lines list")
        entry = d.wait(lambda: lines.childCount and lines.getChildAtIndex(0), 5, "line 0 in the list")
        x, y, w, h = d.extents(entry)
        d.click(x + w // 2, y + h // 2, 1)
        configure = d.find(sheet, "Configure", "push button")
        x, y, w, h = d.extents(configure)
        d.click(x + w // 2, y + h // 2, 1)
        dialog = d.wait(lambda: d.find(d.application(att.proc.pid), "SIP Line"), 10, "the SIP Line dialog")
        password = d.wait(lambda: d.find(dialog, "Password:", "password text"), 5, "the password box")
        # The dialog's registration row says it in the window's and tray's words.
        d.wait(lambda: d.find(dialog, "registration refused: wrong user name or password (401)",
                              "label"), 5, "the refusal in the dialog's Registration row")
        password.queryEditableText().setTextContents("right")
        shot("line_dialog", d.windows("^SIP Line")[0])
        d.press(d.find(dialog, "OK", "push button"))
        d.wait(lambda: not d.windows("^SIP Line"), 10, "the dialog to close")
        d.wait(lambda: any(l.startswith("200 201 ") for l in registrar.lines), 20,
               "the registrar to accept the password")
        accepted = time.time()
        d.wait(lambda: "Line 0" not in status.description, 5, "the refusal to leave the status area")
        if time.time() - accepted > 2.5:
            d.fail(f"the refusal stayed {time.time() - accepted:.1f} s after the registration")
        press_ok = d.find(sheet, "OK", "push button")
        if press_ok is not None:
            d.press(press_ok)
            d.wait(lambda: not d.windows("^Kepora Settings"), 10, "the settings to close")
        if "trouble:" in status_report(att):
            d.fail("--status still reports trouble:\n" + status_report(att))
        # Recovered: the notification is taken back.
        d.wait(lambda: any(n["call"] == "CloseNotification" and n["id"] == raised[0]["id"]
                           for n in notices(record)), 10, "the refusal's notification to be withdrawn")
        tip = tray_tip(att)
        if "Line 0 (201@127.0.0.1): takes calls" not in tip:
            d.fail("the tray tip after the right password: " + repr(tip))
        shot("line_registered", d.frame_window())
    finally:
        registrar.stop()
        server.stop()


def notices(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def active_window():
    out = d.run("xprop", "-root", "_NET_ACTIVE_WINDOW")
    m = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(m.group(1), 16) if m else 0


def notify_case(root, att):
    import test_messages as tm
    record = os.path.join(root, "notices.jsonl")
    server = helper(os.path.join(SUPPORT, "notifyserver.py"), record)
    if server.first != "READY":
        d.fail("the notification service did not start: " + server.first)
    played = os.path.join(root, "played.wav")
    att.env.update(KEPORA_WAVE="file", KEPORA_WAVE_OUT=played)
    caller = None
    try:
        app, win = att.start_window()
        # Hidden (Close, Yes): the message brings the window back without the focus.
        d.press(d.find(win, "Close", "push button"))
        question = d.wait(lambda: d.find(d.application(att.proc.pid), "Confirm Close"), 10, "Confirm Close")
        d.press(d.wait(lambda: d.find(question, "Yes", "push button"), 5, "Yes"))
        d.wait(lambda: d.frame_window() is None, 10, "the window to hide")

        # The application the owner is typing in.
        typing = subprocess.Popen(["xmessage", "-name", "typing", "-title", "Owner's editor",
                                   "The owner types here"])
        other = d.wait(lambda: d.windows("^Owner's editor$"), 10, "the other application's window")[0]
        d.run("xdotool", "windowactivate", "--sync", str(other))
        d.wait(lambda: active_window() == other, 5, "the other application to have the focus")
        caller = d.baresip(os.path.join(root, "caller"))
        caller.call(f"sip:kepora@127.0.0.1:{att.port}", 9)
        records = d.wait(lambda: att.files(r"icm[0-9a-z]+\.txt"), 20, "the message's record")
        with open(os.path.join(att.prog, records[0]), "rb") as f:
            text = f.read().split(b"\0")[0].decode()
        got = d.wait(lambda: [n for n in notices(record) if n["call"] == "Notify"], 10, "a notification")
        frame = d.wait(d.frame_window, 10, "the window to come back for the message")
        time.sleep(1.0)
        if active_window() != other:
            utw = d.run("xprop", "-id", str(frame), "_NET_WM_USER_TIME_WINDOW")
            m = re.search(r"(0x[0-9a-f]+)", utw)
            ut = d.run("xprop", "-id", m.group(1), "_NET_WM_USER_TIME") if m else ""
            d.fail(f"the window took the keyboard focus for the new message: {active_window():#x} "
                   f"has it, not {other:#x}; frame {frame:#x} {utw} {ut}")
        shot("notify_window")
        typing.terminate()
        typing.wait(5)
        time.sleep(1.0)
        # The call's notice while it recorded, then the message's in its place.
        got = [n for n in notices(record) if n["call"] == "Notify" and n["summary"] != "Recording a message"]
        if len(got) != 1:
            d.fail(f"{len(got)} notifications for one message: {got}")
        n = got[0]
        length = re.search(r"(\d+:\d\d)$", text)
        caller_text = text[len("YY-MM-DD hh:mm "):length.start()].strip() if length else ""
        if n["summary"] != "New message" or not length:
            d.fail(f"the notification {n} for the record {text!r}")
        for want in ("From: " + caller_text, "Mailbox: general", "Length: " + length.group(1),
                     "Received: " + text[:14]):
            if want not in n["body"]:
                d.fail(f"the notification's body lacks {want!r}: {n['body']!r}")
        if n["actions"][:4] != ["play", "Play", "show", "Show"]:
            d.fail("the notification's actions: " + repr(n["actions"]))

        # Its Play action plays the message into the file backend.
        d.run("dbus-send", "--session", "--type=signal", "/org/freedesktop/Notifications",
              "org.freedesktop.Notifications.ActionInvoked", f"uint32:{n['id']}", "string:play")
        d.wait(lambda: os.path.exists(played) and os.path.getsize(played) > 44 + 2 * 8000, 20,
               "the message to play")
        last = -1
        while os.path.getsize(played) != last:
            last = os.path.getsize(played)
            time.sleep(1.5)
        _, out = tm.frames(played)
        tone, greeting = tm.power(out, 440), tm.power(out, 600)
        if tone < 20 * max(greeting, 1.0):
            d.fail(f"Play did not play the caller's message: 440 Hz {tone:.0f}, 600 Hz {greeting:.0f}")

        # A second message replaces the notification instead of stacking.
        caller.call(f"sip:kepora@127.0.0.1:{att.port}", 10)
        d.wait(lambda: len(att.files(r"icm[0-9a-z]+\.txt")) == 2, 20, "the second message's record")
        new = lambda: [n for n in notices(record) if n["call"] == "Notify" and n["summary"] == "New message"]
        d.wait(lambda: len(new()) >= 2, 20, "the second message's notification:\n" + att.log())
        time.sleep(0.5)
        held = {}
        for x in notices(record):
            if x["call"] == "Notify":
                held[x["id"]] = x
            else:
                held.pop(x["id"], None)
        if [x["summary"] for x in held.values()] != ["New message"] or new()[1] not in held.values():
            d.fail(f"the second message's notification does not take the first's place: {held}")
        shot("notify_second", d.frame_window())
    finally:
        if caller:
            caller.stop()
        server.stop()


def ini_mode(att):
    with open(os.path.join(att.cfg, "kepora", "orukepora.ini")) as f:
        m = re.search(r"^mode=(\w+)$", f.read(), re.M)
    return m.group(1) if m else None


def tray_menu(key):
    """Opens the tray icon's menu (a right click) and picks an item by its
    accelerator. An open menu is not on the accessibility bus: it is found
    as a new X window."""
    x, y, w, h = d.wait(d.tray_icon, 10, "the tray icon")
    before = set(d.run("xdotool", "search", "--onlyvisible", "--name", "", check=False).split())
    d.click(x + w // 2, y + h // 2, 3)
    menu = d.wait(lambda: set(d.run("xdotool", "search", "--onlyvisible", "--name", "", check=False).split())
                  - before, 5, "the tray menu to open")
    time.sleep(0.4)
    if key is None:
        return int(sorted(menu)[0])
    d.run("xdotool", "key", key)
    d.wait(lambda: not (set(d.run("xdotool", "search", "--onlyvisible", "--name", "", check=False).split())
                        & menu), 5, "the tray menu to close")
    return None


def tray_case(root, att):
    app, win = att.start_window()
    # An open menu is not among the application's children on the bus, but
    # a screen reader hears it shown, with its items.
    import pyatspi
    from gi.repository import GLib
    menus = []

    def listen(event):
        try:
            if event.source.getRoleName() == "popup menu" and event.detail1 == 1:
                menus.append([event.source.getChildAtIndex(i).name for i in range(event.source.childCount)])
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(listen, "object:state-changed:showing")
    menu = tray_menu(None)

    def heard():
        while GLib.MainContext.default().iteration(False):
            pass
        return menus

    shown = d.wait(heard, 5, "the open menu on the accessibility bus")[0]
    pyatspi.Registry.deregisterEventListener(listen, "object:state-changed:showing")
    items = [n for n in shown if n]
    if items != ["Show", "Answer Off", "Answer Automatic", "Answer On", "Play newest message", "Quit"]:
        d.fail("the open menu on the accessibility bus: " + repr(shown))
    shot("tray_menu")
    d.run("xdotool", "key", "Escape")
    time.sleep(0.5)
    del menu
    for key, mode, button, words in (("f", "off", "Answer [OFF]", "Off"), ("o", "on", "Answer [ON]", "On"),
                                     ("a", "auto", "Answer [AUTO]", "Automatic")):
        tray_menu(key)
        d.wait(lambda: ini_mode(att) == mode, 5, f"mode={mode} in the settings")
        d.wait(lambda: d.find(win, button, "push button"), 5, "the mode button to say " + button)
        tip = tray_tip(att)
        if "Answer: " + words not in tip:
            d.fail(f"the tray tip after Answer {words}: {tip!r}")
        shot("tray_" + mode)
    # Quit asks as Close does; No ends the program.
    tray_menu("q")
    question = d.wait(lambda: d.find(d.application(att.proc.pid), "Confirm Close"), 10, "Confirm Close")
    d.press(d.wait(lambda: d.find(question, "No", "push button"), 5, "No"))
    if att.ended() != 0:
        d.fail("Quit, No did not end the program cleanly")


def iconic(window):
    return "Iconic" in d.run("xprop", "-id", str(window), "WM_STATE", check=False)


def notray_case(root, att):
    """The barest desktop: no tray host, no notification service, and a line
    that cannot listen (its port is taken)."""
    import socket
    taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    taken.bind(("127.0.0.1", 0))
    with open(att.telini, "w") as f:
        f.write(f"[device0]\nbind=127.0.0.1:{taken.getsockname()[1]}\n")
    app, win = att.start_window()
    status = status_label(att)
    d.wait(lambda: "Line 0 (" in status.description and "cannot take calls" in status.description, 15,
           "the status area to say that line 0 cannot take calls")
    if att.log().count("desktop notifications are not shown") != 1:
        d.fail("the missing notification service is not logged once:\n" + att.log())
    frame = d.wait(d.frame_window, 10, "the frame's X window")
    d.press(d.find(win, "Close", "push button"))
    question = d.wait(lambda: d.find(d.application(att.proc.pid), "Confirm Close"), 10, "Confirm Close")
    text = " ".join(n.name for n in [d.find(question, lambda t: "minimises" in t)] if n is not None)
    if "There is no notification area: Yes minimises this window." not in text:
        d.fail("the question does not say that Yes minimises")
    shot("notray_question", d.wait(lambda: d.windows("Confirm Close"), 10, "its X window")[0])
    d.press(d.wait(lambda: d.find(question, "Yes", "push button"), 5, "Yes"))
    d.wait(lambda: iconic(frame), 10, "the window to be minimised")
    if att.proc.poll() is not None:
        d.fail("Yes ended the program")
    shot("notray_minimised")
    # A tray host that comes later docks the icon; its click restores the window.
    trayer = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                               "--height", "24", "--SetDockType", "true", "--transparent", "false"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        x, y, w, h = d.wait(d.tray_icon, 15, "the icon to dock in the tray host started later")
        d.click(x + w // 2, y + h // 2, 1)
        d.wait(lambda: not iconic(frame), 10, "a click on the icon to restore the window")
        shot("notray_docked")
    finally:
        trayer.terminate()
        trayer.wait(10)
        taken.close()


def sni_case(root, att):
    """A StatusNotifierItem host: the item's tip and icon follow the mode,
    and its menu (com.canonical.dbusmenu) switches it."""
    import dbus
    watcher = helper(os.path.join(SUPPORT, "sniwatcher.py"))
    if watcher.first != "READY":
        d.fail("the watcher did not start: " + watcher.first)
    # Qt keeps the meta-object of its tray check for the process's life
    # (qtdbus_tray.supp); full stacks let the suppression name it.
    asan = att.env.get("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0")
    att.env.update(ASAN_OPTIONS=asan + ":fast_unwind_on_malloc=0",
                   LSAN_OPTIONS="suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                               "qtdbus_tray.supp"))
    try:
        att.start_window()
        item = d.wait(lambda: [l for l in watcher.lines if l.startswith("ITEM ")], 20,
                      "the tray icon to register as a StatusNotifierItem")[0].split()
        bus = dbus.SessionBus()
        obj = bus.get_object(item[1], item[2])
        props = dbus.Interface(obj, "org.freedesktop.DBus.Properties")
        sni = "org.kde.StatusNotifierItem"

        def tip():
            t = props.Get(sni, "ToolTip")
            return str(t[2]) + "\n" + str(t[3])

        def icon():
            return bytes(b for p in props.Get(sni, "IconPixmap") for b in p[2])

        d.wait(lambda: "Answer: Automatic" in tip(), 10, "the item's tip to say the mode")
        if "Line 0 (kepora@127.0.0.1:" not in tip():
            d.fail("the item's tip lacks the line: " + repr(tip()))
        auto_icon = icon()
        menu = dbus.Interface(bus.get_object(item[1], props.Get(sni, "Menu")), "com.canonical.dbusmenu")
        _, layout = menu.GetLayout(0, -1, [])
        labels = {}
        for child in layout[2]:
            labels[str(child[1].get("label", ""))] = int(child[0])
        want = ["_Show", "Answer O_ff", "Answer _Automatic", "Answer _On", "_Play newest message", "_Quit"]
        if [l for l in labels if l] != want:
            d.fail("the item's menu: " + repr(list(labels)))
        menu.Event(labels["Answer O_ff"], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        d.wait(lambda: ini_mode(att) == "off", 10, "the item's menu to switch the mode off")
        d.wait(lambda: "Answer: Off" in tip(), 10, "the item's tip to follow")
        d.wait(lambda: icon() != auto_icon, 10, "the item's icon to follow the mode")
        print("item tip: " + repr(tip()))
    finally:
        watcher.stop()


CASES = {"line": line_case, "notify": notify_case, "tray": tray_case, "notray": notray_case,
         "sni": sni_case}


def main():
    case = sys.argv[3]
    root = tempfile.mkdtemp(prefix=f"kepora-desktop-status-{case}-")
    att = d.attendant(root)
    try:
        CASES[case](root, att)
        if att.proc.poll() is None:
            d.run("kill", "-TERM", str(att.proc.pid))
            if att.ended() != 0:
                d.fail("SIGTERM did not end it cleanly")
        print(f"desktop status e2e ({case}): passed; screenshots in {d.SHOTS}")
    finally:
        att.stop()
    shutil.rmtree(root, ignore_errors=True)  # kept when the test fails


if __name__ == "__main__":
    main()
