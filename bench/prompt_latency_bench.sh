#!/usr/bin/env bash
# Prompt mode in the real app: from the last byte of the model server's
# answer to the answer being in the GTK text window, over ten instructions.
# Includes moving the answer to the main thread, Markdown removal, the note,
# the modifier wait and the paste. Printed, never asserted.
#
#   prompt_latency_bench.sh QUILLET TEXT_TARGET   (inside the desktop session)
set -euo pipefail
app=$1
text_target=$2
runs=${QUILLET_BENCH_RUNS:-10}
log=$QUILLET_ARTIFACTS/prompt-latency.log
name=prompt-latency
# shellcheck source=../tests/desktop/app_test_lib.sh
. "$(dirname "$0")/../tests/desktop/app_test_lib.sh"

start_model_server "$scratch/server" sk-bench-key-0001 "Please make this much shorter."
# The answer lines of the chat requests only (the transcriptions come first).
chat_lines() { grep '"/v1/chat/completions"' "$scratch/server/requests" 2>/dev/null || true; }
last_sent_ms() { chat_lines | tail -1 | python3 -c 'import json,sys; print(int(json.load(sys.stdin)["sent"]*1000))'; }
flite -voice rms -t "please make this much shorter" -o "$scratch/shorter.wav"  # what the server hears is fixed
: >"$log"
"$app" >>"$log" 2>&1 &
pids+=($!)
wait_for 20 shown '^Quillet$' || fail "no editor window after start"
original="The quarterly numbers look fine, although the second half of the year was slower than planned."
"$text_target" --class PromptLatency --text "$original" --out "$scratch/target.txt" &
pids+=($!)
target=$(await_window --name '^Text Target$' 10)

now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
answer="Shorter: the numbers are fine."
figures=()
for ((run = 1; run <= runs; run++)); do
  # A fresh selection each time: the original text, all of it selected.
  bring_to_front "$target"
  xdotool key ctrl+a
  xdotool type --delay 2 "$original"
  xdotool key ctrl+a
  sleep 0.3
  dictate "$scratch/shorter.wav"
  asked=$(now_ms)
  until [ "$(cat "$scratch/target.txt")" = "$answer" ]; do
    [ $(($(now_ms) - asked)) -lt 30000 ] || fail "answer $run never arrived: $(cat "$scratch/target.txt")"
    sleep 0.002
  done
  arrived=$(now_ms)
  [ "$(chat_lines | wc -l)" -eq "$run" ] || fail "expected $run chat requests"
  sent=$(last_sent_ms)
  figures+=($((arrived - sent)))
  sleep 1.6  # the clipboard is put back before the next one
done
sorted=$(printf '%s\n' "${figures[@]}" | sort -n)
median=$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")
echo "last answer byte to text in the window: median $median ms, worst $(tail -1 <<<"$sorted") ms, best $(head -1 <<<"$sorted") ms ($runs instructions)"
