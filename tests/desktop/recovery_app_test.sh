#!/usr/bin/env bash
# Nothing is lost when the app is told to quit mid-dictation: a dictation is
# being transcribed by a model server on 127.0.0.1 that holds the request
# when the app gets SIGTERM (as at logout). Its recording stays on disk as a
# WAV file; the next start, with the server answering, transcribes it into a
# note and lets the file go. The second start runs under a
# British English locale.
set -euo pipefail
app=$1
atspi_dump=$2
log=$QUILLET_ARTIFACTS/recovery-app.log
name=recovery
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"
trap 'fail "line $LINENO: $BASH_COMMAND"' ERR
page_has() { "$atspi_dump" quillet 40 2>/dev/null | grep -E "$1" >/dev/null; }
exited() { ! kill -0 "$1" 2>/dev/null; }
pending=$XDG_DATA_HOME/Quillet/pending
kept() { compgen -G "$pending/*.wav" >/dev/null; }

said="Nothing is lost when the session ends."
server=$scratch/server
mkdir -p "$server"
echo hang >"$server/mode"
start_model_server "$server" sk-desktop-recovery-test-7 "$said"
flite -voice rms -t "nothing is lost when the session ends" -o "$scratch/speech.wav"

: >"$log"
LANG=C.UTF-8 "$app" >>"$log" 2>&1 &
app_pid=$!
pids+=($app_pid)
wait_for 20 shown '^Quillet$' || fail "no editor window after start"
wait_for 30 page_has '^ *document web: .*Quillet' || fail "the editor page did not load"

# 1. The server holds the transcription; the session ends meanwhile.
dictate "$scratch/speech.wav"
wait_for 20 test -s "$server/held" || fail "the recording never reached the model server"
wait_for 10 kept || fail "no recording is kept in $pending while it is transcribed"
kill -TERM "$app_pid"
wait_for 15 exited "$app_pid" || fail "SIGTERM did not end the app"
status=0
wait "$app_pid" || status=$?
[ "$status" = 0 ] || fail "the app exited with status $status after SIGTERM"
kept || fail "the recording did not survive the quit"
recording=$(compgen -G "$pending/*.wav" | head -1)
[ "$(head -c 4 "$recording")" = RIFF ] || fail "the kept recording is not a WAV file: $recording"

# 2. The next start, with a server that answers, makes the note.
echo answer >"$server/mode"
LANG=en_GB.UTF-8 "$app" >>"$log" 2>&1 &
app_pid=$!
pids+=($app_pid)
wait_for 20 shown '^Quillet$' || fail "no editor window after the restart"
wait_for 30 page_has "list item: $said" || fail "the interrupted dictation did not become a note"
wait_for 10 bash -c "! compgen -G '$pending/*.wav' >/dev/null" || fail "the recording was kept after its note was saved"

kill -TERM "$app_pid"
wait_for 15 exited "$app_pid" || fail "SIGTERM did not end the app"
echo "PASS"
