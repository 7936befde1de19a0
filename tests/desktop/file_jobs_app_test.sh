#!/usr/bin/env bash
# File transcription in the real app: a recording picked in the GTK file
# chooser (File > Transcribe a File…, Ctrl+O; asking again while it is open
# brings it forward instead of opening another) and one dropped on the notes
# window each end as an "Upload" note, on the clipboard and in a notification
# the session's notification server records. A text file dropped with it
# starts nothing.
set -euo pipefail
app=$1
atspi_dump=$2
drag_source=$3
log=$QUILLET_ARTIFACTS/file-jobs-app.log
name=file-jobs
. "$(dirname "$0")/app_test_lib.sh"
: >"$log"

page_has() { "$atspi_dump" quillet 40 2>/dev/null | grep -E "$1" >/dev/null; }
notified() { notifications | grep -F "\"summary\":\"Transcribed $1\"" >/dev/null; }
clipboard() { xclip -o -selection clipboard 2>/dev/null || true; }
clipboard_has() { enough_words "$1" "$(clipboard)"; }

picked="remind me to call the dentist about my appointment next week"
dropped="we will meet again on thursday at the old station"
flite -voice rms -t "$picked" -o "$scratch/picked.wav"
ffmpeg -nostdin -loglevel error -y -i "$scratch/picked.wav" -c:a libmp3lame "$scratch/picked speech.mp3"
flite -voice awb -t "$dropped" -o "$scratch/dropped.wav"
ffmpeg -nostdin -loglevel error -y -i "$scratch/dropped.wav" -c:a libvorbis "$scratch/dropped.ogg"
echo "not a recording" >"$scratch/readme.txt"

# The on-device recogniser in English, whatever the session's locale.
mkdir -p "$XDG_CONFIG_HOME/Quillet"
echo '{"speechEngine":"apple","speechLocales":["en-US"]}' >"$XDG_CONFIG_HOME/Quillet/preferences.json"
"$app" >>"$log" 2>&1 &
pids+=($!)
wid=$(await_window --name '^Quillet$' 20)
wait_for 30 page_has '^ *document web: .*Quillet' || fail "the editor page did not load"

# Picked: Ctrl+O, then the chooser's location field.
bring_to_front "$wid"
xdotool key ctrl+o
chooser=$(await_window --name 'Select audio file to transcribe' 10)

# One chooser at a time: Ctrl+O again, and the tray menu's "Transcribe a
# File…" while another application is in front (chosen over D-Bus, which the
# modal chooser does not hold back), only bring the open one forward.
two_choosers() { [ "$(choosers)" -ge 2 ]; }
active_is_chooser() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$chooser" ]; }
xdotool key ctrl+o
menu_item=$(status_menu_item "Transcribe a File") ||
  fail "the status menu has no Transcribe a File item on the session bus"
"$drag_source" "$scratch/readme.txt" >>"$log" 2>&1 &
other=$!
pids+=("$other")
other_window=$(await_window --name '^Drag Source$' 10)
bring_to_front "$other_window"
status_menu_click "$menu_item" || fail "the status menu did not take the click"
wait_for 5 active_is_chooser || fail "the open chooser was not brought forward (in front: $(xdotool getactivewindow getwindowname 2>&1); $(choosers) choosers)"
! wait_for 2 two_choosers || fail "a second chooser opened: $(choosers) choosers"
kill "$other"
wait_for 5 eval '! shown "^Drag Source$"' || fail "the other application's window stayed"
pick_in_chooser "$chooser" "$scratch/picked speech.mp3"
wait_for 60 notified "picked speech.mp3" || fail "no notification for the picked file"
notifications | grep -F '"body":"The text is a new note and on the clipboard."' >/dev/null || fail "the notification's body"
wait_for 5 clipboard_has "$picked" || fail "clipboard after the picked file: \"$(clipboard)\""
wait_for 10 page_has "list item: .*dentist" || fail "no note for the picked file"

# Dropped: an ogg and a text file dragged together from another window.
"$drag_source" "$scratch/dropped.ogg" "$scratch/readme.txt" >>"$log" 2>&1 &
pids+=($!)
source=$(await_window --name '^Drag Source$' 10)
eval "$(xdotool getwindowgeometry --shell "$source")"
sx=$((X + WIDTH / 2)) sy=$((Y + HEIGHT / 2))
eval "$(xdotool getwindowgeometry --shell "$wid")"
tx=$((X + WIDTH / 2)) ty=$((Y + HEIGHT / 2))
# A hand's pace: GTK starts a drag on motion after the press, and XDND
# answers each move over the target before the drop is accepted.
xdotool mousemove "$sx" "$sy"
sleep 0.3
xdotool mousedown 1
for step in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove $((sx + (tx - sx) * step / 10)) $((sy + (ty - sy) * step / 10))
  sleep 0.1
done
sleep 0.5
xdotool mouseup 1
wait_for 60 notified "dropped.ogg" || fail "no notification for the dropped file"
wait_for 5 clipboard_has "$dropped" || fail "clipboard after the dropped file: \"$(clipboard)\""
wait_for 10 page_has "list item: .*thursday" || fail "no note for the dropped file"
sleep 1  # a job for the text file would start with the other one
! notified "readme.txt" || fail "the dropped text file started a job"
[ "$(notifications | grep -c '"summary":"Transcribed ')" -eq 2 ] || fail "expected two notifications: $(notifications)"
echo "PASS"
