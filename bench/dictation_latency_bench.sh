#!/usr/bin/env bash
# What the user feels, in the real app: from letting go of the record
# shortcut to the dictated words being in a GTK text window, over ten
# dictations of a five-second sentence. Includes the recogniser's final pass,
# the modifier wait and the paste. Printed, never asserted.
#
#   dictation_latency_bench.sh QUILLET TEXT_TARGET   (inside the desktop session)
set -euo pipefail
app=$1
text_target=$2
runs=${QUILLET_BENCH_RUNS:-10}
log=$QUILLET_ARTIFACTS/dictation-latency.log
name=latency
# shellcheck source=../tests/desktop/app_test_lib.sh
. "$(dirname "$0")/../tests/desktop/app_test_lib.sh"

sentence="the quarterly report is ready and the numbers look better than we expected last spring"
flite -voice rms -t "$sentence" -o "$scratch/sentence.wav"
: >"$log"
start_app_and_text_target "$text_target" LatencyTarget "$scratch/target.txt"

now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
figures=()
for ((run = 1; run <= runs; run++)); do
  before=$(wc -c <"$scratch/target.txt")
  xdotool keydown ctrl+alt+r
  sleep 0.5
  paplay -d dictsink "$scratch/sentence.wav"
  sleep 0.3  # the last words reach the microphone
  xdotool keyup r keyup alt keyup ctrl
  released=$(now_ms)
  until [ "$(wc -c <"$scratch/target.txt")" -gt "$before" ]; do
    [ $(($(now_ms) - released)) -lt 10000 ] || fail "dictation $run never arrived"
    sleep 0.002
  done
  figures+=($(($(now_ms) - released)))
  xdotool key End Return
  sleep 1.6  # the clipboard is put back before the next one
done
sorted=$(printf '%s\n' "${figures[@]}" | sort -n)
median=$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")
echo "release to text in the window: median $median ms, worst $(tail -1 <<<"$sorted") ms, best $(head -1 <<<"$sorted") ms ($runs dictations of a five-second sentence)"
