#!/usr/bin/env bash
# Prompt mode in the real app against a chat-model server on 127.0.0.1: text
# is selected in a GTK window and an instruction is spoken into the virtual
# microphone. The server's answer (Markdown and quotes removed) replaces the
# selection and a "Prompt: ..." note is saved; "summarize this" is read aloud
# (a stream reaches the sound server); when the server fails, the selected
# text stays as it was and the instruction goes to the clipboard instead.
set -euo pipefail
app=$1
atspi_dump=$2
text_target=$3
log=$QUILLET_ARTIFACTS/prompt-app.log
name=prompt
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"
page_has() { "$atspi_dump" quillet 40 2>/dev/null | grep -E "$1" >/dev/null; }

key=sk-desktop-prompt-test-0042
server_state=$scratch/server
start_model_server "$server_state" "$key"
requests() { if [ -f "$server_state/requests" ]; then wc -l <"$server_state/requests"; else echo 0; fi; }

flite -voice rms -t "please make this much shorter" -o "$scratch/shorter.wav"
flite -voice rms -t "summarize this" -o "$scratch/summarize.wav"

: >"$log"
"$app" >>"$log" 2>&1 &
pids+=($!)
wait_for 20 shown '^Quillet$' || fail "no editor window after start"
wait_for 30 page_has '^ *document web: .*Quillet' || fail "the editor page did not load"

selected="The quarterly numbers look fine, although the second half of the year was slower than planned."
"$text_target" --class PromptTarget --text "$selected" --select --out "$scratch/prompt.txt" &
pids+=($!)
wait_for 10 shown '^Text Target$' || fail "the text window did not appear"
target=$(window_named '^Text Target$')
xdotool windowactivate --sync "$target"
sleep 0.5

# 1. An instruction: the answer replaces the selection, a note keeps it.
dictate "$scratch/shorter.wav"
answered() { [ "$(cat "$scratch/prompt.txt")" = "Shorter: the numbers are fine." ]; }
wait_for 30 answered || fail "the answer did not replace the selection: $(cat "$scratch/prompt.txt") (model requests: $(cat "$server_state/requests" 2>/dev/null))"
[ "$(requests)" = 1 ] || fail "expected one request to the model, got $(requests)"
grep -q '"keyed": true' "$server_state/requests" || fail "the key did not arrive in the Authorization header"
grep -qF "$selected" "$server_state/requests" || fail "the selected text did not reach the model"
wait_for 10 page_has 'list item: Prompt: ' || fail "no \"Prompt: ...\" note"

# 2. "summarize this": the summary is spoken.
xdotool windowactivate --sync "$target" key ctrl+a
sleep 0.3
dictate "$scratch/summarize.wav"
wait_for 20 grep -q 'Summarize this concisely' "$server_state/requests" || fail "no summary was asked for"
speaking() { [ -n "$(pactl list short sink-inputs)" ]; }
wait_for 10 speaking || fail "the summary was not spoken (no stream reached the sound server)"
answered || fail "the summary changed the window's text: $(cat "$scratch/prompt.txt")"

# 3. A failing server: the selection stays, the instruction is on the clipboard.
echo fail >"$server_state/mode"
xdotool windowactivate --sync "$target" key ctrl+a
sleep 0.3
before=$(requests)
dictate "$scratch/shorter.wav"
wait_for 20 bash -c "[ \$(wc -l <'$server_state/requests') -gt $before ]" || fail "the model was not asked"
instruction_copied() { xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null | grep -q shorter; }
wait_for 10 instruction_copied || fail "the instruction is not on the clipboard: $(xclip -selection clipboard -o 2>&1)"
sleep 1
answered || fail "a failed answer changed the selected text: $(cat "$scratch/prompt.txt")"

grep -qF "$key" "$log" && fail "the key appears in the app's log"
grep -rqF "$key" "$QUILLET_ARTIFACTS" && fail "the key appears in the test artefacts"
echo "PASS"
