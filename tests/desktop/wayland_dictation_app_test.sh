#!/usr/bin/env bash
# The real app on a Wayland desktop (GNOME or KDE, from desktop-session
# --wayland), as a person uses it there: the app's windows on Xwayland, the
# text window a native Wayland one. Holding the record shortcut (pressed and
# released through the RemoteDesktop portal, like a real keyboard; the
# desktop hands it to the app through GlobalShortcuts) records from the
# virtual microphone, the words land in the Wayland window through the
# app's own RemoteDesktop session, and the user's clipboard of several types
# is back afterwards byte for byte (on GNOME through Xwayland's clipboard, on
# KDE through data control). The remote keyboard is
# granted by the consent the app keeps: a consent dialog cannot even show on
# a headless desktop. `--doctor` then finds both portals and the consent kept.
# After a restart the kept consent serves again: a transcription service on
# 127.0.0.1 hears text beyond the keyboard layout, which arrives whole, and
# then prompt mode works over text selected in a Wayland window.
# Runs inside the session (tests/desktop/in-session).
#
#   wayland_dictation_app_test.sh APP
set -euo pipefail
app=$1
name=wayland-dictation
log=$QUILLET_ARTIFACTS/wayland-$QUILLET_WAYLAND_DESKTOP-dictation-app.log
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"
work=$QUILLET_ARTIFACTS/wayland-$QUILLET_WAYLAND_DESKTOP-dictation
rm -rf "$work"
mkdir -p "$work"
# shellcheck source=wayland_test_lib.sh
. "$(dirname "$0")/wayland_test_lib.sh"
trap 'exec 3>&-; cleanup' EXIT

grant_app_keyboard

sentence="please send the report to my manager before noon tomorrow"
flite -voice rms -t "$sentence" -o "$scratch/speech.wav"
printf 'plain ✓' >"$work/plain"
printf '<b>rich</b>' >"$work/html"
printf '\x00\x01\xfe\xff binary\n' >"$work/binary"
# MIME type, the file with its bytes, the name a read leaves it under (%-escaped).
clipboard=("text/plain;charset=utf-8 plain text%2Fplain%3Bcharset%3Dutf-8" "text/html html text%2Fhtml"
  "application/x-quillet-test binary application%2Fx-quillet-test")
clipboard_is_the_users() {
  local entry mime file read_as
  rm -rf "$work/read"
  mkdir "$work/read"
  "$QUILLET_IN_ROOT" python3 "$wayland_tests/wayland_clipboard.py" get --status "$work/reader.status" \
    "$work/read" >"$work/reader.log" 2>&1 || return 1
  for entry in "${clipboard[@]}"; do
    read -r mime file read_as <<<"$entry"
    cmp -s "$work/$file" "$work/read/$read_as" || { echo "clipboard type $mime: $(od -c "$work/read/$read_as" 2>&1 | head -3)" >"$work/clipboard.diff"; return 1; }
  done
}

start_keys
start_app() {
  "$app" >>"$log" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  wait_for 30 shown '^Quillet$' || fail "no editor window after start"
}
# Holds the record shortcut on the desktop's keyboard while WAV plays.
dictate_on_wayland() {  # dictate_on_wayland WAV
  keys press ctrl+alt+r
  wait_for 20 listening || { keys release ctrl+alt+r; fail "holding the record shortcut started no recording"; }
  speak_into_microphone "$1"
  keys release ctrl+alt+r
}

: >"$log"
start_app

# The user's clipboard: several types, owned by a Wayland client.
owner_args=()
for entry in "${clipboard[@]}"; do
  read -r mime file _ <<<"$entry"
  owner_args+=("$mime=$work/$file")
done
"$QUILLET_IN_ROOT" python3 "$wayland_tests/wayland_clipboard.py" set --status "$work/owner.status" \
  "${owner_args[@]}" >"$work/owner.log" 2>&1 &
pids+=($!)
wait_for 30 file_is "$work/owner.status" owned || fail "the clipboard owner did not take the clipboard: $(cat "$work/owner.log")"

start_wayland_target "$work/target.txt"

dictate_on_wayland "$scratch/speech.wav"
wait_for 30 sentence_arrived "$sentence" "$work/target.txt" ||
  fail "the dictation did not reach the Wayland window: '$(cat "$work/target.txt" 2>/dev/null)'"
wait_for 20 dictation_over || fail "the panel still shows a dictation at work"
# What `--doctor` says on this desktop once the app has dictated: both portals,
# the remote keyboard's consent kept (KDE handed the app a restore token of
# its own on the first dictation), and the clipboard's path.
desktop_name=GNOME clipboard_path="Quillet's windows run on Xwayland"
[ "$QUILLET_WAYLAND_DESKTOP" = gnome ] ||
  desktop_name=KDE clipboard_path="read and put back through the compositor's data control"
"$app" --doctor >"$work/doctor.txt" 2>&1 || true
for line in "[ok] Session: Wayland ($desktop_name), through the desktop portals" \
  "[ok] Shortcuts on Wayland: the GlobalShortcuts portal" "[ok] Keys into other apps on Wayland: the RemoteDesktop portal" \
  "; consent given and kept" "[ok] Clipboard on Wayland: $clipboard_path"; do
  grep -qF -- "$line" "$work/doctor.txt" || fail "--doctor lacks \"$line\": $(cat "$work/doctor.txt")"
done

wait_for 20 clipboard_is_the_users || fail "the user's clipboard is not back: $(cat "$work/clipboard.diff" "$work/reader.log" 2>/dev/null)"

# A restart, now with a transcription service on 127.0.0.1. The remote
# keyboard's consent comes from the keyring again: no dialog could show here.
kill -TERM "$app_pid"
wait_for 10 exited "$app_pid" || fail "the app did not quit on SIGTERM"
beyond_layout="Grüße aus Köln: café, naïve, 5 € ✓"
server=$work/server
start_model_server "$server" sk-wayland-test-0042 "$beyond_layout"
start_app
# The editor a start opens takes the keyboard; closing it (Ctrl+W, the app
# stays) gives the keyboard back to the Wayland window, as for a user.
editor_has_keyboard() { xdotool search --onlyvisible --name '^Quillet$' 2>/dev/null | grep -qx "$(xdotool getwindowfocus 2>/dev/null)"; }
if wait_for 10 editor_has_keyboard; then
  keys chord ctrl+w
fi
wait_for 10 file_is "$work/target.status" focused || fail "the Wayland window did not get the keyboard back from the editor"

# Text beyond the keyboard layout, at the end of the window's text: pasted whole.
keys chord ctrl+end
dictate_on_wayland "$scratch/speech.wav"
ends_with_it() { [[ "$(cat "$work/target.txt")" == *"$beyond_layout" ]]; }
wait_for 30 ends_with_it ||
  fail "the text beyond the layout did not arrive whole after the restart: '$(cat "$work/target.txt")'"
wait_for 20 dictation_over || fail "the panel still shows a dictation at work"

# Prompt mode over all of the window's text, selected: the answer replaces it.
printf '%s' "Please make this much shorter." >"$server/transcript"
keys chord ctrl+a
dictate_on_wayland "$scratch/speech.wav"
wait_for 30 file_is "$work/target.txt" "Shorter: the numbers are fine." ||
  fail "the answer did not replace the selection: '$(cat "$work/target.txt")' (requests: $(cat "$server/requests" 2>/dev/null))"
as_json=$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1])[1:-1])' "$beyond_layout")
grep -qF "$as_json" "$server/requests" || fail "the selected text did not reach the model: $(cat "$server/requests")"
grep -qF sk-wayland-test-0042 "$log" && fail "the key appears in the app's log"
echo "PASS: on $QUILLET_WAYLAND_DESKTOP the held shortcut dictated \"$(cat "$work/target.txt")\" into a Wayland window; the clipboard's three types are back; after a restart, text beyond the layout arrived whole and prompt mode replaced a selection"
