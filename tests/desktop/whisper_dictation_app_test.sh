#!/usr/bin/env bash
# A dictation with local Whisper in the real app: whisper.cpp's tiny test
# model (the real file layout with random weights, so its words mean nothing)
# stands in for a downloaded model. The shortcut is held while a sentence
# plays into the microphone; on release the engine must answer without an
# error: its text, or when it hears no words the live preview's, lands in the
# window in front and in a note, or the panel says "Nothing heard". A failed
# Whisper shows its error on the panel for 4 s beside the kept preview. No
# panel left working, no recording left pending.
set -euo pipefail
app=$1
atspi_dump=$2
text_target=$3
whisper_models=$4
log=$QUILLET_ARTIFACTS/whisper-dictation-app.log
name=whisper-dictation
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"
page_has() { "$atspi_dump" quillet 40 2>/dev/null | grep -E "$1" >/dev/null; }

mkdir -p "$XDG_DATA_HOME/Quillet/models" "$XDG_CONFIG_HOME/Quillet"
cp "$whisper_models/for-tests-ggml-tiny.bin" "$XDG_DATA_HOME/Quillet/models/"
QUILLET_WHISPER_MODELS=$(cd "$(dirname "$0")/.." && pwd)/whisper_test_catalogue.json
export QUILLET_WHISPER_MODELS
echo '{"speechEngine": "whisper", "speechWhisperModel": "tiny"}' >"$XDG_CONFIG_HOME/Quillet/preferences.json"
flite -voice rms -t "please call the office and move the meeting to friday" -o "$scratch/speech.wav"

: >"$log"
start_app_and_text_target "$text_target" WhisperTarget "$scratch/target.txt"
wait_for 30 page_has '^ *document web: .*Quillet' || fail "the editor page did not load"
dictate "$scratch/speech.wav"

# The engine's answer: text in the window, or "Nothing heard" for no words.
pasted() { has_text "$scratch/target.txt"; }
answered() { pasted || shown '^Nothing heard$'; }
panels() { xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | sort -u | tr '\n' '|'; }
wait_for 60 answered || fail "local Whisper gave no answer; windows on screen: $(panels)"
if pasted; then
  ! shown "Kept the live text instead" || fail "local Whisper failed: $(panels)"
  echo "pasted: $(cat "$scratch/target.txt")"
  # The notes list was empty: any note is this dictation's.
  wait_for 10 page_has 'list item: ' || fail "no note holds the pasted text"
else
  echo "Whisper's test model heard no words"
fi
wait_for 10 dictation_over || fail "the panel still shows a dictation at work: $(panels)"
wait_for 10 bash -c "! compgen -G '$XDG_DATA_HOME/Quillet/pending/*.wav' >/dev/null" ||
  fail "the recording was left pending: $(ls "$XDG_DATA_HOME/Quillet/pending")"
echo "PASS: a dictation with local Whisper and its test model ran end to end"
