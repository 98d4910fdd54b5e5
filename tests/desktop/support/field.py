#!/usr/bin/python3
# A window with one GTK text field for the keyboard and clipboard tests.
# Usage: field.py OUT [INITIAL]. Writes the field's text to OUT (UTF-8) after every change,
# and OUT.ready once the window has the keyboard focus.
import os
import subprocess
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401  (GdkX11 gives windows their XID)


def write(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


out = sys.argv[1]
win = Gtk.Window(title="tovalen-test-field")
win.set_default_size(400, 60)
entry = Gtk.Entry()
win.add(entry)
if len(sys.argv) > 2:
    entry.set_text(sys.argv[2])
write(out, entry.get_text())
entry.connect("changed", lambda e: write(out, e.get_text()))


def on_focus(_widget, _event):
    entry.grab_focus_without_selecting()
    entry.set_position(-1)
    write(out + ".ready", "1")
    return False


def ask_for_focus():
    # A busy window manager may map the window without the focus; ask as a pager does, which
    # it always honours.
    if win.has_toplevel_focus():
        return False
    gdk_window = win.get_window()
    if gdk_window is not None:
        subprocess.run(["xdotool", "windowactivate", str(gdk_window.get_xid())],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return True


win.connect("focus-in-event", on_focus)
win.connect("destroy", Gtk.main_quit)
win.show_all()
win.present()
GLib.timeout_add(1000, ask_for_focus)
Gtk.main()
