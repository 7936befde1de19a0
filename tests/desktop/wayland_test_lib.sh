# Shared by the tests that run inside a Wayland test desktop (from
# desktop-session --wayland, through tests/desktop/in-session). Source it
# after test_steps.sh with `work` set to the test's scratch folder and a
# `pids` array that the test kills when it ends.
#
# start_keys starts the test user's keyboard (wayland_keys.py through the
# RemoteDesktop portal) and waits until it can send; `keys COMMAND` then
# sends one of its commands and waits until it went out.

wayland_tests=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
[ -n "${WAYLAND_DISPLAY:-}" ] && [ -x "${QUILLET_IN_ROOT:-}" ] || fail "not a Wayland test desktop"

file_is() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }

keys_sent=0
start_keys() {
  # A headless desktop has no keyboard until the portal makes one, and until
  # then no window gets the keyboard focus.
  mkfifo "$work/keys.fifo"
  "$QUILLET_IN_ROOT" python3 "$wayland_tests/wayland_keys.py" <"$work/keys.fifo" >"$work/keys.out" 2>"$work/keys.err" &
  pids+=($!)
  exec 3>"$work/keys.fifo"
  wait_for 30 grep -qx ready "$work/keys.out" || fail "no RemoteDesktop session: $(cat "$work/keys.err")"
}
keys() {  # keys COMMAND: through the RemoteDesktop portal, waiting until sent
  echo "$*" >&3
  keys_sent=$((keys_sent + 1))
  wait_for 20 grep -qx "done $keys_sent" "$work/keys.out" ||
    fail "keys '$*' not sent: $(cat "$work/keys.out" "$work/keys.err")"
}

# GNOME grants the remote keyboard to whoever shows the restore token its
# permission store holds for the app (the test desktop made that row); the
# app keeps its token in the keyring, so a test puts it there. KDE grants it
# to the app id.
grant_app_keyboard() {
  [ "$QUILLET_WAYLAND_DESKTOP" = gnome ] || return 0
  printf '%s' "$QUILLET_WAYLAND_APP_TOKEN" | secret-tool store --label "Quillet: remoteDesktop.restoreToken" \
    xdg:schema app.quillet.Quillet.Credential account remoteDesktop.restoreToken ||
    fail "could not put the app's restore token in the keyring"
}

# A native Wayland text window ("Text Target") that writes its text to OUT;
# returns once it has the keyboard focus.
start_wayland_target() {  # start_wayland_target OUT [ARGS...]
  local out=$1
  shift
  rm -f "$work/target.status"
  "$QUILLET_IN_ROOT" python3 "$wayland_tests/wayland_text_target.py" --out "$out" \
    --status "$work/target.status" "$@" >"$work/target.log" 2>&1 &
  pids+=($!)
  wait_for 30 file_is "$work/target.status" focused || fail "the Wayland target window got no focus: $(cat "$work/target.log")"
}
