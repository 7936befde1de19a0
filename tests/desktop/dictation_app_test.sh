#!/usr/bin/env bash
# Dictation as a user does it, in the real app: a text window is in front,
# the record shortcut is held while a sentence plays into the microphone, and
# on release the words land in that window, a note holds them and the
# clipboard the user had (an image and a text) is back 1.5 s later. Then the same with a double tap
# of Control to start and to stop, copying something right after the paste
# (the newer copy stays). Prompt mode with a held shortcut reads the
# selection of a text window and of a window that only answers its copy
# shortcut. Finally a second app start finds the record
# shortcut taken and says so on the recording panel.
set -euo pipefail
app=$1
atspi_dump=$2
text_target=$3
input_probe=$4
clipboard_owner=$5
copy_target=$6
log=$QUILLET_ARTIFACTS/dictation-app.log
name=dictation
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"
page_has() { "$atspi_dump" quillet 40 2>/dev/null | grep -E "$1" >/dev/null; }

sentence_a="please send the report to my manager before noon tomorrow"
sentence_b="remind me to buy milk bread and coffee on the way home"
flite -voice rms -t "$sentence_a" -o "$scratch/a.wav"
flite -voice awb -t "$sentence_b" -o "$scratch/b.wav"
convert -size 1200x900 plasma:fractal "$scratch/before.png"

: >"$log"
"$app" >>"$log" 2>&1 &
pids+=($!)
wait_for 20 shown '^Quillet$' || fail "no editor window after start"
wait_for 30 page_has '^ *document web: .*Quillet' || fail "the editor page did not load"

"$text_target" --class DictationTarget --out "$scratch/target.txt" &
pids+=($!)
target=$(await_window --name '^Text Target$' 10)
bring_to_front "$target"

# 1. Hold the record shortcut, speak, release.
# Another application's clipboard: an image and a text.
printf 'Caption: the plasma picture\n' >"$scratch/before.txt"
"$clipboard_owner" image/png="$scratch/before.png" UTF8_STRING="$scratch/before.txt" >"$scratch/owner.log" 2>&1 &
pids+=($!)
wait_for 10 grep -qs ready "$scratch/owner.log" || fail "the other application did not take the clipboard"
dictate "$scratch/a.wav"
wait_for 15 has_text "$scratch/target.txt" || fail "nothing was pasted into the text window"
pasted=$(cat "$scratch/target.txt")
expect_sentence "$sentence_a" "$pasted" "held shortcut"
first_words=$(cut -d' ' -f1-3 <<<"$pasted")
wait_for 10 page_has "list item: $first_words" || fail "no note holds \"$pasted\""
image_restored() {
  xclip -selection clipboard -o -t image/png >"$scratch/after.png" 2>/dev/null && cmp -s "$scratch/before.png" "$scratch/after.png"
}
wait_for 10 image_restored || fail "the image on the clipboard is not restored byte for byte"
xclip -selection clipboard -o -t UTF8_STRING >"$scratch/after.txt" || fail "the clipboard has no text after the paste"
cmp -s "$scratch/before.txt" "$scratch/after.txt" || fail "the text on the clipboard is not restored byte for byte"

# 2. Double tap Control to start and again to stop; copy right after the paste.
# xclip stays behind to serve the clipboard: keep it off the test's output.
printf 'kept text' | xclip -selection clipboard -t UTF8_STRING -i >/dev/null 2>&1
bring_to_front "$target"
xdotool key End key Return
new_line() { [ "$(wc -l <"$scratch/target.txt")" -ge 1 ]; }
wait_for 5 new_line || fail "Return did not reach the text window"
xdotool key --delay 120 ctrl ctrl
wait_for 20 listening || fail "a double tap started no recording"
speak_into_microphone "$scratch/b.wav"
xdotool key --delay 120 ctrl ctrl
second_line() { sed -n 2p "$scratch/target.txt"; }
second_arrived() { [ -n "$(second_line)" ]; }
wait_for 15 second_arrived || fail "the double-tap recording pasted nothing"
expect_sentence "$sentence_b" "$(second_line)" "double tap"
printf 'copied meanwhile' | xclip -selection clipboard -t UTF8_STRING -i >/dev/null 2>&1
# The restore falls due 1.5 s after the paste; past that, a skipped restore
# can no longer happen late.
sleep 2
[ "$(xclip -selection clipboard -o -t UTF8_STRING)" = "copied meanwhile" ] || fail "the newer copy was replaced by the old clipboard"

# 3. Prompt mode: with text selected, the spoken command "copy" copies the
# selection (not the spoken word) and leaves the text window as it was.
selected="The quarterly numbers look fine."
"$text_target" --class PromptTarget --text "$selected" --select --out "$scratch/prompt.txt" &
pids+=($!)
prompt_window=$(await_window --class '^PromptTarget$' 10)
bring_to_front "$prompt_window"
flite -voice rms -t "copy" -o "$scratch/copy.wav"
dictate "$scratch/copy.wav"
clipboard_is_selection() { [ "$(xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null)" = "$selected" ]; }
wait_for 10 clipboard_is_selection || fail "\"copy\" did not copy the selected text (clipboard: $(xclip -selection clipboard -o 2>&1))"
[ "$(cat "$scratch/prompt.txt")" = "$selected" ] || fail "the prompt window's text changed: $(cat "$scratch/prompt.txt")"

# 3b. The same with a window that only answers its copy shortcut (no
# accessible text, no PRIMARY): the shortcut's grab lets the copy through and
# the window sees Ctrl+C, not Ctrl+Alt+C.
drawn="Text only the copy shortcut can reach."
"$copy_target" --selection "$drawn" --log "$scratch/copy-keys.log" &
pids+=($!)
copy_window=$(await_window --name '^Copy Target$' 10)
bring_to_front "$copy_window"
dictate "$scratch/copy.wav"
clipboard_is_drawn() { [ "$(xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null)" = "$drawn" ]; }
wait_for 10 clipboard_is_drawn || fail "a held shortcut did not reach prompt mode through the copy shortcut (keys the window saw: $(tr '\n' ' ' <"$scratch/copy-keys.log" 2>/dev/null))"
grep -qx 'ctrl+c' "$scratch/copy-keys.log" || fail "the window did not see a plain Ctrl+C: $(cat "$scratch/copy-keys.log")"

# 4. Another client holding the shortcuts: the app says they are taken.
editor=$(await_window --name '^Quillet$')
bring_to_front "$editor"
xdotool key ctrl+q
wait_for 15 bash -c "! kill -0 ${pids[0]} 2>/dev/null" || fail "Ctrl+Q did not quit"
echo "--- second start, shortcut taken" >>"$log"
"$input_probe" >"$scratch/probe.log" 2>&1 &
pids+=($!)
wait_for 10 grep -qs ready "$scratch/probe.log" || fail "the other client did not start"
"$app" >>"$log" 2>&1 &
pids+=($!)
wait_for 20 grep -q 'not registered (status 10)' "$log" || fail "the taken shortcut was not noticed"
wait_for 10 shown 'is taken by another app' || fail "the recording panel does not name the taken shortcut"
echo "PASS"
