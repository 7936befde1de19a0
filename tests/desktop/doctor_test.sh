#!/usr/bin/env bash
# `quillet --doctor` against the real desktop: everything present (with a
# real XEmbed tray and speech playing into the microphone), then with one
# service missing at a time: each shows up on its own line with the exit
# status it deserves.
set -euo pipefail
app=$1
notifyd=$2
whisper_models=${3:-}  # whisper.cpp's test models, when it was built with Quillet
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
out=$QUILLET_ARTIFACTS/doctor.log
log=$out  # every report so far, printed when a step fails
# shellcheck source=test_steps.sh
. "$here/test_steps.sh"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# doctor EXPECTED_STATUS [PREFIX...]: runs PREFIX app --doctor and checks its status.
doctor() {
  local expected=$1 status=0; shift
  "$@" "$app" --doctor >"$scratch/out" 2>&1 || status=$?
  { echo "== $* (exit $status)"; cat "$scratch/out"; } >>"$out"
  [ "$status" = "$expected" ] || fail "exit status $status, expected $expected ($*)"
}
line() {  # line TAG NAME: the report has that check with that tag
  grep -q "^\[$1\] $2: " "$scratch/out" || fail "no [$1] line for $2"
}

: >"$out"
# A tray host, and speech into the virtual microphone while the check listens.
trayer --SetDockType true --align right --widthtype request >/dev/null 2>&1 &
pids+=($!)
wait_for 10 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null && xdotool search --class trayer >/dev/null' ||
  fail "trayer did not start"
flite -voice rms -t "checking the microphone level one two three four five six seven" -o "$scratch/speech.wav"
( while :; do paplay -d dictsink "$scratch/speech.wav"; done ) >/dev/null 2>&1 &
pids+=($!)

# A downloaded Whisper model: whisper.cpp's tiny test model under a test
# catalogue. Without one (the system's whisper.cpp) that line warns.
full=()
if [ -n "$whisper_models" ]; then
  mkdir -p "$scratch/data/Quillet/models" "$scratch/config/Quillet"
  cp "$whisper_models/for-tests-ggml-tiny.bin" "$scratch/data/Quillet/models/"
  echo '{"speechWhisperModel": "tiny"}' >"$scratch/config/Quillet/preferences.json"
  full=(env QUILLET_WHISPER_MODELS="$here/../whisper_test_catalogue.json" XDG_DATA_HOME="$scratch/data"
        XDG_CONFIG_HOME="$scratch/config")
fi
doctor 0 "${full[@]}"
lines=$(grep -c '^\[' "$scratch/out")
[ "$lines" = 12 ] || fail "12 checks expected, got $lines"
if [ -n "$whisper_models" ]; then
  grep -q '^\[ok\] Local Whisper: built in (whisper.cpp 1.9.3); model "tiny" downloaded' "$scratch/out" ||
    fail "local Whisper is not built in with its model"
  grep -v '^\[ok\]' "$scratch/out" | grep -q '^\[' && fail "a check is not ok in the full test desktop"
else
  grep -v '^\[ok\]' "$scratch/out" | grep -v '^\[warning\] Local Whisper' | grep -q '^\[' &&
    fail "a check is not ok in the full test desktop"
fi
grep -q "^\[ok\] Microphone: default input, peak -[0-9]* dBFS over one second" "$scratch/out" ||
  fail "no level for the microphone"
grep -q "Dictation can work on this desktop." "$scratch/out" || fail "no verdict"

# No sound server: the microphone is the problem, and dictation cannot work.
doctor 1 env PULSE_SERVER=unix:/nonexistent/pulse
line problem Microphone
grep -A1 "^\[problem\] Microphone" "$scratch/out" | grep -q "fix: Start the sound server" || fail "no fix for the microphone"

# A session bus with only a notification service: no keyring, a warning
# only, since on-device dictation needs none.
cat >"$scratch/notifyd-then" <<SH
#!/usr/bin/env bash
"$notifyd" "$scratch/notify.log" >/dev/null 2>&1 &
trap 'kill \$!' EXIT
for _ in \$(seq 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \\
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications | grep -q true && break
  sleep 0.1
done
"\$@"
SH
chmod +x "$scratch/notifyd-then"
doctor 0 "$here/without-secret-service" "$scratch/notifyd-then"
line warning "Secret Service (keyring)"
line ok Notifications

# The same bus without the notification service: that line warns too.
doctor 0 "$here/without-secret-service"
line warning Notifications
line warning "Secret Service (keyring)"

# Without a keyring a cloud engine has no key: that makes it a problem.
mkdir -p "$scratch/config/Quillet"
echo '{"speechEngine": "openai"}' >"$scratch/config/Quillet/preferences.json"
doctor 1 env XDG_CONFIG_HOME="$scratch/config" "$here/without-secret-service"
line problem "Secret Service (keyring)"
line problem "Service keys"
# A damaged preferences file is reported before the app sets it aside.
mkdir -p "$scratch/damaged/Quillet"
echo '{"speechEngine": ' >"$scratch/damaged/Quillet/preferences.json"
doctor 0 env XDG_CONFIG_HOME="$scratch/damaged"
line warning Preferences
grep -q "^\[warning\] Preferences: .*preferences.json is damaged" "$scratch/out" || fail "the damaged file is not named"
echo "doctor: all cases passed"
