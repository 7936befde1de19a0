#!/usr/bin/python3
"""The test user's keyboard on a Wayland desktop, through the RemoteDesktop
portal (keyboard only), as a person at the machine would press keys.

    wayland_keys.py            (inside the desktop's root: $QUILLET_IN_ROOT)

Reads one command a line on stdin and answers each with "done N" (N counts
the commands) or "error N: why" on stdout, so a test waits for its keys to
have been sent:

    chord ctrl+alt+r     press the keys in order, release them in reverse
    press ctrl+alt+r     press and keep them held
    release ctrl+alt+r   release them, in reverse
    tap 28               press and release an evdev key code
    type Hello, world    type text of the US layout through key codes

The session is granted without a dialog by the restore token the test
desktop stored for $QUILLET_WAYLAND_KEYS_APP_ID ($QUILLET_WAYLAND_KEYS_TOKEN).
"ready" is printed once keys can be sent.
"""
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop"
KEYBOARD = 1
PERSIST_UNTIL_REVOKED = 2

MODIFIERS = {"ctrl": 29, "control": 29, "shift": 42, "alt": 56, "super": 125}
NAMED = {"return": 28, "enter": 28, "space": 57, "tab": 15, "escape": 1, "esc": 1,
         "backspace": 14, "delete": 111, "left": 105, "right": 106, "up": 103, "down": 108,
         "home": 102, "end": 107}
# The US layout: evdev code and whether Shift is needed, per character.
US_ROWS = [("1234567890-=", "!@#$%^&*()_+", 2), ("qwertyuiop[]", "QWERTYUIOP{}", 16),
           ("asdfghjkl;'", 'ASDFGHJKL:"', 30), ("zxcvbnm,./", "ZXCVBNM<>?", 44)]
US = {" ": (57, False), "\n": (28, False), "\t": (15, False), "`": (41, False), "~": (41, True),
      "\\": (43, False), "|": (43, True)}
for plain, shifted, first in US_ROWS:
    for i, (p, s) in enumerate(zip(plain, shifted)):
        US[p] = (first + i, False)
        US[s] = (first + i, True)


def key_code(name):
    name = name.lower()
    if name in MODIFIERS:
        return MODIFIERS[name]
    if name in NAMED:
        return NAMED[name]
    if len(name) == 1 and name in US:
        return US[name][0]
    if name.isdigit():
        return int(name)
    raise ValueError(f"unknown key '{name}'")


class Portal:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.counter = 0

    def call(self, interface, method, args, fd_list=None):
        return self.bus.call_with_unix_fd_list_sync(PORTAL, PORTAL_PATH, interface, method, args, None,
                                                   Gio.DBusCallFlags.NONE, 10000, fd_list, None)[0]

    def request(self, interface, method, build, timeout=20):
        """Calls a method answered by a Request's Response signal."""
        self.counter += 1
        token = f"quillet_keys_{os.getpid()}_{self.counter}"
        path = f"/org/freedesktop/portal/desktop/request/{self.sender}/{token}"
        loop = GLib.MainLoop()
        answer = {}

        def on_response(_conn, _sender, _path, _iface, _signal, params):
            answer["response"] = params.unpack()
            loop.quit()

        sub = self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", path,
                                        None, Gio.DBusSignalFlags.NONE, on_response)
        self.call(interface, method, build(token))
        timer = GLib.timeout_add_seconds(timeout, loop.quit)
        if not answer:
            loop.run()
        if answer:
            GLib.source_remove(timer)
        self.bus.signal_unsubscribe(sub)
        if not answer:
            raise RuntimeError(f"{method}: no answer from the portal after {timeout}s (a dialog?)")
        code, results = answer["response"]
        if code != 0:
            raise RuntimeError(f"{method}: the portal answered {code} (0 is granted)")
        return results


class Keyboard:
    def __init__(self):
        self.portal = Portal()
        app_id = os.environ.get("QUILLET_WAYLAND_KEYS_APP_ID", "")
        if app_id:
            try:
                self.portal.call("org.freedesktop.host.portal.Registry", "Register",
                                 GLib.Variant("(sa{sv})", (app_id, {})))
            except GLib.Error as error:
                print(f"note: cannot register {app_id}: {error.message}", file=sys.stderr)
        session = self.portal.request(REMOTE_DESKTOP, "CreateSession", lambda token: GLib.Variant(
            "(a{sv})", ({"handle_token": GLib.Variant("s", token),
                         "session_handle_token": GLib.Variant("s", f"quillet_keys_{os.getpid()}")},)))
        self.session = session["session_handle"]
        restore = os.environ.get("QUILLET_WAYLAND_KEYS_TOKEN", "")

        def select(token):
            options = {"handle_token": GLib.Variant("s", token), "types": GLib.Variant("u", KEYBOARD),
                       "persist_mode": GLib.Variant("u", PERSIST_UNTIL_REVOKED)}
            if restore:
                options["restore_token"] = GLib.Variant("s", restore)
            return GLib.Variant("(oa{sv})", (self.session, options))

        self.portal.request(REMOTE_DESKTOP, "SelectDevices", select)
        started = self.portal.request(REMOTE_DESKTOP, "Start", lambda token: GLib.Variant(
            "(osa{sv})", (self.session, "", {"handle_token": GLib.Variant("s", token)})))
        if not started.get("devices", 0) & KEYBOARD:
            raise RuntimeError(f"Start granted no keyboard: {started}")
        # GNOME drops the first key of a new session: a lone Shift costs nothing.
        self.tap(MODIFIERS["shift"])

    def key(self, code, pressed):
        self.portal.call(REMOTE_DESKTOP, "NotifyKeyboardKeycode",
                         GLib.Variant("(oa{sv}iu)", (self.session, {}, code, 1 if pressed else 0)))

    def tap(self, code):
        self.key(code, True)
        self.key(code, False)

    def chord_codes(self, chord):
        return [key_code(name) for name in chord.split("+") if name]

    def type_text(self, text):
        for ch in text:
            if ch not in US:
                raise ValueError(f"'{ch}' is not on the US layout")
            code, shifted = US[ch]
            if shifted:
                self.key(MODIFIERS["shift"], True)
            self.tap(code)
            if shifted:
                self.key(MODIFIERS["shift"], False)

    def run(self, line):
        command, _, argument = line.partition(" ")
        if command == "chord":
            codes = self.chord_codes(argument)
            for code in codes:
                self.key(code, True)
            for code in reversed(codes):
                self.key(code, False)
        elif command == "press":
            for code in self.chord_codes(argument):
                self.key(code, True)
        elif command == "release":
            for code in reversed(self.chord_codes(argument)):
                self.key(code, False)
        elif command == "tap":
            self.tap(key_code(argument))
        elif command == "type":
            self.type_text(argument)
        else:
            raise ValueError(f"unknown command '{command}'")


def main():
    try:
        keyboard = Keyboard()
    except (GLib.Error, RuntimeError) as error:
        print(f"wayland_keys: no remote keyboard: {getattr(error, 'message', error)}", file=sys.stderr)
        return 1
    print("ready", flush=True)
    for number, line in enumerate(sys.stdin, 1):
        line = line.rstrip("\n")
        try:
            keyboard.run(line)
            print(f"done {number}", flush=True)
        except (GLib.Error, ValueError) as error:
            print(f"error {number}: {getattr(error, 'message', error)}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
