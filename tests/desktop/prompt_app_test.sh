#!/usr/bin/env bash
# Cloud dictation and prompt mode in the real app against a model server on
# 127.0.0.1 that speaks the OpenAI transcription and chat APIs. Text is
# selected in a GTK window and an instruction is spoken into the virtual
# microphone; the server transcribes it and answers. The answer (Markdown and
# quotes removed) replaces the selection and a "Prompt: ..." note is saved;
# "summarize this" is read aloud (a stream reaches the sound server); when the
# model fails, the selected text stays as it was and the instruction goes to
# the clipboard instead. Last, a plain dictation is transcribed by the server
# and pasted.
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
server=$scratch/server
start_model_server "$server" "$key" "Please make this much shorter."
hears() { printf '%s' "$1" >"$server/transcript"; }
chats() { grep -c '"/v1/chat/completions"' "$server/requests" 2>/dev/null || true; }
# Real speech goes into the microphone; the server decides what it said.
flite -voice rms -t "please make this much shorter" -o "$scratch/speech.wav"

: >"$log"
"$app" >>"$log" 2>&1 &
app_pid=$!
pids+=($app_pid)
# The recording panel's window title is its text: what the app last said.
panel_says() { for w in $(xdotool search --all --pid "$app_pid" --name '.' 2>/dev/null); do xdotool getwindowname "$w"; done | grep -v '^Quillet$' | tr '\n' '|'; }
wait_for 20 shown '^Quillet$' || fail "no editor window after start"
wait_for 30 page_has '^ *document web: .*Quillet' || fail "the editor page did not load"

selected="The quarterly numbers look fine, although the second half of the year was slower than planned."
"$text_target" --class PromptTarget --text "$selected" --select --out "$scratch/prompt.txt" &
pids+=($!)
target=$(await_window --name '^Text Target$' 10)
bring_to_front "$target"
# The text window's selection, which it offers as PRIMARY while it has one.
selected() { xclip -o -selection primary 2>/dev/null; }
all_selected() { [ "$(selected)" = "$(cat "$scratch/prompt.txt")" ]; }
nothing_selected() { ! selected >/dev/null; }

# 1. An instruction: the answer replaces the selection, a note keeps it.
dictate "$scratch/speech.wav"
answered() { [ "$(cat "$scratch/prompt.txt")" = "Shorter: the numbers are fine." ]; }
wait_for 30 answered || fail "the answer did not replace the selection: $(cat "$scratch/prompt.txt") (requests: $(cat "$server/requests" 2>/dev/null); panel: $(panel_says))"
[ "$(chats)" = 1 ] || fail "expected one request to the model, got $(chats)"
grep -q '"/v1/audio/transcriptions", "user": "", "keyed": true' "$server/requests" ||
  fail "the recording did not reach the transcription service with the key"
grep -q '"user": "Text: .*Instruction: Please make this much shorter.", "keyed": true' "$server/requests" ||
  fail "the chat request lacks the instruction or the key: $(cat "$server/requests")"
grep -qF "$selected" "$server/requests" || fail "the selected text did not reach the model"
wait_for 10 page_has 'list item: Prompt: Please make this much shorter' || fail "no \"Prompt: ...\" note"

# 2. "summarize this": the summary is spoken.
hears "Summarize this."
bring_to_front "$target"
xdotool key ctrl+a
wait_for 5 all_selected || fail "Ctrl+A did not select the text"
dictate "$scratch/speech.wav"
wait_for 20 grep -q 'Summarize this concisely' "$server/requests" || fail "no summary was asked for (panel: $(panel_says))"
speaking() { [ -n "$(pactl list short sink-inputs)" ]; }
wait_for 10 speaking || fail "the summary was not spoken (no stream reached the sound server)"
answered || fail "the summary changed the window's text: $(cat "$scratch/prompt.txt")"

# 3. A failing model: the selection stays, the instruction is on the clipboard.
echo fail >"$server/mode"
hears "Make it formal."
bring_to_front "$target"
xdotool key ctrl+a
wait_for 5 all_selected || fail "Ctrl+A did not select the text"
dictate "$scratch/speech.wav"
instruction_copied() { [ "$(xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null)" = "Make it formal." ]; }
wait_for 20 instruction_copied || fail "the instruction is not on the clipboard: $(xclip -selection clipboard -o 2>&1) (panel: $(panel_says))"
wait_for 5 bash -c "$(declare -f panel_says); app_pid=$app_pid; panel_says | grep -q 'The instruction is in a new note and on the clipboard.'" ||
  fail "the panel does not say where the instruction went: $(panel_says)"
sleep 1  # a paste of the failed answer would come within this
answered || fail "a failed answer changed the selected text: $(cat "$scratch/prompt.txt")"
wait_for 10 page_has 'list item: Make it formal' || fail "no note keeps the instruction"

# 4. Plain dictation through the cloud: nothing selected, the transcript is pasted.
echo answer >"$server/mode"
hears "Transcribed by the loopback server."
bring_to_front "$target"
xdotool key ctrl+End
wait_for 5 nothing_selected || fail "Ctrl+End did not clear the selection"
dictate "$scratch/speech.wav"
transcribed() { grep -q 'fine.Transcribed by the loopback server.$' "$scratch/prompt.txt"; }
wait_for 20 transcribed || fail "the cloud transcription was not pasted: $(cat "$scratch/prompt.txt") (panel: $(panel_says))"

grep -qF "$key" "$log" && fail "the key appears in the app's log"
grep -rqF "$key" "$QUILLET_ARTIFACTS" && fail "the key appears in the test artefacts"
echo "PASS"
