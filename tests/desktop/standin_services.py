#!/usr/bin/python3
"""Stand-ins for the desktop's session services that the shell talks to.

org.kde.StatusNotifierWatcher records the status items that register, as a
panel's watcher would; org.freedesktop.Notifications records each
notification and can "click" one on request (org.vortan.Test.Click), the way
a notification server reports a click: the ActionInvoked signal with the
"default" action. It advertises "body-markup", as notification-daemon does
(a body is then read as markup), until org.vortan.Test.SetBodyMarkup(false). Every event is written as one JSON line to the file named
on the command line, so the test driver can follow what happened.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
TEST = "org.vortan.Test"


class Journal:
    def __init__(self, path):
        self.out = open(path, "a", buffering=1)

    def write(self, **event):
        self.out.write(json.dumps(event) + "\n")


class Watcher(dbus.service.Object):
    def __init__(self, bus, journal):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.journal = journal
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item may give its bus name or only its object path.
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        self.items.append(name + path)
        self.journal.write(event="item", service=str(name), path=str(path))
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


class Notifications(dbus.service.Object):
    def __init__(self, bus, journal):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.journal = journal
        self.next_id = 1
        # Reads bodies as markup, as notification-daemon does, until the
        # test says otherwise.
        self.body_markup = True

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"] + (["body-markup"] if self.body_markup else []) + ["sound"]

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "VORTAN Sync tests", "1.0", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = replaces or self.next_id
        self.next_id = max(self.next_id, nid) + 1
        self.journal.write(event="notification", id=int(nid), app=str(app), summary=str(summary),
                           body=str(body), actions=[str(a) for a in actions], icon=str(icon))
        return dbus.UInt32(nid)

    @dbus.service.method(NOTIFICATIONS, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.journal.write(event="closed", id=int(nid))
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.method(TEST, in_signature="b", out_signature="")
    def SetBodyMarkup(self, on):
        self.body_markup = bool(on)

    @dbus.service.method(TEST, in_signature="u", out_signature="")
    def Click(self, nid):
        self.journal.write(event="click", id=int(nid))
        self.ActionInvoked(nid, "default")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    journal = Journal(sys.argv[1])
    names = [dbus.service.BusName(WATCHER, bus), dbus.service.BusName(NOTIFICATIONS, bus)]
    objects = [Watcher(bus, journal), Notifications(bus, journal)]
    journal.write(event="ready")
    GLib.MainLoop().run()
    del names, objects


if __name__ == "__main__":
    main()
