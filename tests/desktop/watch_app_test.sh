#!/usr/bin/env bash
# The video folder watcher in the real app: a video made with ffmpeg from a
# spoken sentence, copied slowly into a watched folder, becomes one note and
# one "Video transcribed" notification once the copy has ended, and is left
# alone after the app restarts. New videos go to local Whisper when the build
# has it: then whisper.cpp's tiny test model stands in for a downloaded model
# (its words mean nothing, so only the note and the notification are checked).
set -euo pipefail
app=$1
atspi_dump=$2
whisper_models=${3:-}  # whisper.cpp's test models, when it was built with Quillet
log=$QUILLET_ARTIFACTS/watch-app.log
name=watch
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"
: >"$log"

page_has() { "$atspi_dump" quillet 40 2>/dev/null | grep -E "$1" >/dev/null; }
note_count() { "$atspi_dump" quillet 40 2>/dev/null | grep -c "list item: .*Source video: talk.mp4" || true; }
transcribed() { notifications | grep -c '"summary":"Video transcribed"' || true; }
notified_once() { [ "$(transcribed)" -eq 1 ]; }
exited() { ! kill -0 "$1" 2>/dev/null; }
start_app() {
  "$app" >>"$log" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  wait_for 20 shown '^Quillet$' || fail "no notes window"
  wait_for 30 page_has '^ *document web: .*Quillet' || fail "the editor page did not load"
}
quit_app() {
  kill -TERM "$app_pid"
  wait_for 15 exited "$app_pid" || fail "the app did not quit"
}

sentence="please water the plants in the garden every morning"
flite -voice rms -t "$sentence" -o "$scratch/speech.wav"
ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=navy:s=320x240:r=10 -i "$scratch/speech.wav" \
  -shortest -c:v mpeg4 -c:a aac "$scratch/talk.mp4"
watched=$scratch/watched
mkdir -p "$watched" "$XDG_CONFIG_HOME/Quillet"
if [ -n "$whisper_models" ]; then
  mkdir -p "$XDG_DATA_HOME/Quillet/models"
  cp "$whisper_models/for-tests-ggml-tiny.bin" "$XDG_DATA_HOME/Quillet/models/"
  QUILLET_WHISPER_MODELS=$(cd "$(dirname "$0")/.." && pwd)/whisper_test_catalogue.json
  export QUILLET_WHISPER_MODELS
fi
# Without Whisper in the build, the on-device recogniser in English.
printf '{"speechEngine":"apple","speechLocales":["en-US"],"speechWhisperModel":"tiny","videoWatch":true,"videoFolders":["%s"]}' \
  "$watched" >"$XDG_CONFIG_HOME/Quillet/preferences.json"
start_app

# Eight pieces a second apart: the copy outlasts the 5 s the watcher waits for quiet.
size=$(stat -c %s "$scratch/talk.mp4")
piece=$(((size + 7) / 8))
for i in 0 1 2 3 4 5 6 7; do
  dd if="$scratch/talk.mp4" of="$watched/talk.mp4" bs="$piece" skip="$i" seek="$i" count=1 conv=notrunc status=none
  [ "$(transcribed)" -eq 0 ] || fail "the video was transcribed while it was still being written"
  sleep 1
done
cmp -s "$scratch/talk.mp4" "$watched/talk.mp4" || fail "the copy differs from the video"
wait_for 90 notified_once || fail "no \"Video transcribed\" notification: $(notifications)"
notifications | grep -F '"body":"talk.mp4"' >/dev/null || fail "the notification does not name the video"
wait_for 10 page_has "list item: .*Source video: talk.mp4" || fail "no note for the video"
if [ -z "$whisper_models" ]; then
  tree=$("$atspi_dump" quillet 40 2>/dev/null)
  expect_sentence "$sentence" "$tree" "the video's note"
fi
[ "$(note_count)" -eq 1 ] || fail "expected one note for the video, found $(note_count)"
[ "$(cat "$XDG_DATA_HOME/Quillet/processed_videos.txt")" = "$watched/talk.mp4" ] ||
  fail "the record of handled videos: $(cat "$XDG_DATA_HOME/Quillet/processed_videos.txt")"

# After a restart the video is known: no second note, no second notification.
quit_app
start_app
sleep 10  # the first scan comes 2 s after start; give it room on a loaded machine
[ "$(transcribed)" -eq 1 ] || fail "the video was transcribed again after the restart"
[ "$(note_count)" -eq 1 ] || fail "a second note for the video after the restart"
! notifications | grep -F '"summary":"Skipped: talk.mp4"' >/dev/null || fail "the video was looked at again"
[ "$(wc -l <"$XDG_DATA_HOME/Quillet/processed_videos.txt")" -eq 1 ] || fail "the record grew after the restart"
echo "PASS: one note and one notification for a video copied in slowly, none again after a restart"
