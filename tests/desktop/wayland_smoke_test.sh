#!/usr/bin/env bash
# A Wayland test desktop (GNOME or KDE, from desktop-session --wayland) works
# as the app's Wayland tests need it: keys typed through the RemoteDesktop
# portal reach a native Wayland window, an X11 client's clipboard pastes
# into it, data control works where the desktop offers it (KDE), a clipboard
# of several types crosses between Wayland windows byte for byte, and a host-built GTK program maps a window on Xwayland.
# Runs inside the session (tests/desktop/in-session).
#
#   wayland_smoke_test.sh TEXT_TARGET     (the host-built X11 text_target)
set -euo pipefail

# shellcheck source=test_steps.sh
. "$(dirname "$0")/test_steps.sh"
ok() { echo "ok: $*"; }

x11_target=$1
work=$QUILLET_ARTIFACTS/wayland-smoke
rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  exec 3>&-
  [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
}
trap cleanup EXIT

# shellcheck source=wayland_test_lib.sh
. "$(dirname "$0")/wayland_test_lib.sh"
[ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] || fail "no compositor socket $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
ok "$QUILLET_WAYLAND_DESKTOP on $WAYLAND_DISPLAY, Xwayland on $DISPLAY"

start_keys
start_wayland_target "$work/target.txt"

keys type Hello, Wayland!
wait_for 20 file_is "$work/target.txt" 'Hello, Wayland!' ||
  fail "typed keys did not arrive whole: '$(cat "$work/target.txt")'"
ok "RemoteDesktop keys reach the Wayland window"

paste_arrives() {  # paste_arrives TEXT WHAT: Ctrl+V in the target adds TEXT
  local before
  before=$(cat "$work/target.txt")
  keys chord ctrl+v
  wait_for 20 file_is "$work/target.txt" "$before$1" ||
    fail "$2 was not pasted: '$(cat "$work/target.txt")'"
}

# A clipboard owned by an X11 client under Xwayland. xclip stays to serve it.
x11_text=' from X11: café ✓'
printf '%s' "$x11_text" | xclip -quiet -selection clipboard -target UTF8_STRING >"$work/xclip.log" 2>&1 &
pids+=($!)
# Wait until Wayland clients see the X11 clipboard: mutter asks xclip for its
# types when the owner changes; kwin passes it on through data control too.
x11_clipboard_bridged() {
  if [ "$QUILLET_WAYLAND_DESKTOP" = gnome ]; then
    grep -q 'request number 2' "$work/xclip.log"
  else
    [ "$("$QUILLET_IN_ROOT" wl-paste --no-newline 2>/dev/null)" = "$x11_text" ]
  fi
}
wait_for 20 x11_clipboard_bridged || fail "the X11 clipboard never reached the Wayland side"
paste_arrives "$x11_text" "the X11 client's clipboard"
ok "an X11 clipboard pastes into the Wayland window"

# Data control: a client without a window sets and reads the clipboard (KDE;
# GNOME offers no data-control protocol). Pasted in the Wayland window too.
if [ "$QUILLET_WAYLAND_DESKTOP" = kde ]; then
  data_text=' by data control: naïve ✓'
  "$QUILLET_IN_ROOT" wl-copy --type 'text/plain;charset=utf-8' "$data_text"
  [ "$("$QUILLET_IN_ROOT" wl-paste --no-newline --type 'text/plain;charset=utf-8')" = "$data_text" ] ||
    fail "wl-paste did not read back what wl-copy set"
  paste_arrives "$data_text" "the data-control clipboard"
  ok "data control sets and reads the clipboard"
fi

# A multi-type clipboard, every type back byte for byte between Wayland windows.
printf 'plain ✓' >"$work/plain"
printf '<b>rich</b>' >"$work/html"
printf '\x00\x01\xfe\xff binary\n' >"$work/binary"
"$QUILLET_IN_ROOT" python3 "$wayland_tests/wayland_clipboard.py" set --status "$work/owner.status" \
  "text/plain;charset=utf-8=$work/plain" "text/html=$work/html" \
  "application/x-quillet-test=$work/binary" >"$work/owner.log" 2>&1 &
pids+=($!)
wait_for 30 file_is "$work/owner.status" owned || fail "the clipboard owner did not take the clipboard"
"$QUILLET_IN_ROOT" python3 "$wayland_tests/wayland_clipboard.py" get --status "$work/reader.status" "$work/read" \
  >"$work/reader.log" 2>&1 || fail "the clipboard was not read: $(cat "$work/reader.log")"
for type in 'text/plain;charset=utf-8=plain' 'text/html=html' 'application/x-quillet-test=binary'; do
  grep -qxF "${type%=*}" "$work/read/types" || fail "type ${type%=*} is not offered"
  cmp "$work/${type##*=}" "$work/read/$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "${type%=*}")" ||
    fail "type ${type%=*} changed on the way"
done
ok "a multi-type clipboard reads back byte for byte"

# A host-built GTK program on Xwayland, as the app's own windows run.
GDK_BACKEND=x11 "$x11_target" --out "$work/x11-target.txt" >"$work/x11-target.log" 2>&1 &
pids+=($!)
wait_for 30 xdotool search --onlyvisible --name '^Text Target$' >/dev/null ||
  fail "the X11 window did not map: $(cat "$work/x11-target.log")"
ok "a host-built GTK program maps a window on Xwayland"
