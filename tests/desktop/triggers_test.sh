#!/usr/bin/env bash
# Global shortcuts and Control taps on the real X server, typed with XTest:
# a held shortcut gives one press and one release, taps are counted with
# their timing, and a shortcut another client holds is reported as taken.
set -euo pipefail
probe=$1
out=$QUILLET_ARTIFACTS/triggers.out
log=$out  # printed when a step fails
# shellcheck source=test_steps.sh
. "$(dirname "$0")/test_steps.sh"

start_probe() {
  # Appending, so truncating the file between checks leaves no gap behind.
  "$probe" >>"$1" 2>&1 &
  echo $!
}
events() { grep -vx ready "$out" | paste -sd' ' || true; }
events_are() { [ "$(events)" = "$1" ]; }
expect() {  # expect "EVENTS" "what": the probe printed exactly EVENTS since the last check
  if [ -n "$1" ]; then
    wait_for 5 events_are "$1" || fail "$2: expected '$1', got '$(events)'"
  else
    sleep 0.8  # nothing may come: longer than the quiet period that ends a run of taps
    events_are "" || fail "$2: expected nothing, got '$(events)'"
  fi
  : >"$out"
}

: >"$out"
pid=$(start_probe "$out")
trap 'kill $pid 2>/dev/null || true' EXIT
wait_for 10 grep -qx ready "$out" || fail "probe did not start"
: >"$out"

xdotool keydown ctrl+alt+r; sleep 1.2; xdotool keyup r; xdotool keyup ctrl+alt  # held long enough to repeat
expect "recordDown recordUp" "holding the record shortcut (with auto-repeat)"

xdotool key ctrl+alt+e
expect "editor" "the editor shortcut"

# One xdotool run per sequence, so the gaps between taps do not depend on how
# fast a busy machine starts processes.
xdotool key --delay 100 Control_L Control_L
expect "double" "two quick Control taps"

xdotool key --delay 100 Control_L Control_R Control_L
expect "triple" "three quick Control taps"

xdotool key Control_L; sleep 0.6; xdotool key Control_L  # a pause longer than the quiet period
expect "" "two taps further apart than the quiet period"

xdotool key --delay 100 Control_L ctrl+c
expect "" "Control+C is no tap"

xdotool keydown Control_L; sleep 0.55; xdotool keyup Control_L; sleep 0.1; xdotool key Control_L  # a long press, a quick tap
expect "" "a slow press is no tap"

# A second client finds both combinations taken by the first.
second=$QUILLET_ARTIFACTS/triggers-second.out
other=$(start_probe "$second")
wait_for 10 grep -qx ready "$second" || fail "second probe did not start"
kill "$other"
grep -qx "taken Control+Alt+R" "$second" || fail "record shortcut not reported as taken: $(cat "$second")"
grep -qx "taken Control+Alt+E" "$second" || fail "editor shortcut not reported as taken"
grep -q "Quillet: hotkey Control+Alt+R not registered (status 10)" "$second" || fail "no log line for the refusal"
echo PASS
