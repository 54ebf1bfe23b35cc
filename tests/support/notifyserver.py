#!/usr/bin/python3
"""A desktop notification service of the test's own: it owns
org.freedesktop.Notifications on the session bus and writes each call it
gets (Notify, CloseNotification) to a file, one JSON object a line. It
prints "READY" once it owns the name. Actions are invoked from the test with
dbus-send (the ActionInvoked signal).

Usage: notifyserver.py RECORD_FILE
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class service(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record
        self.last = 0

    def write(self, entry):
        with open(self.record, "a") as f:
            f.write(json.dumps(entry) + "\n")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        if replaces:
            nid = int(replaces)
        else:
            self.last += 1
            nid = self.last
        self.write({"call": "Notify", "id": nid, "app": str(app), "replaces": int(replaces),
                    "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions]})
        return nid

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.write({"call": "CloseNotification", "id": int(nid)})

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["test-notifications", "kepora-tests", "1", "1.2"]


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = dbus.service.BusName(NAME, bus, do_not_queue=True)
    svc = service(bus, sys.argv[1])
    print("READY", flush=True)
    GLib.MainLoop().run()
    del keep, svc


if __name__ == "__main__":
    main()
