#!/usr/bin/python3
"""A GTK 3 window on a Wayland desktop for tests to type, paste and select
in, like text_target on X11: a window titled "Text Target" holding one text
view. Run it inside the desktop's root ($QUILLET_IN_ROOT) so that it is a
native Wayland client.

    wayland_text_target.py [--text T] [--select] [--out PATH] [--keys PATH]
                           [--status PATH]

--text fills the view and --select selects all of it. --out receives the
whole text after every change (written to a temporary file and renamed, so
a reader never sees half of it), --keys a line per key press with the
keysym's name, and --status the line "focused" once the window has the
keyboard focus (and "unfocused" when it loses it).
"""
import argparse
import os
import sys

import gi

# A native Wayland client, whatever the caller's environment says.
os.environ["GDK_BACKEND"] = "wayland"
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def write_whole(path, data):
    temp = path + ".tmp"
    with open(temp, "wb") as f:
        f.write(data)
    os.replace(temp, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--text", default="")
    parser.add_argument("--select", action="store_true")
    parser.add_argument("--out")
    parser.add_argument("--keys")
    parser.add_argument("--status")
    options = parser.parse_args()

    window = Gtk.Window(title="Text Target")
    window.set_default_size(600, 300)
    view = Gtk.TextView()
    buffer = view.get_buffer()
    buffer.set_text(options.text)
    window.add(view)
    keys = open(options.keys, "a", buffering=1) if options.keys else None
    pending = []

    def save():
        pending.clear()
        text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
        write_whole(options.out, text.encode())
        return False

    def on_changed(_buffer):
        # A burst of changes (fast typing) is written once it has been handled.
        if options.out and not pending:
            pending.append(GLib.idle_add(save, priority=GLib.PRIORITY_LOW))

    def on_key(_widget, event):
        if keys:
            keys.write((Gdk.keyval_name(event.keyval) or hex(event.keyval)) + "\n")
        return False

    def on_focus(_widget, _event, state):
        if options.status:
            write_whole(options.status, (state + "\n").encode())
        return False

    buffer.connect("changed", on_changed)
    view.connect("key-press-event", on_key)
    window.connect("focus-in-event", on_focus, "focused")
    window.connect("focus-out-event", on_focus, "unfocused")
    window.connect("destroy", Gtk.main_quit)
    if options.out:
        save()
    window.show_all()
    view.grab_focus()
    if options.select:
        buffer.select_range(buffer.get_start_iter(), buffer.get_end_iter())
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
