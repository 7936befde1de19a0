#!/usr/bin/env bash
# Live mode as the user feels it, in the real app with the on-device
# recogniser: from the end of the 1.2 s of quiet that cuts a stretch to its
# text in a GTK text window, over several sentences in one live run.
# Includes the recogniser, the modifier check and the typing. Printed, never
# asserted.
#
#   live_latency_bench.sh QUILLET TEXT_TARGET   (inside the desktop session)
set -euo pipefail
app=$1
text_target=$2
runs=${QUILLET_BENCH_RUNS:-8}
log=$QUILLET_ARTIFACTS/live-latency.log
name=live-latency
# shellcheck source=../tests/desktop/app_test_lib.sh
. "$(dirname "$0")/../tests/desktop/app_test_lib.sh"

sentence="the quarterly report is ready and the numbers look better than we expected"
flite -voice rms -t "$sentence" -o "$scratch/sentence.wav"
: >"$log"
mkdir -p "$XDG_CONFIG_HOME/Quillet"
echo '{"speechEngine":"apple","speechLocales":["en-US"]}' >"$XDG_CONFIG_HOME/Quillet/preferences.json"
start_app_and_text_target "$text_target" LiveLatencyTarget "$scratch/target.txt"
sleep 3  # the recogniser's warm-up
xdotool key --delay 100 ctrl ctrl ctrl
sleep 1

now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
figures=()
for ((run = 1; run <= runs; run++)); do
  before=$(wc -c <"$scratch/target.txt" 2>/dev/null || echo 0)
  paplay -d dictsink "$scratch/sentence.wav"
  cut=$(($(now_ms) + 1200))  # the quiet that closes the stretch ends here
  until [ "$(wc -c <"$scratch/target.txt" 2>/dev/null || echo 0)" -gt "$before" ]; do
    [ $(($(now_ms) - cut)) -lt 15000 ] || fail "chunk $run never arrived"
    sleep 0.002
  done
  figures+=($(($(now_ms) - cut)))
  sleep 1  # the rest of the chunk is typed
done
xdotool key --delay 100 ctrl ctrl ctrl
sorted=$(printf '%s\n' "${figures[@]}" | sort -n)
median=$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")
echo "end of the 1.2 s cut to text in the window: median $median ms, worst $(tail -1 <<<"$sorted") ms, best $(head -1 <<<"$sorted") ms ($runs chunks of a four-second sentence, on-device recogniser)"
