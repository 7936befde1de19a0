# Shared by the desktop tests that drive the real app. Source it after
# setting `log` (the app's log, printed on failure) and `name` (the scratch
# folder's prefix). It makes $scratch with the app's own data, config and
# cache folders in it, and kills every pid in `pids` when the test ends.

fail() { echo "FAIL: $*"; echo "--- app log"; cat "$log" 2>/dev/null; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillet-$name-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache

wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds
  local until=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt "$until" ] || return 1; sleep 0.1; done
}
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
shown() { [ -n "$(window_named "$1")" ]; }
has_text() { [ -s "$1" ]; }

# How many of the sentence's words the text has (the recogniser may miss one or two).
words_heard() {  # words_heard SENTENCE TEXT
  local heard=0 word
  for word in $1; do grep -qw -- "$word" <<<"$2" && heard=$((heard + 1)); done
  echo "$heard"
}
expect_sentence() {  # expect_sentence SENTENCE TEXT WHAT: at least three words in four
  local total heard
  total=$(wc -w <<<"$1")
  heard=$(words_heard "$1" "$2")
  [ $((heard * 4)) -ge $((total * 3)) ] || fail "$3: heard \"$2\" for \"$1\""
}

# Holds the record shortcut while WAV plays into the virtual microphone.
dictate() {  # dictate WAV
  xdotool keydown ctrl+alt+r
  sleep 0.8
  paplay -d dictsink "$1"
  sleep 0.4
  xdotool keyup r keyup alt keyup ctrl
}

# Starts the app (`$app`) and a text window of class CLASS that writes its
# text to OUT, and brings the text window to the front.
start_app_and_text_target() {  # start_app_and_text_target TEXT_TARGET CLASS OUT
  "$app" >>"$log" 2>&1 &
  pids+=($!)
  wait_for 20 shown '^Quillet$' || fail "no editor window after start"
  "$1" --class "$2" --out "$3" &
  pids+=($!)
  wait_for 10 shown '^Text Target$' || fail "the text window did not appear"
  xdotool windowactivate --sync "$(window_named '^Text Target$')"
  sleep 0.5
}

# Starts tests/desktop/model_server.py with its state in DIR and points the
# app at it: the OpenAI engine, its address and key (a key found in the
# preferences moves into the keyring on first use). What the server hears is
# TRANSCRIPT, so the recogniser's accuracy plays no part. Sets model_port.
start_model_server() {  # start_model_server DIR KEY TRANSCRIPT
  mkdir -p "$1" "$XDG_CONFIG_HOME/Quillet"
  [ -f "$1/mode" ] || echo answer >"$1/mode"
  printf '%s' "$3" >"$1/transcript"
  MODEL_SERVER_KEY=$2 python3 "$(dirname "${BASH_SOURCE[0]}")/model_server.py" "$1" &
  pids+=($!)
  wait_for 10 test -s "$1/port" || fail "the model server did not start"
  model_port=$(cat "$1/port")
  printf '{"speechEngine": "openai", "speechKey.openai": "%s", "openAIBaseURL": "http://127.0.0.1:%s"}\n' "$2" "$model_port" \
    >"$XDG_CONFIG_HOME/Quillet/preferences.json"
}
