#!/usr/bin/python3
"""A tray host stand-in on the session bus: owns org.kde.StatusNotifierWatcher and
org.freedesktop.Notifications, and reports on stdout, one line each:
  ready
  registered <bus name> <object path>
  notify <summary>\t<body>
  actions <id> <key> ...       (after a notify line, when the notification has actions)
and takes commands on stdin, one a line:
  click <id>                   (the user clicks notification <id>: its "default" action)
With --notifications-only it owns org.freedesktop.Notifications alone: a desktop without a
tray host, whose notification server still shows notifications.
Run with Debian's /usr/bin/python3 (python3-dbus, python3-gi)."""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
PROPS = "org.freedesktop.DBus.Properties"


def say(*parts):
    print(" ".join(parts), flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item may name itself by object path (then the sender is its bus name) or by
        # bus name (then its object is at the usual path).
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        self.items.append(name + path)
        say("registered", name, path)
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self._props()[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props()


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        say("notify", summary + "\t" + body)
        ident = self.next_id
        self.next_id += 1
        if actions:
            say("actions", str(ident), *[str(k) for k in actions[0::2]])
        return ident

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "actions"]

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test-host", "tovalen-tests", "1", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="u", out_signature="")
    def CloseNotification(self, ident):
        self.NotificationClosed(ident, 3)

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, ident, key):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, ident, reason):
        pass

    def click(self, ident):
        # As a server does: the action, then the notification goes (reason 2: dismissed).
        self.ActionInvoked(dbus.UInt32(ident), "default")
        self.NotificationClosed(dbus.UInt32(ident), dbus.UInt32(2))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    notes = Notifications(bus)
    tray_host = "--notifications-only" not in sys.argv[1:]
    keep = [notes] + ([Watcher(bus)] if tray_host else [])
    names = [dbus.service.BusName(NOTIFICATIONS, bus, do_not_queue=True)]
    if tray_host:
        names.append(dbus.service.BusName(WATCHER, bus, do_not_queue=True))
    say("ready")
    loop = GLib.MainLoop()

    # Ends with its parent: stdin closes when the test goes away.
    pending = [b""]

    def command(*_):
        chunk = os.read(sys.stdin.fileno(), 4096)
        if not chunk:
            loop.quit()
            return False
        *lines, pending[0] = (pending[0] + chunk).split(b"\n")
        for line in lines:
            words = line.decode().split()
            if len(words) == 2 and words[0] == "click":
                notes.click(int(words[1]))
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, command)
    loop.run()
    del keep, names


if __name__ == "__main__":
    main()
