#!/usr/bin/env bash
# Text typed in the editor of the real app is not lost when WebKit's web
# process dies (SIGKILL) while the user types, before the editor's autosave
# pause has ended: the app's typing journal has it on disk, the page reloads,
# offers it back, and restoring puts it into the note. A damaged preferences file
# found at that start is named in a notification.
set -euo pipefail
app=$1
atspi_dump=$2
log=$QUILLET_ARTIFACTS/editor-crash-app.log
name=editor-crash
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"
trap 'fail "line $LINENO: $BASH_COMMAND"' ERR
page_has() { "$atspi_dump" quillet 40 2>/dev/null | grep -E "$1" >/dev/null; }
exited() { ! kill -0 "$1" 2>/dev/null; }
drafts=$XDG_DATA_HOME/Quillet/drafts
journal_has() { grep -rqF -- "$1" "$drafts" 2>/dev/null; }

mkdir -p "$XDG_CONFIG_HOME/Quillet"
echo '{"controlTaps": tru' >"$XDG_CONFIG_HOME/Quillet/preferences.json"

: >"$log"
LANG=en_GB.UTF-8 "$app" >>"$log" 2>&1 &
app_pid=$!
pids+=($app_pid)
wait_for 20 shown '^Quillet$' || fail "no editor window after start"
wid=$(window_named '^Quillet$')
wait_for 30 page_has '^ *document web: .*Quillet' || fail "the editor page did not load"

# The damaged settings file is set aside and the user is told where it went.
told() { notifications | grep -q "Quillet's settings were reset.*preferences.json.damaged-"; }
wait_for 10 told || fail "no notification about the damaged settings file: $(notifications)"

typed="Typed right before the crash, and then some more words"
seen="Typed right before"
xdotool windowactivate --sync "$wid" key ctrl+n
wait_for 10 page_has 'entry: Note text' || fail "Ctrl+N did not open a new note"
sleep 0.3
# Typing goes on, so the editor's autosave pause never ends; the moment the
# journal has the first words, typing stops and the page's process dies.
xdotool type --delay 60 "$typed" &
typist=$!
pids+=($typist)
wait_for 20 journal_has "$seen" ||
  fail "the typed text never reached the app's journal: $(cat "$drafts"/*.json 2>&1)"
kill "$typist" 2>/dev/null || true
web_processes=$(pgrep -P "$app_pid" -f WebKitWebProcess || true)
[ -n "$web_processes" ] || fail "no WebKit web process under the app"
kill -KILL $web_processes

restore_offered() { page_has 'push button: Restore'; }
wait_for 30 restore_offered ||
  fail "the reloaded editor does not offer the lost text back: $("$atspi_dump" quillet 40 --text 2>&1 | grep -E 'button|list item|panel|entry: Note text'); journal: $(cat "$drafts"/*.json 2>&1)"
"$atspi_dump" quillet 40 --press "Restore" || fail "could not press Restore"
wait_for 10 page_has "list item: $seen" || fail "restoring did not put the text into the note"
# The note is stored now: the journal lets it go.
wait_for 10 bash -c "! grep -rqF -- '$seen' '$drafts' 2>/dev/null" || fail "the draft stayed after the note was saved"

kill -TERM "$app_pid"
wait_for 15 exited "$app_pid" || fail "SIGTERM did not end the app"
echo "PASS"
