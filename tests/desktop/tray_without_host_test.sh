#!/usr/bin/env bash
# A desktop without any tray (no StatusNotifierWatcher on the bus, no system
# tray selection): the app starts, says so in one log line, and dictation
# still lands in the window in front.
set -euo pipefail
app=$1
text_target=$2
log=$QUILLET_ARTIFACTS/tray-without-host.log
name=tray-none
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"

if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher | grep -q 'boolean true'; then
  fail "a tray host is still on the bus"
fi

sentence="please send the report to my manager before noon tomorrow"
flite -voice rms -t "$sentence" -o "$scratch/speech.wav"
: >"$log"
"$app" >>"$log" 2>&1 &
pids+=($!)
wait_for 20 shown '^Quillet$' || fail "no editor window after start"
said() { grep -q "no tray" "$log"; }
wait_for 10 said || fail "the log does not say there is no tray"

"$text_target" --class TrayTarget --out "$scratch/target.txt" &
pids+=($!)
target=$(await_window --name '^Text Target$' 10)
bring_to_front "$target"
dictate "$scratch/speech.wav"
wait_for 15 has_text "$scratch/target.txt" || fail "dictation pasted nothing without a tray"
expect_sentence "$sentence" "$(cat "$scratch/target.txt")" "dictation without a tray"
[ "$(grep -c "no tray" "$log")" = 1 ] || fail "the missing tray was logged more than once"
echo "tray without host: ok"
