# Shared by the desktop tests that drive the real app. Source it after
# setting `log` (the app's log, printed on failure) and `name` (the scratch
# folder's prefix). It makes $scratch with the app's own data, config and
# cache folders in it, and kills every pid in `pids` when the test ends.
# A failing step names its line and prints the app log (test_steps.sh).

# shellcheck source=test_steps.sh
. "$(dirname "${BASH_SOURCE[0]}")/test_steps.sh"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillet-$name-XXXXXX")
pids=()
cleanup() {
  disown -a 2>/dev/null || true  # no "Killed" notices after a failure's report
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache

# The session's notification log is shared by every test: read only what came after this test began.
notify_start=$(wc -l <"${QUILLET_NOTIFY_LOG:-/dev/null}" 2>/dev/null || echo 0)
notifications() { tail -n +$((notify_start + 1)) "$QUILLET_NOTIFY_LOG" 2>/dev/null || true; }
# The first window on screen whose title (--name) or class (--class) matches
# PATTERN; nothing when there is none.
window_matching() {  # window_matching --name|--class PATTERN
  local ids
  ids=$(xdotool search --onlyvisible "$1" "$2" 2>/dev/null) || true
  echo "${ids%%$'\n'*}"
}
window_named() { window_matching --name "$1"; }
shown() { [ -n "$(window_named "$1")" ]; }
# Prints the id of that window once it is mapped with that title or class: a
# program that has started (or written its pid) may have neither yet.
await_window() {  # await_window --name|--class PATTERN [SECONDS]
  local seconds=${3:-15} id until=$((SECONDS + ${3:-15}))
  until id=$(window_matching "$1" "$2") && [ -n "$id" ]; do
    [ $SECONDS -lt "$until" ] || fail "no window with the ${1#--} '$2' was mapped within $seconds s"
    sleep 0.1
  done
  echo "$id"
}
has_keyboard() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
# Brings WINDOW to the front and waits until it has the keyboard: the window
# manager makes it the active window before it takes the focus, and keys sent
# in between reach the window that was in front.
bring_to_front() {  # bring_to_front WINDOW
  xdotool windowactivate --sync "$1"
  wait_for 5 has_keyboard "$1" ||
    fail "window $1 ($(xdotool getwindowname "$1" 2>/dev/null)) is in front but the keyboard is in $(xdotool getwindowfocus 2>/dev/null)"
}
has_text() { [ -s "$1" ]; }
exited() { ! kill -0 "$1" 2>/dev/null; }  # exited PID
# The element of the app's page that has the keyboard, as assistive technology sees it (needs $atspi_dump).
focused_on() { "$atspi_dump" quillet 40 --focused 2>/dev/null | grep -E "$1" >/dev/null; }  # focused_on PATTERN

# The app's file chooser for a recording to transcribe, as the user meets it (needs $atspi_dump).
choosers() { xdotool search --onlyvisible --name 'Select audio file to transcribe' 2>/dev/null | wc -l; }
no_chooser() { [ "$(choosers)" -eq 0 ]; }
location_holds() { "$atspi_dump" quillet 40 --focused 2>/dev/null | grep -F "| $1" >/dev/null; }  # location_holds PATH
# Picks PATH in the open chooser CHOOSER as a user types it: Ctrl+L, the
# path in the location field, Return; waits until the chooser has closed.
pick_in_chooser() {  # pick_in_chooser CHOOSER PATH
  bring_to_front "$1"
  xdotool key ctrl+l
  wait_for 5 focused_on '^(text|entry): ' || fail "Ctrl+L did not put the keyboard in the chooser's location field"
  xdotool type --delay 20 "$2"
  wait_for 5 location_holds "$2" || fail "the location field does not hold the path: $("$atspi_dump" quillet 40 --focused 2>&1)"
  xdotool key Return
  # The location field's completion list, when it popped up, takes the first Return.
  wait_for 3 no_chooser || xdotool key Return
  wait_for 10 no_chooser || fail "the chooser did not take the path: $("$atspi_dump" quillet 40 --focused 2>&1)"
}

# The status menu as the session bus carries it (the desktop's tray draws it from there).
status_menu_item() {  # status_menu_item LABEL: prints the item's id
  gdbus call --session --dest app.quillet.Quillet --object-path /MenuBar \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '["label"]' |
    LABEL=$1 python3 -c 'import os, re, sys
found = re.search(r"\((\d+), \{.label.: <.%s" % re.escape(os.environ["LABEL"]), sys.stdin.read())
if not found:
    sys.exit(1)
print(found.group(1))'
}
status_menu_click() {  # status_menu_click ITEM_ID
  gdbus call --session --dest app.quillet.Quillet --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event "$1" clicked '<int32 0>' 0 >/dev/null
}

# How many of the sentence's words the text has (the recogniser may miss one or two).
words_heard() {  # words_heard SENTENCE TEXT
  local heard=0 word
  for word in $1; do grep -qw -- "$word" <<<"$2" && heard=$((heard + 1)); done
  echo "$heard"
}
enough_words() {  # enough_words SENTENCE TEXT: at least three words in four
  local total heard
  total=$(wc -w <<<"$1")
  heard=$(words_heard "$1" "$2")
  [ $((heard * 4)) -ge $((total * 3)) ]
}
expect_sentence() {  # expect_sentence SENTENCE TEXT WHAT
  enough_words "$1" "$2" || fail "$3: heard \"$2\" for \"$1\""
}
sentence_arrived() { enough_words "$1" "$(cat "$2" 2>/dev/null)"; }  # sentence_arrived SENTENCE FILE

# The app records: its panel says so and its stream is on the microphone
# (beside the session's own keep-alive reader).
listening() {
  shown '^(Recording\.\.\.|Prompt Mode\.\.\.|Live)$' &&
    pactl list source-outputs 2>/dev/null | grep -F 'media.name = "Dictation"' >/dev/null
}
# The app is done with the last dictation: its panel no longer says it records or works on one.
dictation_over() { ! shown '^(Recording|Prompt Mode|Processing|Thinking|Transcribing|Summarizing)\.\.\.$'; }
# Plays WAV into the virtual microphone of a recording app as a speaker would.
speak_into_microphone() {  # speak_into_microphone WAV
  sleep 0.5  # a speaker starts a moment after the shortcut: the recogniser hears some quiet first
  paplay -d dictsink "$1"
  sleep 0.4  # the last words reach the microphone 90–140 ms after paplay returns
}
# Holds the record shortcut while WAV plays into the virtual microphone.
dictate() {  # dictate WAV
  xdotool keydown ctrl+alt+r
  wait_for 20 listening || { xdotool keyup r keyup alt keyup ctrl; fail "holding the record shortcut started no recording"; }
  speak_into_microphone "$1"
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
  local target
  target=$(await_window --name '^Text Target$' 10)
  bring_to_front "$target"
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
