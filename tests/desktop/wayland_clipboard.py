#!/usr/bin/python3
"""The clipboard of a Wayland desktop as a native Wayland window sees it.
Run inside the desktop's root ($QUILLET_IN_ROOT). A Wayland client owns or
reads the clipboard only while it has the keyboard focus, so each mode maps
a small window and acts once it is focused.

    wayland_clipboard.py set --status PATH MIME=FILE...
        Owns the clipboard with every MIME type holding the bytes of its
        FILE, writes "owned" to PATH, and serves paste requests until it is
        killed ("lost" in PATH when another client takes the clipboard).
    wayland_clipboard.py get --status PATH DIR
        Reads every type the clipboard offers into DIR/<type, %-escaped>,
        byte for byte, lists the types in DIR/types, writes "read" to PATH
        and exits.
"""
import argparse
import os
import sys
import urllib.parse

import gi

# A native Wayland client, whatever the caller's environment says.
os.environ["GDK_BACKEND"] = "wayland"
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

CLIPBOARD = Gdk.Atom.intern("CLIPBOARD", False)
# Targets GTK adds on its own; they carry no data of the owner.
META_TARGETS = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE"}


def write_whole(path, data):
    temp = path + ".tmp"
    with open(temp, "wb") as f:
        f.write(data)
    os.replace(temp, path)


def window(title):
    w = Gtk.Window(title=title)
    w.set_default_size(200, 80)
    w.add(Gtk.Label(label=title))
    w.connect("destroy", Gtk.main_quit)
    return w


def own(options):
    contents = {}
    for item in options.types:
        mime, sep, path = item.rpartition("=")
        if not sep or not mime:
            sys.exit(f"wayland_clipboard: '{item}' is not MIME=FILE")
        with open(path, "rb") as f:
            contents[mime] = f.read()
    w = window("Clipboard Owner")
    done = []

    def on_get(_widget, selection, _info, _time):
        mime = selection.get_target().name()
        selection.set(selection.get_target(), 8, contents.get(mime, b""))

    def on_clear(_widget, _event):
        write_whole(options.status, b"lost\n")
        return False

    def on_focus(_widget, _event):
        if done:
            return False
        done.append(True)
        # As GtkClipboard does it: the owner first, then every type in one go.
        if not Gtk.selection_owner_set(w, CLIPBOARD, Gdk.CURRENT_TIME):
            sys.exit("wayland_clipboard: the desktop refused the clipboard")
        Gtk.selection_clear_targets(w, CLIPBOARD)
        Gtk.selection_add_targets(w, CLIPBOARD, [Gtk.TargetEntry.new(mime, 0, info)
                                                 for info, mime in enumerate(contents)])
        write_whole(options.status, b"owned\n")
        return False

    w.connect("selection-get", on_get)
    w.connect("selection-clear-event", on_clear)
    w.connect("focus-in-event", on_focus)
    w.show_all()
    Gtk.main()


def read(options):
    os.makedirs(options.dir, exist_ok=True)
    w = window("Clipboard Reader")
    clipboard = Gtk.Clipboard.get(CLIPBOARD)
    started = []
    status = {"code": 0}

    def finish(code, message=None):
        if message:
            print(f"wayland_clipboard: {message}", file=sys.stderr)
        status["code"] = code
        Gtk.main_quit()

    def read_next(names, index):
        if index == len(names):
            write_whole(os.path.join(options.dir, "types"), "".join(n + "\n" for n in names).encode())
            write_whole(options.status, b"read\n")
            finish(0)
            return

        def on_contents(_clipboard, selection):
            data = selection.get_data() if selection.get_length() >= 0 else None
            if data is None:
                finish(1, f"the owner gave nothing for {names[index]}")
                return
            write_whole(os.path.join(options.dir, urllib.parse.quote(names[index], safe="")), bytes(data))
            read_next(names, index + 1)

        clipboard.request_contents(Gdk.Atom.intern(names[index], False), on_contents)

    def on_targets(_clipboard, atoms, n_atoms=None):
        names = [a.name() for a in (atoms or []) if a.name() not in META_TARGETS]
        if not names:
            finish(1, "the clipboard is empty")
            return
        read_next(names, 0)

    def on_focus(_widget, _event):
        if not started:
            started.append(True)
            clipboard.request_targets(on_targets)
        return False

    w.connect("focus-in-event", on_focus)
    w.show_all()
    GLib.timeout_add_seconds(30, finish, 1, "no focus or no answer within 30 s")
    Gtk.main()
    return status["code"]


def main():
    parser = argparse.ArgumentParser()
    modes = parser.add_subparsers(dest="mode", required=True)
    setter = modes.add_parser("set")
    setter.add_argument("--status", required=True)
    setter.add_argument("types", nargs="+")
    getter = modes.add_parser("get")
    getter.add_argument("--status", required=True)
    getter.add_argument("dir")
    options = parser.parse_args()
    if options.mode == "set":
        own(options)
        return 0
    return read(options)


if __name__ == "__main__":
    sys.exit(main())
