#!/usr/bin/python3
"""The windows as the owner handles them with the mouse, the keyboard and a
screen reader, end to end.

Run inside desktop_session.sh. The installed program is driven through
AT-SPI and xdotool: the start-up picture beside the main window and above
it only; window titles as given; Enter on a focused button; help from the
modal settings sheet readable beside it; the greeting list opened by a
double click; a greeting chosen with the mouse showing its key menu; a
wheel notch over a key's list changing nothing; a greeting named through
the accessibility interface. Screenshots go to BUILD/screenshots/dialogs_*.png.

Usage: test_dialogs.py BUILD_DIR SOURCE_DIR
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_desktop as d  # noqa: E402  (the X, AT-SPI and baresip helpers)

GREETINGS = "Kepora Out-Going Message Control"
fail, wait, find, press, run = d.fail, d.wait, d.find, d.press, d.run
all_of = d.atspikit.all_of


def overlap(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


def title(window):
    out = run("xprop", "-id", str(window), "_NET_WM_NAME")
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else ""


def exact(name):
    return wait(lambda: d.windows("^" + name + "$"), 10, f"a window titled {name!r}")[0]


def centre(node):
    x, y, w, h = d.extents(node)
    return x + w // 2, y + h // 2


def main():
    root = tempfile.mkdtemp(prefix="kepora-dialogs-e2e-")
    att = d.attendant(root)
    try:
        app = att.start()
        win = wait(lambda: find(d.application(att.proc.pid), d.TITLE), 10, "the frame")
        frame = wait(d.frame_window, 10, "the frame's X window")

        # The start-up picture: a window of the attendant's, not kept above
        # other programs, beside the main window wherever that was placed.
        logo = wait(lambda: d.windows("^Kepora start-up picture$"), 10, "the start-up picture")[0]
        wait(lambda: not overlap(d.geometry(logo), d.geometry(frame)), 5,
             "the picture to stand beside the main window")
        d.shot("dialogs_start")
        state = run("xprop", "-id", str(logo), "_NET_WM_STATE", check=False)
        if "ABOVE" in state:
            fail("the start-up picture is kept above every window: " + state)
        if str(frame) not in run("xprop", "-id", str(logo), "WM_TRANSIENT_FOR", check=False) and \
                hex(frame) not in run("xprop", "-id", str(logo), "WM_TRANSIENT_FOR", check=False):
            fail("the start-up picture is not a window of the main window's")
        if title(frame) != d.TITLE:
            fail(f"the frame is titled {title(frame)!r}")
        wait(lambda: find(d.application(att.proc.pid), "Kepora start-up picture") is None, 15,
             "the start-up picture to go")

        # Enter on the focused Help button presses it, as Space does.
        help_button = find(win, "Help", "push button")
        run("xdotool", "windowactivate", "--sync", str(frame))
        help_button.queryComponent().grabFocus()
        wait(lambda: help_button.getState().contains(d.atspikit.pyatspi.STATE_FOCUSED), 5,
             "the Help button to have the focus")
        run("xdotool", "key", "--clearmodifiers", "Return")
        helpx = exact("Kepora Help")
        if title(helpx) != "Kepora Help":
            fail(f"the help window is titled {title(helpx)!r}")
        run("xdotool", "windowactivate", "--sync", str(helpx), "key", "--clearmodifiers", "alt+F4")
        wait(lambda: not d.windows("^Kepora Help"), 10, "the help window to close")

        # Help from the modal settings sheet: beside it, and it takes the
        # mouse (a blocked window would hand the click to the sheet).
        press(find(win, "Settings", "push button"))
        sheet = wait(lambda: find(d.application(att.proc.pid), "Kepora Settings", "dialog"), 10,
                     "the settings sheet")
        sheetx = exact("Kepora Settings")
        press(wait(lambda: find(sheet, "Help", "push button"), 5, "the sheet's Help"))
        helpx = exact("Kepora Help")
        time.sleep(0.5)
        if overlap(d.geometry(helpx), d.geometry(sheetx)):
            fail(f"help {d.geometry(helpx)} covers the sheet {d.geometry(sheetx)}")
        happ = d.application(att.proc.pid)
        manual = wait(lambda: find(happ, "Manual"), 5, "the manual's view")
        bars = [b for b in all_of(manual, "scroll bar") if b.queryComponent().getExtents(0).height > 50]
        if not bars:
            fail("no scroll bar in the manual's view")
        before = bars[0].queryValue().currentValue
        x, y = centre(manual)
        run("xdotool", "mousemove", str(x), str(y), "click", "1")
        time.sleep(0.3)
        if int(run("xdotool", "getactivewindow").strip() or 0) != helpx:
            fail("a click in the help window does not activate it: the sheet blocks it")
        run("xdotool", "click", "--repeat", "5", "--delay", "50", "5")
        wait(lambda: bars[0].queryValue().currentValue > before, 5, "the manual to scroll")
        d.shot("dialogs_help_beside_sheet")
        run("xdotool", "key", "--clearmodifiers", "alt+F4")
        wait(lambda: not d.windows("^Kepora Help$"), 10, "the help window to close")
        press(find(sheet, "Cancel", "push button"))
        wait(lambda: not d.windows("^Kepora Settings$"), 10, "the sheet to close")

        # A double click on the greeting list opens the greeting control.
        ogm = find(win, "Short", "combo box")  # reads as its current entry
        x, y = centre(ogm)
        run("xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1")
        dlg = wait(lambda: find(d.application(att.proc.pid), GREETINGS), 10,
                   "the greeting control after a double click")
        dlgx = exact(GREETINGS)
        if title(dlgx) != GREETINGS:
            fail(f"the greeting dialog is titled {title(dlgx)!r}")

        # A mouse click on a greeting shows its key menu, ready to change.
        greetings = find(dlg, "Out Going Messages", "list")
        items = [greetings.getChildAtIndex(i) for i in range(greetings.childCount)]
        other = next((i for i in items if i.name != "Short"), None)
        if other is None:
            fail("only one greeting listed: " + str([i.name for i in items]))
        run("xdotool", "windowactivate", "--sync", str(dlgx))
        x, y = centre(other)
        run("xdotool", "mousemove", str(x), str(y), "click", "1")
        combos = sorted(all_of(dlg, "combo box"), key=lambda c: d.extents(c)[1])
        if len(combos) != 10:
            fail(f"{len(combos)} key combo boxes")
        wait(lambda: all(d.enabled(c) for c in combos), 5, "the key menu to be enabled after a click")
        d.shot("dialogs_greeting_clicked", dlgx)

        # A wheel notch over a key's list the owner has not reached for
        # changes nothing and opens nothing.
        menu = os.path.join(att.prog, "ogm" + other.name + ".ini")
        before = open(menu).read() if os.path.exists(menu) else ""
        x, y = centre(combos[2])
        run("xdotool", "mousemove", str(x), str(y), "click", "5")
        time.sleep(1.0)
        after = open(menu).read() if os.path.exists(menu) else ""
        if after != before:
            fail(f"a wheel notch wrote the key menu: {after!r}")
        if d.windows("^Select Play Wav File$") or d.windows("^Play"):
            fail("a wheel notch opened a key's dialog")

        # A screen reader names a new greeting through the accessibility
        # interface (no typing): the name is taken.
        press(find(dlg, "New", "push button"))
        ask = wait(lambda: find(d.application(att.proc.pid), "Name Out Going Message"), 10,
                   "the name dialog")
        box = wait(lambda: all_of(ask, "text")[0] if all_of(ask, "text") else None, 5, "the name box")
        box.queryEditableText().setTextContents("Reader")
        press(find(ask, "OK", "push button"))
        wait(lambda: not d.windows("^Name Out Going Message$"), 10, "the name dialog to close")
        wait(lambda: any(greetings.getChildAtIndex(i).name == "Reader"
                         for i in range(greetings.childCount)), 5,
             "the greeting \"Reader\" in the list")
        d.shot("dialogs_named_by_reader", dlgx)
        press(find(dlg, "OK", "push button"))
        wait(lambda: not d.windows("^" + GREETINGS + "$"), 10, "the greeting dialog to close")
        del app
        print("dialogs e2e: passed; screenshots in " + d.SHOTS)
    finally:
        att.stop()
    shutil.rmtree(root, ignore_errors=True)  # kept when the test fails


if __name__ == "__main__":
    main()
