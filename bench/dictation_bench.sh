#!/usr/bin/env bash
# Words and memory of dictation in the real app. Each fixture recording is
# resampled to 44.1 kHz stereo and played into the virtual microphone while
# the record shortcut is held, so the app hears it as it would a headset
# (the sound server's resampler, then the app's own). The app's word error on
# every fixture is printed next to pocketsphinx_continuous on the same file at
# 16 kHz. Memory is the proportional set size (PSS) of the app and every
# process it started (the web engine's), at start, after the first dictation
# and after the last, in a first launch on a fresh account (no web storage, no
# cut-down recogniser dictionary; QUILLET_BENCH_FIRST_RUNS dictations, 12 by
# default), then in a second launch over what the first left (also after
# every tenth dictation); each dictation adds a note of a few hundred bytes.
# Printed, never asserted.
#
#   dictation_bench.sh QUILLET TEXT_TARGET   (inside the desktop session)
set -euo pipefail
app=$1
text_target=$2
runs=${QUILLET_BENCH_RUNS:-20}
first_runs=${QUILLET_BENCH_FIRST_RUNS:-12}
log=$QUILLET_ARTIFACTS/dictation-bench.log
name=dictation-bench
# shellcheck source=../tests/desktop/app_test_lib.sh
. "$(dirname "$0")/../tests/desktop/app_test_lib.sh"

# The fixtures: the audiobook sentences the recogniser's tests use, and the
# synthetic voices of the desktop tests.
librivox=/usr/share/pocketsphinx/test/data/librivox
names=() said=()
for id in 0870 0880 0890 0920 0930; do
  file=sense_and_sensibility_01_austen_64kb-$id
  sox "$librivox/$file.wav" -r 16000 -c 1 "$scratch/$id.wav"
  names+=("$id")
  said+=("$(sed -n "s/^<s> \(.*\) <\/s> ($file)\$/\1/p" "$librivox/transcription")")
done
while read -r voice sentence; do
  flite -voice "$voice" -t "$sentence" -o "$scratch/$voice.wav"
  names+=("$voice")
  said+=("$sentence")
done <<'EOF'
rms please send the report to my manager before noon tomorrow
awb remind me to buy milk bread and coffee on the way home
slt the garden needs water before the sun goes down
EOF
for n in "${names[@]}"; do sox "$scratch/$n.wav" -r 44100 -c 2 "$scratch/$n-44k.wav"; done

# Lower case words without punctuation, one line.
words() { tr '[:upper:]' '[:lower:]' <<<"$1" | tr -c "a-z0-9'\n" ' ' | tr -s ' ' | sed 's/^ //; s/ $//'; }
# "errors words": word-level edit distance of HEARD from SAID, and SAID's length.
word_errors() {  # word_errors SAID HEARD
  awk -v r="$(words "$1")" -v h="$(words "$2")" 'BEGIN {
    n = split(r, a, " "); m = split(h, b, " ")
    for (j = 0; j <= m; j++) d[0, j] = j
    for (i = 1; i <= n; i++) {
      d[i, 0] = i
      for (j = 1; j <= m; j++) {
        c = d[i - 1, j - 1] + (a[i] == b[j] ? 0 : 1)
        if (d[i - 1, j] + 1 < c) c = d[i - 1, j] + 1
        if (d[i, j - 1] + 1 < c) c = d[i, j - 1] + 1
        d[i, j] = c
      }
    }
    print d[n, m], n
  }'
}

# PSS and private memory (USS) in kB of PID and its descendants:
# "pss uss name:pssMB name:pssMB ...". PSS shares the libraries' pages among
# every process on the machine that maps them (another user's WebKit
# lowers ours), so USS is printed beside it.
family_pss() {
  local all=("$1") i=0 child total=0 private=0 kb uss detail=""
  while [ $i -lt ${#all[@]} ]; do
    for child in $(cat /proc/"${all[$i]}"/task/*/children 2>/dev/null); do all+=("$child"); done
    i=$((i + 1))
  done
  for p in "${all[@]}"; do
    read -r kb uss < <(awk '/^Pss:/ { p = $2 } /^Private_(Clean|Dirty):/ { u += $2 } END { print p, u }' \
      /proc/"$p"/smaps_rollup 2>/dev/null || true)
    [ -n "$kb" ] || continue
    total=$((total + kb)) private=$((private + uss))
    detail+=" $(cat /proc/"$p"/comm 2>/dev/null):$((kb / 1024))"
  done
  echo "$total $private$detail"
}
memory=()
measure() {  # measure LABEL: once the app has settled (the web engine checks its memory every 10 s)
  sleep 10
  local m pss uss
  m=$(family_pss "$app_pid")
  read -r pss uss _ <<<"$m"
  memory+=("$(printf '%-22s %6d MB PSS %6d MB USS  (PSS:%s )' "$1" $((pss / 1024)) $((uss / 1024)) "${m#* * }")")
}

: >"$log"
"$text_target" --class DictationBench --out "$scratch/target.txt" &
pids+=($!)
target=$(await_window --name '^Text Target$' 10)

grew() { [ "$(wc -c <"$scratch/target.txt")" -gt "$1" ]; }
declare -A app_errors app_words
dictation=0
# launch LABEL RUNS: starts the app, measures it at start, dictates RUNS
# fixtures in turn (measuring after the first, every tenth and the last),
# then quits it.
launch() {
  local label=$1 count=$2 run k before heard e n
  "$app" >>"$log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_for 20 shown '^Quillet$' || fail "no editor window after the $label start"
  bring_to_front "$target"
  measure "$label: at start"
  for ((run = 1; run <= count; run++)); do
    k=$((dictation % ${#names[@]}))
    dictation=$((dictation + 1))
    before=$(wc -c <"$scratch/target.txt")
    dictate "$scratch/${names[$k]}-44k.wav"
    wait_for 15 grew "$before" || fail "dictation $run of the $label launch never arrived"
    sleep 0.3
    heard=$(tail -c +"$((before + 1))" "$scratch/target.txt")
    xdotool key End Return
    sleep 1.6  # the clipboard is put back before the next one
    read -r e n <<<"$(word_errors "${said[$k]}" "$heard")"
    app_errors[$k]=$((${app_errors[$k]:-0} + e))
    app_words[$k]=$((${app_words[$k]:-0} + n))
    echo "$label launch, dictation $run (${names[$k]}): $e of $n words wrong: $heard" >>"$log"
    if [ "$run" -eq 1 ] || [ $((run % 10)) -eq 0 ] || [ "$run" -eq "$count" ]; then
      measure "$label: after $run"
    fi
  done
  kill -TERM "$app_pid"
  wait "$app_pid" || true
}

# A first launch on a fresh account makes what the app keeps between runs
# (web storage, the recogniser's cut-down dictionary); the second starts as
# every day.
[ ! -e "$XDG_CACHE_HOME/Quillet" ] || fail "the cache folder is not fresh"
launch first "$first_runs"
[ -s "$XDG_CACHE_HOME/Quillet/pocketsphinx/en-US.dict" ] || fail "the recogniser's dictionary was not made"
launch second "$runs"

rate() { awk -v e="$1" -v n="$2" 'BEGIN { printf "%5.1f %%", n ? 100 * e / n : 0 }'; }
echo "Word error on the speech fixtures (app: live path at 44.1 kHz stereo, mean over the dictations of both launches;"
echo "pocketsphinx_continuous: the same file at 16 kHz mono)"
printf '%-8s %8s %18s\n' fixture app pocketsphinx
total_app_e=0 total_app_n=0 total_ps_e=0 total_ps_n=0
for k in "${!names[@]}"; do
  [ -n "${app_words[$k]:-}" ] || continue
  standalone=$(pocketsphinx_continuous -infile "$scratch/${names[$k]}.wav" -logfn /dev/null 2>/dev/null | tr '\n' ' ')
  read -r e n <<<"$(word_errors "${said[$k]}" "$standalone")"
  printf '%-8s %8s %18s\n' "${names[$k]}" "$(rate "${app_errors[$k]}" "${app_words[$k]}")" "$(rate "$e" "$n")"
  total_app_e=$((total_app_e + app_errors[$k])) total_app_n=$((total_app_n + app_words[$k]))
  total_ps_e=$((total_ps_e + e)) total_ps_n=$((total_ps_n + n))
done
printf '%-8s %8s %18s\n' all "$(rate $total_app_e $total_app_n)" "$(rate $total_ps_e $total_ps_n)"
echo
echo "Memory of the app and its web processes (PSS; goals: at most 250 MB at start and 300 MB after the"
echo "first dictation, first launch included; no growth from the first to the last beyond the notes)"
printf '%s\n' "${memory[@]}"
