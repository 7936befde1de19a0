#!/usr/bin/env bash
# The command-line triggers a user binds in the desktop's own keyboard
# settings where Quillet cannot grab a shortcut: with no app running they say
# so; with the app running, --dictate-start / --dictate-stop (a press and a
# release binding) and --dictate-toggle (one binding pressed twice) dictate
# into the window in front, and --live-toggle starts and stops live mode.
set -euo pipefail
app=$1
text_target=$2
log=$QUILLET_ARTIFACTS/command-triggers.log
name=triggers
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"

sentence_a="please send the report to my manager before noon tomorrow"
sentence_b="remind me to buy milk bread and coffee on the way home"
flite -voice rms -t "$sentence_a" -o "$scratch/a.wav"
flite -voice awb -t "$sentence_b" -o "$scratch/b.wav"

# 1. Nobody to tell: a clear sentence and a failing status.
if "$app" --dictate-start >"$scratch/none.out" 2>&1; then fail "--dictate-start succeeded with no app running"; fi
grep -q "Quillet is not running" "$scratch/none.out" || fail "no app running, but it said: $(cat "$scratch/none.out")"

: >"$log"
start_app_and_text_target "$text_target" TriggerTarget "$scratch/target.txt"

# 2. A press binding and a release binding: hold to talk.
"$app" --dictate-start || fail "--dictate-start failed with the app running"
wait_for 20 listening || fail "--dictate-start started no recording"
speak_into_microphone "$scratch/a.wav"
"$app" --dictate-stop || fail "--dictate-stop failed"
wait_for 15 has_text "$scratch/target.txt" || fail "nothing was pasted after --dictate-stop"
expect_sentence "$sentence_a" "$(cat "$scratch/target.txt")" "--dictate-start and --dictate-stop"
wait_for 10 dictation_over || fail "the recording panel stayed after --dictate-stop"

# 3. One toggle binding pressed twice.
xdotool key End key Return
new_line() { [ "$(wc -l <"$scratch/target.txt")" -ge 1 ]; }
wait_for 5 new_line || fail "Return did not reach the text window"
"$app" --dictate-toggle || fail "--dictate-toggle failed"
wait_for 20 listening || fail "--dictate-toggle started no recording"
speak_into_microphone "$scratch/b.wav"
"$app" --dictate-toggle || fail "the second --dictate-toggle failed"
second_line() { sed -n 2p "$scratch/target.txt"; }
second_arrived() { [ -n "$(second_line)" ]; }
wait_for 15 second_arrived || fail "nothing was pasted after the second --dictate-toggle"
expect_sentence "$sentence_b" "$(second_line)" "--dictate-toggle twice"
wait_for 10 dictation_over || fail "the recording panel stayed after the second --dictate-toggle"

# 4. Live mode on and off.
"$app" --live-toggle || fail "--live-toggle failed"
wait_for 20 shown '^Live$' || fail "--live-toggle did not start live mode"
"$app" --live-toggle || fail "the second --live-toggle failed"
live_over() { ! shown '^Live$'; }
wait_for 10 live_over || fail "the second --live-toggle did not stop live mode"
echo "command triggers: ok"
