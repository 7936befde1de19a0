#!/usr/bin/env bash
# Dictation into terminal emulators, in the real app: xterm pastes only
# PRIMARY, so the words are typed and the clipboard is never touched; a VTE
# terminal (LXTerminal) pastes with Ctrl+Shift+V and gets its clipboard
# back; a double-tap dictation started over a running command leaves it
# running (no Ctrl+C reaches a terminal); prompt mode reads a selection
# made in xterm from PRIMARY; and terminals whose class the app does not know
# (xterm -class Renamed, mlterm) are known by their pseudo-terminal: typed
# into, and never sent Ctrl+C or Ctrl+V.
set -euo pipefail
app=$1
clipboard_owner=$2
log=$QUILLET_ARTIFACTS/terminal-dictation.log
name=terminals
# shellcheck source=app_test_lib.sh
. "$(dirname "$0")/app_test_lib.sh"
# Every byte the terminal's program reads, as it arrives (no line editing).
reader() {  # reader OUT: a command line for the terminal
  echo "stty -icanon -echo; echo \$\$ > $1.pid; exec cat > $1"
}
# What a terminal's reader got, byte by byte: a key typed with a modifier
# still down arrives as a control byte that $(cat) would hide.
bytes_of() { od -An -c "$1" 2>/dev/null | tr -s ' \n' ' '; }
no_control_characters() { ! LC_ALL=C grep -q '[[:cntrl:]]' "$1"; }
take_clipboard() {
  "$clipboard_owner" image/png="$scratch/before.png" UTF8_STRING="$scratch/before.txt" >"$scratch/owner.log" 2>&1 &
  pids+=($!)
  wait_for 10 grep -qs ready "$scratch/owner.log" || fail "the other application did not take the clipboard"
}
clipboard_is_back() {
  xclip -selection clipboard -o -t image/png >"$scratch/after.png" 2>/dev/null &&
    cmp -s "$scratch/before.png" "$scratch/after.png" &&
    [ "$(xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null)" = "$(cat "$scratch/before.txt")" ]
}

sentence_a="please send the report to my manager before noon tomorrow"
sentence_b="remind me to buy milk bread and coffee on the way home"
flite -voice rms -t "$sentence_a" -o "$scratch/a.wav"
flite -voice awb -t "$sentence_b" -o "$scratch/b.wav"
convert -size 600x400 plasma:fractal "$scratch/before.png"
printf 'Caption: the plasma picture' >"$scratch/before.txt"

: >"$log"
"$app" >>"$log" 2>&1 &
pids+=($!)
wait_for 20 shown '^Quillet$' || fail "no editor window after start"

# 1. xterm: typed, the clipboard untouched.
xterm -class XTerm -e sh -c "$(reader "$scratch/xterm.txt")" 2>/dev/null &
pids+=($!)
wait_for 10 test -s "$scratch/xterm.txt.pid" || fail "xterm did not start its reader"
xterm_window=$(await_window --class '^XTerm$')
bring_to_front "$xterm_window"
take_clipboard
dictate "$scratch/a.wav"
# Typed a few words at a time: wait for the sentence, not its first letters.
wait_for 15 sentence_arrived "$sentence_a" "$scratch/xterm.txt" ||
  fail "xterm: heard \"$(cat "$scratch/xterm.txt")\" for \"$sentence_a\" (bytes:$(bytes_of "$scratch/xterm.txt"))"
no_control_characters "$scratch/xterm.txt" || fail "xterm got control characters:$(bytes_of "$scratch/xterm.txt")"
[ "$(xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -c .)" -gt 0 ] || fail "the clipboard lost its owner"
clipboard_is_back || fail "typing into xterm changed the clipboard"

# 2. LXTerminal (VTE): pasted with Ctrl+Shift+V, the clipboard put back.
lxterminal --no-remote --title="VTE Target" --command="sh -c '$(reader "$scratch/vte.txt")'" >/dev/null 2>&1 &
pids+=($!)
wait_for 15 test -s "$scratch/vte.txt.pid" || fail "LXTerminal did not start its reader"
vte=$(await_window --name '^VTE Target$')
bring_to_front "$vte"
take_clipboard
dictate "$scratch/b.wav"
wait_for 15 sentence_arrived "$sentence_b" "$scratch/vte.txt" ||
  fail "LXTerminal: heard \"$(cat "$scratch/vte.txt")\" for \"$sentence_b\" (bytes:$(bytes_of "$scratch/vte.txt"))"
wait_for 5 clipboard_is_back || fail "the clipboard was not put back after pasting into LXTerminal"

# 3. A double tap over a running command, in both terminals: the command
# survives (no Ctrl+C reaches it while the selection is read).
for terminal in BusyXTerm BusyVTE; do
  command="echo \$\$ > $scratch/$terminal.pid; exec sleep 30"
  if [ $terminal = BusyXTerm ]; then
    xterm -title $terminal -e sh -c "$command" 2>/dev/null &
  else
    lxterminal --no-remote --title=$terminal --command="sh -c '$command'" >/dev/null 2>&1 &
  fi
  pids+=($!)
  wait_for 15 test -s "$scratch/$terminal.pid" || fail "$terminal did not start"
  busy_window=$(await_window --name "^$terminal\$")
  bring_to_front "$busy_window"
  xdotool key --delay 120 ctrl ctrl
  wait_for 20 listening || fail "a double tap in $terminal started no recording"
  speak_into_microphone "$scratch/a.wav"
  xdotool key --delay 120 ctrl ctrl
  wait_for 20 dictation_over || fail "the dictation in $terminal did not end"
  kill -0 "$(cat "$scratch/$terminal.pid")" 2>/dev/null || fail "the command in $terminal was interrupted"
done
# 4. Prompt mode in xterm: a word selected there (xterm has no accessible
# text and no safe copy chord) is read from PRIMARY, and the spoken "copy"
# puts it on the clipboard without a key reaching the terminal.
xterm -title SelectXTerm -geometry 80x10+0+0 -e sh -c "echo quarterly; echo \$\$ > $scratch/select.pid; exec sleep 60" 2>/dev/null &
pids+=($!)
wait_for 15 test -s "$scratch/select.pid" || fail "the xterm to select in did not start"
selecting=$(await_window --name '^SelectXTerm$')
bring_to_front "$selecting"
word_selected() { [ "$(xclip -o -selection primary 2>/dev/null)" = quarterly ]; }
# A double click before xterm has read the word from its terminal selects nothing.
double_click_word() { xdotool mousemove --window "$selecting" 20 8 click --repeat 2 --delay 80 1 && wait_for 1 word_selected; }
wait_for 10 double_click_word || fail "could not select a word in xterm"
flite -voice rms -t "copy" -o "$scratch/copy.wav"
dictate "$scratch/copy.wav"
clipboard_is_word() { [ "$(xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null)" = quarterly ]; }
wait_for 10 clipboard_is_word || fail "\"copy\" in xterm did not copy its selection (clipboard: $(xclip -selection clipboard -o 2>&1))"
kill -0 "$(cat "$scratch/select.pid")" 2>/dev/null || fail "the command in the selecting xterm was interrupted"

# 5. Terminals under a class the app does not know. Each is brought forward
# once its window is mapped, and the words are awaited until enough arrived.
bring_forward() {  # bring_forward TITLE
  wait_for 15 shown "^$1\$" || fail "the window $1 did not appear"
  xdotool windowactivate --sync "$(window_named "^$1\$")"
  sleep 0.5
}
heard_enough() {  # heard_enough SENTENCE FILE: three words in four have arrived
  [ $(($(words_heard "$1" "$(cat "$2" 2>/dev/null)") * 4)) -ge $(($(wc -w <<<"$1") * 3)) ]
}
alive() { kill -0 "$(cat "$1")" 2>/dev/null; }
# A held-shortcut dictation into a renamed xterm is typed; the clipboard stays.
xterm -class Renamed -title RenamedReader -e sh -c "$(reader "$scratch/renamed.txt")" 2>/dev/null &
pids+=($!)
wait_for 15 test -s "$scratch/renamed.txt.pid" || fail "the renamed xterm did not start its reader"
bring_forward RenamedReader
take_clipboard
dictate "$scratch/b.wav"
wait_for 20 heard_enough "$sentence_b" "$scratch/renamed.txt" ||
  fail "the renamed xterm got \"$(cat "$scratch/renamed.txt")\" (reader alive: $(alive "$scratch/renamed.txt.pid" && echo yes || echo no))"
no_control_characters "$scratch/renamed.txt" || fail "the renamed xterm got control characters:$(bytes_of "$scratch/renamed.txt")"
clipboard_is_back || fail "typing into the renamed xterm changed the clipboard"
# A double-tap dictation over a shell waiting for its command's input, in the
# renamed xterm and in mlterm: the shell lives on and gets the words.
for terminal in RenamedShell MltermShell; do
  shell="echo \$\$ > $scratch/$terminal.pid; stty -icanon; cat > $scratch/$terminal.txt"
  if [ $terminal = RenamedShell ]; then
    xterm -class Renamed -title $terminal -e sh -c "$shell" 2>/dev/null &
  else
    mlterm -T $terminal -e sh -c "$shell" 2>/dev/null &
  fi
  pids+=($!)
  wait_for 15 test -s "$scratch/$terminal.pid" || fail "the shell in $terminal did not start"
  bring_forward $terminal
  xdotool key --delay 120 ctrl ctrl
  sleep 1.0
  paplay -d dictsink "$scratch/a.wav"
  sleep 0.4
  xdotool key --delay 120 ctrl ctrl
  wait_for 20 heard_enough "$sentence_a" "$scratch/$terminal.txt" ||
    fail "$terminal got \"$(cat "$scratch/$terminal.txt")\" (shell alive: $(alive "$scratch/$terminal.pid" && echo yes || echo no))"
  alive "$scratch/$terminal.pid" || fail "the shell in $terminal was interrupted"
done
echo "PASS"
