#!/usr/bin/env bash
# Each service of the test desktop answers as a program running in it sees it.
# Runs inside the session (tests/desktop/in-session).
set -euo pipefail

# shellcheck source=test_steps.sh
. "$(dirname "$0")/test_steps.sh"
ok() { echo "ok: $*"; }

work=$QUILLET_ARTIFACTS/session-smoke
rm -rf "$work"
mkdir -p "$work"

# Isolation: the session's home and bus, never the caller's.
case "$HOME" in "$QUILLET_SESSION_DIR"/*) ;; *) fail "HOME=$HOME is outside the session" ;; esac
case "$DBUS_SESSION_BUS_ADDRESS" in *"$XDG_RUNTIME_DIR"/*) ;; *) fail "bus $DBUS_SESSION_BUS_ADDRESS is not the session's" ;; esac

# Display and window manager.
grep -q 'dimensions: *1280x800 pixels' <<<"$(xdpyinfo)" || fail "display $DISPLAY does not answer at 1280x800"
wm=$(xprop -root _NET_SUPPORTING_WM_CHECK | awk '/window id #/ { print $NF }')
[ -n "$wm" ] || fail "no window manager announces itself"
grep -q '"Openbox"' <<<"$(xprop -id "$wm" _NET_WM_NAME)" || fail "the window manager is not openbox"
ok "display $DISPLAY with openbox"

# Session bus.
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetId >/dev/null || fail "the session bus does not answer"
ok "session bus"

# Keyring: store, look up, clear.
secret="s3cret $RANDOM"
printf '%s' "$secret" | secret-tool store --label='smoke test' quillet-smoke "$$"
[ "$(secret-tool lookup quillet-smoke "$$")" = "$secret" ] || fail "the stored secret did not come back"
secret-tool clear quillet-smoke "$$"
if secret-tool lookup quillet-smoke "$$" >/dev/null 2>&1; then fail "the cleared secret is still there"; fi
ok "keyring round trip"

# Virtual microphone: a tone played into dictsink is heard on the default source.
[ "$(pactl get-default-source)" = virtmic ] || fail "default source is $(pactl get-default-source)"
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 0.8 sine 440 vol 0.5
# Raw 16 kHz mono s16: 32000 bytes a second. Waiting on the file's growth
# rather than on the clock keeps this steady on a loaded machine.
grown_to() {
  local deadline=$((SECONDS + 10))
  until [ "$(stat -c %s "$work/heard.raw")" -ge "$1" ]; do
    [ $SECONDS -lt $deadline ] || fail "the recorder stalled"
    sleep 0.05
  done
}
parec --raw --format=s16le --rate=16000 --channels=1 --latency-msec=20 >"$work/heard.raw" &
recorder=$!
grown_to 3200
paplay -d dictsink "$work/tone.wav"
grown_to $(($(stat -c %s "$work/heard.raw") + 16000))
kill "$recorder"
wait "$recorder" || true
rms=$(sox -t raw -r 16000 -e signed -b 16 -c 1 "$work/heard.raw" -n stat 2>&1 |
  awk '/RMS +amplitude/ { print $3 }')
awk -v r="${rms:-0}" 'BEGIN { exit !(r > 0.05) }' || fail "the microphone heard silence (RMS ${rms:-none})"
ok "virtual microphone (RMS $rms)"

# Notifications: one Notify call, one JSON line with its strings escaped.
[ -n "$QUILLET_NOTIFY_LOG" ] || fail "the session runs no notification server"
reply=$(gdbus call --session --dest org.freedesktop.Notifications \
  --object-path /org/freedesktop/Notifications --method org.freedesktop.Notifications.Notify \
  smoke 0 '' 'Say "hi"' '"two\nlines \\ end"' '["default", "Open"]' '{"urgency": <byte 1>}' 5000)
id=$(sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' <<<"$reply")
[ -n "$id" ] || fail "Notify answered '$reply'"
line=$(tail -n 1 "$QUILLET_NOTIFY_LOG")
for want in "\"id\":$id," '"app_name":"smoke"' '"summary":"Say \"hi\""' \
  '"body":"two\nlines \\ end"' '"actions":["default","Open"]' '"hints":{"urgency":1}' \
  '"expire_timeout":5000}'; do
  grep -qF -- "$want" <<<"$line" || fail "notification log line lacks $want: $line"
done
ok "notification server"

rm -rf "$work"
