#!/usr/bin/env bash
# The app as a user meets it: it starts with its editor window and menus in
# front, a second launch reopens the first instance, closing hides the window,
# and quitting (Ctrl+Q or a polite signal) ends the process cleanly.
set -euo pipefail
app=$1
atspi_dump=$2
log=$QUILLET_ARTIFACTS/app-lifecycle.log
name=lifecycle
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"
trap 'cleanup; xdotool set_num_desktops 1 2>/dev/null || true' EXIT

visible_window() { window_named '^Quillet$'; }
window_shown() { [ -n "$(visible_window)" ]; }
window_hidden() { [ -z "$(visible_window)" ]; }
editor_in_front() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$(visible_window)" ]; }

start_app() {
  "$app" >>"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_for 20 window_shown || fail "no visible window titled Quillet after start"
}

: >"$log"
start_app
# The window manager makes a new window active a moment after it maps it.
wait_for 5 editor_in_front || fail "the editor is not in front after launch"

# Menus, as assistive technology sees them.
tree=$(wait_for 10 "$atspi_dump" quillet >/dev/null && "$atspi_dump" quillet)
for title in "Quillet" "About Quillet" "Settings…" "Hide Quillet" "Hide Others" "Quit Quillet" "File" "New Note" \
             "Transcribe a File…" "Close Window" "Edit" "Undo" "Redo" "Cut" "Copy" "Paste" "Select All" \
             "Find in Note" "Find in All Notes" "Window" "Minimize" "Editor"; do
  grep -qxE " *menu( item)?: $title" <<<"$tree" || fail "menu entry '$title' missing from the accessibility tree"
done

# The editor shortcut hides the editor that is in front and brings it back.
xdotool key ctrl+alt+e
wait_for 5 window_hidden || fail "the editor shortcut did not hide the editor"
xdotool key ctrl+alt+e
wait_for 5 window_shown || fail "the editor shortcut did not bring the editor back"
wait_for 5 has_keyboard "$(visible_window)" || fail "the editor came back without the keyboard"

# Ctrl+W hides the window (the app keeps running); a second launch brings it back.
xdotool key ctrl+w
wait_for 5 window_hidden || fail "Close Window did not hide the editor"
kill -0 "$pid" || fail "closing the window quit the app"
timeout 10 "$app" >>"$log" 2>&1 || fail "second launch did not hand over to the running instance"
wait_for 5 window_shown || fail "a second launch did not reopen the editor"
# Instances on this test desktop (other desktops on the machine may run their own).
instances() {
  local n=0 p
  for p in $(pgrep -x quillet); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "DISPLAY=$DISPLAY" && n=$((n + 1))
  done
  echo "$n"
}
[ "$(instances)" = 1 ] || fail "more than one instance is running"

# A second launch also brings a visible editor to the front: covered by
# another window, and on another workspace.
xterm -title Cover -geometry 200x60+0+0 2>/dev/null &
cover_pid=$!
pids+=("$cover_pid")
cover=$(await_window --name '^Cover$' 10)
xdotool windowactivate --sync "$cover"
editor_in_front && fail "the covering window did not take the front"
timeout 10 "$app" >>"$log" 2>&1 || fail "second launch did not hand over to the running instance"
wait_for 5 editor_in_front || fail "a second launch left the covered editor behind another window"
xdotool set_num_desktops 2
xdotool set_desktop_for_window "$(visible_window)" 1
xdotool set_desktop 0
wait_for 5 bash -c '[ "$(xdotool get_desktop)" = 0 ]' || fail "could not switch to the first workspace"
timeout 10 "$app" >>"$log" 2>&1 || fail "third launch did not hand over to the running instance"
wait_for 5 editor_in_front || fail "a second launch did not bring the editor from another workspace"
kill "$cover_pid" 2>/dev/null || true
xdotool set_num_desktops 1

# Ctrl+Q runs the quit flow and the process ends with status 0.
bring_to_front "$(visible_window)"
xdotool key ctrl+q
wait_for 10 exited "$pid" || fail "Ctrl+Q did not quit"
wait "$pid" || fail "the app exited with status $? after Ctrl+Q"

# A polite signal from the session takes the same path.
start_app
kill -TERM "$pid"
wait_for 10 exited "$pid" || fail "SIGTERM did not quit"
wait "$pid" || fail "the app exited with status $? after SIGTERM"
echo "PASS"
