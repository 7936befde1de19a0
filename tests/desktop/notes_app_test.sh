#!/usr/bin/env bash
# The editor as a user meets it in the real app: the page is there after
# start, a note typed into it survives quitting and starting again, and the
# settings screen opens from the menu's key. Screenshots of the editor and
# of the settings screen are kept in $QUILLET_ARTIFACTS.
set -euo pipefail
app=$1
atspi_dump=$2
log=$QUILLET_ARTIFACTS/notes-app.log
# Notes and preferences of this test only; a failed check does not leave the app running.
name=notes-app
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"

exited() { ! kill -0 "$1" 2>/dev/null; }
# The page as assistive technology reads it.
page_has() { "$atspi_dump" quillet 40 2>/dev/null | grep -E "$1" >/dev/null; }  # no -q: a reader that stops early fails the pipe

start_app() {
  "$app" >>"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  wid=$(await_window --name '^Quillet$' 20)
}
quit_app() {
  bring_to_front "$wid"
  xdotool key ctrl+q
  wait_for 15 exited "$pid" || fail "Ctrl+Q did not quit"
  wait "$pid" || fail "the app exited with status $? after Ctrl+Q"
}
screenshot() { import -window "$wid" "$QUILLET_ARTIFACTS/$1" || fail "could not take the screenshot $1"; }

: >"$log"
start_app
wait_for 30 page_has '^ *document web: .*Quillet' || fail "the editor page did not load"
wait_for 10 page_has 'heading: No notes yet' || fail "a fresh start does not show the empty editor"

note="Remember the milk 42"
bring_to_front "$wid"
xdotool key ctrl+n
wait_for 10 page_has 'entry: Note text' || fail "Ctrl+N did not open a new note"
wait_for 5 focused_on 'Note text' || fail "the new note does not have the keyboard"
xdotool type --delay 30 "$note"
xdotool key Return
xdotool type --delay 30 "A second line, typed by xdotool."
wait_for 20 page_has "list item: $note" ||
  { "$atspi_dump" quillet 40 --text >"$QUILLET_ARTIFACTS/notes-app-tree.txt"; fail "the typed note is not in the list (page: notes-app-tree.txt)"; }
sleep 0.5  # for the screenshot only: the page paints a moment after its tree changes
screenshot notes-editor.png

bring_to_front "$wid"
xdotool key ctrl+comma
wait_for 10 page_has "(heading|landmark): Settings" || { "$atspi_dump" quillet 40 > "$QUILLET_ARTIFACTS/notes-app-tree.txt"; fail "Ctrl+, did not open the settings screen"; }
sleep 0.5  # for the screenshot only, as above
screenshot notes-settings.png
# The desktop check of Settings > System runs in the app and lists its report.
"$atspi_dump" quillet 60 --press "Check desktop" || fail "no Check desktop button in the settings screen"
wait_for 20 page_has "list item: Dictation can work on this desktop" || fail "the desktop check showed no verdict"
page_has "list item: ✓ Session: X11" || fail "the desktop check has no session line"
xdotool key Escape

# Quitting saves the note; the next start finds it.
quit_app
start_app
wait_for 30 page_has "list item: $note" || fail "the note did not survive a restart"
quit_app
echo "PASS"
