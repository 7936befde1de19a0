#!/usr/bin/env bash
# The Debian package as a user gets it: installs with apt resolving its
# dependencies, its desktop entry, metainfo and manual page validate, the
# installed quillet starts in the test desktop with its editor loaded from
# /usr/share/quillet/www (the build tree is hidden from it), quits cleanly,
# and purging leaves none of its files behind. Where the build made
# whisper.cpp itself, the package carries it: no libwhisper dependency, and
# the installed quillet transcribes with local Whisper and the release's tiny
# test model (ggml picks its CPU code from the package's folder). Needs root.
#   package_test.sh DEB BUILD_DIR ATSPI_DUMP
set -euo pipefail
deb=$(realpath "$1")
build=$(realpath "$2")
atspi_dump=$3
log=$QUILLET_ARTIFACTS/package-app.log
# shellcheck source=test_steps.sh
. "$(dirname "$0")/test_steps.sh"
[ "$(id -u)" = 0 ] || fail "installing the package needs root"

pid=
cleanup() {
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' quillet 2>/dev/null | grep -q installed; then
    apt-get purge -y -qq quillet >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "$deb" >/dev/null || fail "apt could not install $deb"
files=$(dpkg -L quillet | while read -r f; do [ -d "$f" ] || echo "$f"; done)
[ "$(command -v quillet)" = /usr/bin/quillet ] || fail "quillet is not /usr/bin/quillet"

desktop-file-validate /usr/share/applications/app.quillet.Quillet.desktop || fail "desktop entry"
appstreamcli validate --no-net /usr/share/metainfo/app.quillet.Quillet.metainfo.xml >/dev/null ||
  fail "metainfo: $(appstreamcli validate --no-net /usr/share/metainfo/app.quillet.Quillet.metainfo.xml)"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l /usr/share/man/man1/quillet.1.gz 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page: $warnings"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l /usr/share/man/man1/quillet.1.gz | grep -q "quillet transcribe FILE" || fail "man page lacks transcribe"
[ -f /usr/share/icons/hicolor/scalable/apps/app.quillet.Quillet.svg ] || fail "no scalable icon"
[ -f /usr/share/icons/hicolor/symbolic/apps/app.quillet.Quillet-symbolic.svg ] || fail "no symbolic icon"

whisper_tree=$(sed -n 's/^QUILLET_WHISPER_SOURCE_TREE:INTERNAL=//p' "$build/CMakeCache.txt")
if [ -n "$whisper_tree" ]; then
  ! dpkg-query -W -f='${Depends}' quillet | grep -q whisper || fail "the package depends on a libwhisper"
  /usr/bin/quillet --doctor 2>&1 | grep -q "Local Whisper: built in (whisper.cpp 1.9.3)" ||
    fail "the installed quillet has no local Whisper: $(/usr/bin/quillet --doctor 2>&1 | grep Whisper)"
  home=$(mktemp -d)
  mkdir -p "$home/data/Quillet/models" "$home/config/Quillet"
  cp "$whisper_tree/models/for-tests-ggml-tiny.bin" "$home/data/Quillet/models/"
  echo '{"speechWhisperModel": "tiny"}' >"$home/config/Quillet/preferences.json"
  status=0
  env XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    QUILLET_WHISPER_MODELS="$(cd "$(dirname "$0")/.." && pwd)/whisper_test_catalogue.json" \
    /usr/bin/quillet transcribe --engine whisper --language en-US "$whisper_tree/samples/jfk.wav" \
    >"$home/out" 2>"$home/err" || status=$?
  # Random weights may decode to no words: the engine answering is what counts.
  [ "$status" = 0 ] || grep -q ": No speech found$" "$home/err" ||
    fail "the installed quillet could not transcribe with local Whisper (status $status): $(cat "$home/err")"
  rm -rf "$home"
fi

# The installed app, with the build tree's web folder hidden behind an empty
# mount in a namespace of its own, so only the installed one can serve.
: >"$log"
unshare --mount --propagation private bash -c \
  'mount -t tmpfs none "$1" && cd / && exec /usr/bin/quillet' _ "$build/www" >>"$log" 2>&1 &
pid=$!
wait_for 30 bash -c 'xdotool search --onlyvisible --name "^Quillet$" >/dev/null' || fail "no window titled Quillet"
wait_for 20 bash -c '"$1" quillet | grep -q "entry: Search all notes"' _ "$atspi_dump" ||
  fail "the editor did not load from the installed web folder"
grep -q "was not found" "$log" && fail "the app did not find its web folder"

# Quit through the app's own quit flow.
kill -TERM "$pid"
wait_for 10 bash -c '! kill -0 "$1" 2>/dev/null' _ "$pid" || fail "quillet did not quit"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "quillet exited with $status"

apt-get purge -y -qq quillet >/dev/null || fail "purge failed"
left=$(for f in $files; do [ -e "$f" ] && echo "$f"; done || true)
[ -z "$left" ] || fail "left behind after purge: $left"
[ ! -e /usr/share/quillet ] || fail "/usr/share/quillet left behind"
echo "package: installed, validated, started from /usr, quit and purged"
