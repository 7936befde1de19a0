#!/usr/bin/env bash
# The tray as a user meets it in a real panel: xfce4-panel's tray (a
# StatusNotifierItem host) shows the icon; a left click opens the popover with
# the tray page beside it and Escape closes it; a right click shows the
# status menu, drawn by the panel, never the popover, and its Open at Login
# item works, and its first item opens the popover; during a dictation the icon shows the amber and then the green
# dot, and the plain icon 3 s later; an .m4a dragged from another window by
# a real XDND drag highlights the popover, starts one job and clears the
# highlight, and a .txt is refused without a highlight.
set -euo pipefail
app=$1
atspi_dump=$2
drag_source=$3
panel_config=$4
log=$QUILLET_ARTIFACTS/tray-app.log
name=tray
# The panel's settings are read by xfconfd, which the session bus starts with
# the session's own config folder.
mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
cp "$panel_config" "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"
page_has() { "$atspi_dump" quillet 60 2>/dev/null | grep -E "$1" >/dev/null; }

xfce4-panel --disable-wm-check >"$scratch/panel.log" 2>&1 &
panel=$!
pids+=("$panel")
watcher() { dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
  org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems 2>/dev/null; }
watcher_up() { watcher >/dev/null; }
wait_for 20 watcher_up || fail "the panel's tray did not start (see $scratch/panel.log)"

flite -voice rms -t "please call the office after lunch" -o "$scratch/speech.wav"
# Dropped files are transcribed on the device in English.
mkdir -p "$XDG_CONFIG_HOME/Quillet"
echo '{"speechEngine":"apple","speechLocales":["en-US"]}' >"$XDG_CONFIG_HOME/Quillet/preferences.json"
: >"$log"
"$app" >>"$log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_for 20 shown '^Quillet$' || fail "no editor window after start"
registered() { watcher | grep -q "StatusNotifierItem-$app_pid-1"; }
wait_for 10 registered || fail "the icon was not registered with the panel's tray"
grep -q "no tray" "$log" && fail "the app said there is no tray while the panel runs"

# The icon is the tray's first: the panel is 30 px high along the top.
icon_x=15 icon_y=15
popover() {  # the 340 × 420 window, when it is shown
  local w
  for w in $(xdotool search --onlyvisible --name '^Quillet$' 2>/dev/null); do
    xdotool getwindowgeometry "$w" | grep -q 'Geometry: 340x420' && { echo "$w"; return 0; }
  done
  return 1
}
popover_shown() { popover >/dev/null; }
popover_gone() { ! popover_shown; }

# The panel draws the icon a moment after the item registers, later still on
# a loaded machine; a click before that lands on the empty panel. The empty
# panel there is one colour, the icon many.
icon_drawn() { [ "$(import -window root -crop 22x22+4+4 -format '%k' info: 2>/dev/null || echo 0)" -gt 8 ]; }
wait_for 20 icon_drawn || { import -window root "$QUILLET_ARTIFACTS/tray-no-icon.png"; fail "the panel drew no icon"; }

# 1. Left click: the popover beside the icon, with the tray page. A click the
# panel let go by (it was still laying out) gets one more try.
for attempt in 1 2; do
  xdotool mousemove $icon_x $icon_y click 1
  wait_for 10 popover_shown && break
done
popover_shown || {
  import -window root "$QUILLET_ARTIFACTS/tray-no-popover.png"
  xdotool search --onlyvisible --name . getwindowgeometry %@ 2>/dev/null || true
  fail "a left click on the icon opened no popover"
}
wait_for 20 page_has 'Recent notes' || fail "the popover shows no tray page"
read -r px py < <(xdotool getwindowgeometry "$(popover)" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
[ "$py" -ge 30 ] && [ "$py" -le 60 ] && [ "$px" -le 20 ] || fail "the popover is at $px,$py, not under the icon"
import -window root "$QUILLET_ARTIFACTS/tray-popover.png"
xdotool key Escape
wait_for 5 popover_gone || fail "Escape did not close the popover"

# 2. Right click: the status menu, drawn by the panel, and never the popover.
login_on() { [ -f "$XDG_CONFIG_HOME/autostart/app.quillet.Quillet.desktop" ]; }
# The panel draws the menu when it has fetched it over D-Bus; keys pressed
# before it shows go nowhere, so a slow first showing gets another try.
for attempt in 1 2 3; do
  xdotool mousemove $icon_x $icon_y click 3
  sleep 1.5  # the menu has no name to wait for; a slow one gets the next try
  import -window root "$QUILLET_ARTIFACTS/tray-menu.png"
  popover_gone || fail "a right click opened the popover"
  # From the bottom: Quit Quillet, then Open at Login.
  xdotool key Up Up Return
  wait_for 3 login_on && break
  xdotool key Escape
done
login_on || fail "Open at Login from the tray's menu did nothing"
popover_gone || fail "the menu opened the popover"

# 2b. The menu's first item, Open Quillet Panel (the way in where hosts open
# the menu on a left click too), opens the popover beside the icon.
for attempt in 1 2 3; do
  xdotool mousemove $icon_x $icon_y click 3
  sleep 1.5
  xdotool key Down Return
  wait_for 5 popover_shown && break
  xdotool key Escape
done
popover_shown || { import -window root "$QUILLET_ARTIFACTS/tray-menu-panel.png"; fail "Open Quillet Panel opened no popover"; }
read -r px py < <(xdotool getwindowgeometry "$(popover)" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
[ "$py" -ge 30 ] && [ "$py" -le 60 ] && [ "$px" -le 20 ] || fail "the popover from the menu is at $px,$py, not under the icon"
xdotool key Escape
wait_for 5 popover_gone || fail "Escape did not close the popover opened from the menu"

# 3. The icon during a dictation: amber while processing, green when done,
# plain again 3 s later. The dot's pixel of the 16-pixel image tells.
dot() {
  gdbus call --session --dest "org.kde.StatusNotifierItem-$app_pid-1" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem IconPixmap 2>/dev/null |
    python3 -c '
import re, sys
text = sys.stdin.read()
first = re.search(r"\(16, 16, \[([^\]]*)\]", text)
if not first:
    print("none"); sys.exit()
data = [int(b, 16) for b in re.findall(r"0x([0-9a-f]{2})", first.group(1))]
a, r, g, b = data[(13 * 16 + 13) * 4:(13 * 16 + 13) * 4 + 4]
print("amber" if r > 180 and g > 130 and b < 90 else "green" if g > 150 and r < 120 else "plain")'
}
[ "$(dot)" = plain ] || fail "the icon shows a dot before any dictation"
seen="$scratch/dots"
( while :; do dot; sleep 0.05; done ) >"$seen" &
watch_pid=$!
pids+=("$watch_pid")
# Processing may be shorter than one look at the pixmap: every change of the
# icon is also counted as it is announced (NewIcon).
dbus-monitor --session "type='signal',interface='org.kde.StatusNotifierItem',member='NewIcon'" >"$scratch/signals" 2>&1 &
monitor_pid=$!
pids+=("$monitor_pid")
# Both watchers look before the dictation starts.
watching() { [ -s "$seen" ] && grep -q NameAcquired "$scratch/signals"; }
wait_for 10 watching || fail "the icon watchers did not start: $(cat "$scratch/signals")"
dictate "$scratch/speech.wav"
green_seen() { grep -q green "$seen"; }
wait_for 15 green_seen || fail "the icon never showed the green dot after the dictation (seen: $(sort -u "$seen" | tr '\n' ' '))"
grep -q amber "$seen" || echo "note: processing was too short to see the amber dot in the pixmap"
plain_again() { [ "$(dot)" = plain ]; }
wait_for 10 plain_again || fail "the icon did not return to plain after done"
kill "$watch_pid" "$monitor_pid"
changes=$(grep -c 'member=NewIcon' "$scratch/signals" || true)
[ "$changes" -ge 3 ] || fail "the icon changed $changes times during the dictation, not amber, green, plain"

# 4. Drops from a real XDND source onto the popover.
printf 'not audio' >"$scratch/list.txt"
ffmpeg -loglevel error -y -i "$scratch/speech.wav" -c:a aac "$scratch/talk.m4a"
drag_onto_popover() {  # FILE SHOT: drags FILE from the source window onto the popover
  "$drag_source" "$1" &
  local source=$!
  wait_for 10 shown '^Drag Source$' || fail "the drag source window did not appear"
  if ! popover_shown; then
    xdotool mousemove $icon_x $icon_y click 1
    wait_for 10 popover_shown || fail "the popover did not open for the drop"
  fi
  sleep 1  # the screenshots compare what is drawn: the page paints a moment after it shows
  import -window "$(popover)" "$scratch/before.png"
  # A hand's pace: XDND answers each move before the next.
  xdotool mousemove 900 500 sleep 0.2 mousedown 1 sleep 0.05
  for step in 850 750 650 550 450 350 250 170; do xdotool mousemove "$step" 240 sleep 0.08; done
  sleep 0.8  # the highlight is drawn
  popover_shown || fail "the popover closed while a file was dragged towards it"
  import -window "$(popover)" "$scratch/during.png"
  cp "$scratch/during.png" "$QUILLET_ARTIFACTS/$2"
  xdotool mouseup 1
  sleep 1  # the highlight is cleared
  import -window "$(popover)" "$scratch/after.png"
  kill "$source"
}
differs() { [ "$(compare -metric AE -fuzz 5% "$1" "$2" null: 2>&1 || true)" -gt 2000 ]; }

drag_onto_popover "$scratch/list.txt" tray-drag-txt.png
differs "$scratch/before.png" "$scratch/during.png" && fail "a .txt drag highlighted the popover"
grep -q "list.txt" "$log" && fail "a job was started for a .txt file"

transcriptions() { notifications | grep -c '"summary":"Transcribed ' || true; }
earlier=$(transcriptions)
drag_onto_popover "$scratch/talk.m4a" tray-drag-m4a.png
differs "$scratch/before.png" "$scratch/during.png" || fail "an .m4a drag did not highlight the popover"
# The drop overlay covers the page, so without it the popover looks different
# (its list now also shows the new job).
differs "$scratch/during.png" "$scratch/after.png" || fail "the highlight stayed after the drop"
transcribed() { notifications | grep -F '"summary":"Transcribed talk.m4a"' >/dev/null; }
wait_for 30 transcribed || fail "the drop did not end as a transcribed file job"
sleep 1  # a second job from the same drop would be as quick as the first
[ "$(transcriptions)" -eq $((earlier + 1)) ] || fail "not exactly one job: $(notifications)"

kill "$app_pid" "$panel"
# The tests after this one meet a desktop without a tray.
watcher_gone() { ! watcher_up; }
wait_for 10 watcher_gone || fail "the panel's tray stayed on the bus after the panel ended"
echo "tray app: ok"
