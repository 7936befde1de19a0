#!/usr/bin/env bash
# Live mode as a user does it, in the real app with the on-device recogniser:
# a triple tap of Control turns it on, three sentences with pauses play into
# the microphone, each is typed into the text window in front as it is cut,
# in order, and all of them go into one live note. The third sentence is
# still open when a triple tap turns live mode off: it still arrives.
# No language is set in the settings, so the session's locale (LANG, which
# CTest sets to C.UTF-8 for one run and en_GB.UTF-8 for another) decides
# which model hears the sentences.
set -euo pipefail
app=$1
atspi_dump=$2
text_target=$3
log=$QUILLET_ARTIFACTS/live-app-${LANG:-no-locale}.log
name=live
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"
page_dump() { "$atspi_dump" quillet 40 2>/dev/null; }

sentences=("please send the report to my manager before noon tomorrow"
  "remind me to buy milk bread and coffee on the way home"
  "the weather today is sunny with a light wind from the west")
voices=(rms awb slt)
for i in 0 1 2; do flite -voice "${voices[$i]}" -t "${sentences[$i]}" -o "$scratch/$i.wav"; done
triple_tap() { xdotool key --delay 100 ctrl ctrl ctrl; }

: >"$log"
# glibc runs a program under C when its locale is not generated: make sure
# this run is under the locale it names.
if [ -n "$(locale 2>&1 >/dev/null)" ]; then fail "the locale ${LANG:-} is not generated here (scripts/setup generates en_GB.UTF-8): $(locale 2>&1 >/dev/null)"; fi
echo "live mode under: $(locale | tr "\n" " ")" >>"$log"
# The on-device recogniser with the settings' languages left empty.
mkdir -p "$XDG_CONFIG_HOME/Quillet"
echo '{"speechEngine":"apple"}' >"$XDG_CONFIG_HOME/Quillet/preferences.json"
start_app_and_text_target "$text_target" LiveTarget "$scratch/target.txt"
wait_for 30 bash -c "\"$atspi_dump\" quillet 40 2>/dev/null | grep -q 'document web: .*Quillet'" ||
  fail "the editor page did not load"
target=$(await_window --name '^Text Target$')
bring_to_front "$target"

triple_tap
wait_for 20 listening || fail "a triple tap did not start live mode"
speak_into_microphone "$scratch/0.wav"
sleep 2.5  # a pause past the 1.2 s of quiet that cuts a stretch
paplay -d dictsink "$scratch/1.wav"
sleep 2.5  # the same pause
paplay -d dictsink "$scratch/2.wav"
triple_tap  # the third stretch is still open: stopping cuts it

third_arrived() { [ "$(words_heard "${sentences[2]}" "$(cat "$scratch/target.txt" 2>/dev/null)")" -ge 8 ]; }
wait_for 30 third_arrived || fail "the last sentence did not arrive after live mode was turned off: $(cat "$scratch/target.txt")"
sleep 1  # nothing further may come
typed=$(cat "$scratch/target.txt")
for i in 0 1 2; do expect_sentence "${sentences[$i]}" "$typed" "sentence $((i + 1))"; done
# In order, each followed by one space.
[[ "$typed" =~ report.*milk.*weather ]] || fail "the chunks were not typed in order: $typed"
[[ "$typed" == *" " ]] || fail "the last chunk has no trailing space: \"$typed\""

# One live note holds the three chunks: it is listed with the first, and a
# search of all notes for a word of the last finds that same note.
page_has() { page_dump | grep -E "$1" >/dev/null; }  # no -q: a reader that stops early fails the pipe
# "report" is what the order check above found in the first chunk (the
# recogniser may have heard its first words differently).
live_note='list item: .*report.*Live'
wait_for 10 page_has "$live_note" || { page_dump >"$QUILLET_ARTIFACTS/live-app-tree.txt"; fail "no live note starts with the first chunk"; }
[ "$(page_dump | grep -c 'list item:')" = 1 ] || fail "the chunks went into more than one note"
editor=$(await_window --name '^Quillet$')
bring_to_front "$editor"
xdotool key ctrl+shift+f
wait_for 10 focused_on 'Search all notes' || fail "Ctrl+Shift+F did not put the keyboard in the search field"
xdotool type --delay 30 "weather"
wait_for 10 page_has "list item: .*report.*weather.*Live 1 match" || { page_dump >"$QUILLET_ARTIFACTS/live-app-tree.txt"; fail "the live note does not hold the last chunk"; }
echo "PASS"
