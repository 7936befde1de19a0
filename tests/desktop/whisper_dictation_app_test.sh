#!/usr/bin/env bash
# Local Whisper in the real app, a dictation and then a file job, with
# whisper.cpp's tiny test model (the real file layout with random weights, so
# its words mean nothing) standing in for a downloaded model.
# The dictation: the shortcut is held while a sentence plays into the
# microphone; on release the engine must answer without an error: its text,
# or when it hears no words the live preview's, lands in the window in front
# and in a note, or the panel says "Nothing heard". A failed Whisper shows its
# error on the panel for 4 s beside the kept preview. No panel left working,
# no recording left pending.
# The file job: a recording picked in the file chooser (Ctrl+O in the notes
# window) gets what `quillet transcribe --engine whisper` gives for it (the
# on-device recogniser would hear the words): its text as a new note, on the
# clipboard and in a notification, or "No speech found" in the tray panel's
# job list and no note. Either way the panel lists the job as finished.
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
flite -voice awb -t "remember to send the report to the team before noon" -o "$scratch/memo.wav"
recording="$scratch/team memo.ogg"
ffmpeg -nostdin -loglevel error -y -i "$scratch/memo.wav" -c:a libvorbis "$recording"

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

# The file job, with the tray panel open on its job list.
notes_listed() { "$atspi_dump" quillet 40 2>/dev/null | sed -n '/list box: Notes$/,/footer:/p' | grep -c 'list item: ' || true; }
# The line under the file's name in the panel's job list: its status while
# it runs ("Reading the audio", "Transcribing · ~9s left"), then "Done,
# copied" or its error.
job_line() {
  "$atspi_dump" quillet 40 --text 2>/dev/null | grep -A1 -F "| $(basename "$recording")" | tail -n +2 | sed 's/^.*| //'
}
job_ended() { local line; line=$(job_line); [ -n "$line" ] && ! grep -E '^(Reading the audio|Transcribing)|%$' <<<"$line" >/dev/null; }
notified() { notifications | grep -F "\"summary\":\"Transcribed $(basename "$recording")\"" >/dev/null; }
clipboard() { xclip -o -selection clipboard 2>/dev/null || true; }
notes_before=$(notes_listed)
one_more_note() { [ "$(notes_listed)" -eq $((notes_before + 1)) ]; }
bring_to_front "$(await_window --name '^Quillet$' 5)"
xdotool key ctrl+o
pick_in_chooser "$(await_window --name 'Select audio file to transcribe' 10)" "$recording"
panel_item=$(status_menu_item "Open Quillet Panel") || fail "the status menu has no Open Quillet Panel item"
status_menu_click "$panel_item" || fail "the status menu did not take the click"
wait_for 90 job_ended || fail "the file job did not end: the panel shows \"$(job_line)\""
outcome=$(job_line)
case $outcome in
  "Done, copied" | "No speech found") ;;
  *) fail "the file job with local Whisper failed: \"$outcome\"" ;;
esac
# The same file and settings from the command line: Whisper's own answer.
if heard=$("$app" transcribe --engine whisper "$recording" 2>"$scratch/transcribe-error.txt"); then
  [ "$outcome" = "Done, copied" ] || fail "the job ended \"$outcome\" where Whisper hears \"$heard\""
  wait_for 10 notified || fail "no notification for the file: $(notifications)"
  [ "$(clipboard)" = "$heard" ] || fail "the clipboard holds \"$(clipboard)\", Whisper heard \"$heard\""
  wait_for 10 one_more_note || fail "no new note for the file"
  echo "the file job heard: $heard"
else
  grep -Fx "quillet: $recording: No speech found" "$scratch/transcribe-error.txt" >/dev/null ||
    fail "Whisper on the command line: $(cat "$scratch/transcribe-error.txt")"
  [ "$outcome" = "No speech found" ] || fail "the job ended \"$outcome\" where Whisper finds no speech"
  ! notified || fail "a notification for a file without speech"
  [ "$(notes_listed)" -eq "$notes_before" ] || fail "a note for a file without speech"
  echo "Whisper's test model heard no words in the file"
fi
echo "PASS: a dictation and a file job with local Whisper and its test model ran end to end"
