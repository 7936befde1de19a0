#!/usr/bin/env bash
# The release-to-text figure of dictation_latency_bench.sh on a Wayland
# desktop (GNOME or KDE, from desktop-session --wayland): the shortcut held
# and let go on the desktop's own keyboard (the test keyboard of the
# RemoteDesktop portal; the desktop hands it to the app through
# GlobalShortcuts), the words pasted into a native Wayland window through the
# app's RemoteDesktop session. Printed, never asserted.
#
#   wayland_latency_bench.sh QUILLET   (inside the Wayland session)
set -euo pipefail
app=$1
runs=${QUILLET_BENCH_RUNS:-10}
log=$QUILLET_ARTIFACTS/wayland-$QUILLET_WAYLAND_DESKTOP-latency.log
name=wayland-latency
# shellcheck source=../tests/desktop/app_test_lib.sh
. "$(dirname "$0")/../tests/desktop/app_test_lib.sh"
work=$QUILLET_ARTIFACTS/wayland-$QUILLET_WAYLAND_DESKTOP-latency
rm -rf "$work"
mkdir -p "$work"
# shellcheck source=../tests/desktop/wayland_test_lib.sh
. "$(dirname "$0")/../tests/desktop/wayland_test_lib.sh"
trap 'exec 3>&-; cleanup' EXIT
grant_app_keyboard

sentence="the quarterly report is ready and the numbers look better than we expected last spring"
flite -voice rms -t "$sentence" -o "$scratch/sentence.wav"
start_keys
: >"$log"
"$app" >>"$log" 2>&1 &
pids+=($!)
wait_for 30 shown '^Quillet$' || fail "no editor window after start"
start_wayland_target "$work/target.txt"
: >>"$work/target.txt"

now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
figures=()
for ((run = 1; run <= runs; run++)); do
  before=$(wc -c <"$work/target.txt")
  keys press ctrl+alt+r
  wait_for 20 listening || fail "holding the record shortcut started no recording"
  sleep 0.5
  paplay -d dictsink "$scratch/sentence.wav"
  sleep 0.3  # the last words reach the microphone
  released=$(now_ms)
  keys release ctrl+alt+r
  until [ "$(wc -c <"$work/target.txt" 2>/dev/null || echo 0)" -gt "$before" ]; do
    [ $(($(now_ms) - released)) -lt 10000 ] || fail "dictation $run never arrived"
    sleep 0.002
  done
  figures+=($(($(now_ms) - released)))
  wait_for 20 dictation_over || fail "the panel still shows dictation $run at work"
  keys chord ctrl+end
  keys tap 28  # Return
  sleep 1.6  # the clipboard is put back before the next one
done
sorted=$(printf '%s\n' "${figures[@]}" | sort -n)
median=$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")
echo "$QUILLET_WAYLAND_DESKTOP: release to text in a Wayland window: median $median ms, worst $(tail -1 <<<"$sorted") ms, best $(head -1 <<<"$sorted") ms ($runs dictations of a five-second sentence)"
