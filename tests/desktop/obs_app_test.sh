#!/usr/bin/env bash
# OBS control with the real OBS Studio: OBS runs on an Xvfb display of its
# own (so it never films itself) with its WebSocket server on a random port
# behind a password, which the app has in its keyring. A held-shortcut
# dictation makes exactly one recording: OBS is idle before, records while
# the shortcut is held and is idle again after the release. OBS's folder is
# a watched folder, and the recording is skipped there as the screen
# recording of a dictation. The settings screen's "Test connection" answers
# with OBS's version.
set -euo pipefail
app=$1
probe=$2
text_target=$3
atspi_dump=$4
log=$QUILLET_ARTIFACTS/obs-app.log
name=obs
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"
page_has() { "$atspi_dump" quillet 40 --text 2>/dev/null | grep -E "$1" >/dev/null; }

stop_obs() {
  [ -n "${obs_pid:-}" ] || return 0
  kill -INT "$obs_pid" 2>/dev/null || true
  wait_for 10 bash -c "! kill -0 $obs_pid 2>/dev/null" || true
}
trap 'stop_obs; cleanup' EXIT

# A random port nothing listens on.
while :; do
  port=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
videos=$scratch/videos
obs_config=$scratch/obs-config
mkdir -p "$videos" "$obs_config/obs-studio/basic/profiles/Test"
cat >"$obs_config/obs-studio/global.ini" <<INI
[General]
FirstRun=true

[Basic]
Profile=Test
ProfileDir=Test
SceneCollection=Test
SceneCollectionFile=Test

[BasicWindow]
PreviewEnabled=false

[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=$port
AlertsEnabled=false
AuthRequired=true
ServerPassword=$password
INI
# A small, slow picture keeps OBS's software rendering cheap.
cat >"$obs_config/obs-studio/basic/profiles/Test/basic.ini" <<INI
[General]
Name=Test

[Video]
BaseCX=640
BaseCY=400
OutputCX=640
OutputCY=400
FPSType=1
FPSInt=10

[Output]
Mode=Simple

[SimpleOutput]
FilePath=$videos
RecFormat=mkv
VBitrate=300
INI

Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp 3>"$scratch/obs-display" >/dev/null 2>&1 &
pids+=($!)
wait_for 10 has_text "$scratch/obs-display" || fail "no display for OBS"
# No session bus (or OBS leaves a dbus-daemon behind) and no sound server (it
# would open our virtual microphone).
env HOME="$scratch" XDG_CONFIG_HOME="$obs_config" DISPLAY=":$(cat "$scratch/obs-display")" \
  DBUS_SESSION_BUS_ADDRESS=disabled: PULSE_SERVER=unix:/nonexistent \
  obs --minimize-to-tray --disable-shutdown-check >"$QUILLET_ARTIFACTS/obs-studio.log" 2>&1 &
obs_pid=$!
pids+=($obs_pid)

# The app's side: OBS control on, the port in the preferences, the password
# in the keyring, and OBS's recordings folder watched.
mkdir -p "$XDG_CONFIG_HOME/Quillet"
printf '{"obsEnabled":true,"obsPort":%d,"videoWatch":true,"videoFolders":["%s"]}' "$port" "$videos" \
  >"$XDG_CONFIG_HOME/Quillet/preferences.json"
printf '%s' "$password" | secret-tool store --label='Quillet: OBS password' xdg:schema app.quillet.Quillet.Credential account obsPassword
trap 'stop_obs; secret-tool clear xdg:schema app.quillet.Quillet.Credential account obsPassword || true; cleanup' EXIT

obs_is() { [ "$("$probe" status)" = "$1" ]; }
wait_for 30 obs_is idle || fail "OBS did not come up: $("$probe" status)"

sentence="please send the report to my manager before noon tomorrow"
flite -voice rms -t "$sentence" -o "$scratch/speech.wav"

: >"$log"
start_app_and_text_target "$text_target" ObsTarget "$scratch/target.txt"

# 1. One dictation, one recording around it.
[ -z "$(ls -A "$videos")" ] || fail "OBS recorded before the dictation: $(ls "$videos")"
xdotool keydown ctrl+alt+r
wait_for 5 obs_is recording || { xdotool keyup r keyup alt keyup ctrl; fail "OBS did not start recording with the dictation"; }
wait_for 20 listening || { xdotool keyup r keyup alt keyup ctrl; fail "holding the record shortcut started no recording"; }
paplay -d dictsink "$scratch/speech.wav"
sleep 1.0  # the microphone runs behind the player, more so with OBS encoding beside it
xdotool keyup r keyup alt keyup ctrl
wait_for 5 obs_is idle || fail "OBS still records after the dictation ended"
wait_for 15 has_text "$scratch/target.txt" || fail "the dictation pasted nothing while OBS recorded"
expect_sentence "$sentence" "$(cat "$scratch/target.txt")" "dictation with OBS"
recordings=$(find "$videos" -type f | wc -l)
[ "$recordings" -eq 1 ] || fail "expected one recording, found $recordings: $(ls -l "$videos")"
recording=$(find "$videos" -type f)
[ "$(stat -c %s "$recording")" -gt 0 ] || fail "the recording is empty"
grep -q "$password" "$log" && fail "the OBS password reached the app's log"

# 2. The watcher finds the recording once OBS has finished writing it, and skips it.
skipped() { notifications | grep -F "\"summary\":\"Skipped: $(basename "$recording")\"" >/dev/null; }
wait_for 40 skipped || fail "the recording was not skipped in the watched folder: $(notifications)"
notifications | grep -F '"body":"It is the screen recording of a dictation."' >/dev/null ||
  fail "the skip does not say why: $(notifications)"
! notifications | grep -F '"summary":"Video transcribed"' >/dev/null || fail "the recording was transcribed"
grep -qxF "$recording" "$XDG_DATA_HOME/Quillet/processed_videos.txt" || fail "the skipped recording is not recorded as handled"

# 3. The settings screen's connection test, through the page.
# The notes test covers Ctrl+,; here the settings button is pressed, as with a click.
wait_for 10 "$atspi_dump" quillet 40 --press "Settings" || fail "no Settings button on the editor page"
wait_for 10 page_has "(heading|landmark): Settings" ||
  { "$atspi_dump" quillet 40 --text >"$QUILLET_ARTIFACTS/obs-settings-tree.txt"; fail "the Settings button did not open the settings screen"; }
wait_for 10 "$atspi_dump" quillet 40 --press "Test connection" || fail "no Test connection button"
wait_for 10 page_has "Connected to OBS [0-9]+\." ||
  { "$atspi_dump" quillet 40 --text >"$QUILLET_ARTIFACTS/obs-settings-tree.txt"; fail "the connection test did not answer with OBS's version"; }
echo "PASS: one OBS recording around the dictation ($(stat -c %s "$recording") bytes), skipped in the watched folder; the connection test names OBS's version"
