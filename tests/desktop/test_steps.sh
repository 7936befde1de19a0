# Sourced by every desktop shell test (app_test_lib.sh sources it for the
# tests of the app): a failing step says where it failed, and waiting is for
# a condition, never for a fixed time.
#
# Any command that fails where `set -e` would end the test, in the script or
# in a function it calls, prints "FAIL at FILE:LINE: COMMAND", the calls that
# led there and the log named by `log` (the app's, when the test has one).
# `fail MESSAGE` prints the same with MESSAGE in place of the command.

set -E  # functions, command substitutions and subshells inherit the ERR trap

# failure_report WHAT DEPTH: where the failing step is (DEPTH frames up from
# the caller), the calls that led there, and the log.
failure_report() {
  local what=$1 depth=$2 i
  echo "FAIL at $(basename "${BASH_SOURCE[depth + 1]}"):${BASH_LINENO[depth]}: $what"
  for ((i = depth + 1; i < ${#FUNCNAME[@]} - 1; i++)); do
    echo "  in ${FUNCNAME[i]}, called from $(basename "${BASH_SOURCE[i + 1]}"):${BASH_LINENO[i]}"
  done
  if [ -n "${log:-}" ] && [ -f "$log" ]; then
    echo "--- $(basename "$log")"
    cat "$log"
  fi
} >&2

# A step that fails inside $(...), a pipeline or a subshell is reported once,
# by the shell of the test, where the command that holds it fails.
on_step_error() {
  [ "$BASH_SUBSHELL" -eq 0 ] || return 0
  failure_report "$1" 1
}
trap 'on_step_error "$BASH_COMMAND"' ERR

fail() {  # fail MESSAGE: reports MESSAGE at the caller's line and ends the test
  if [ "$BASH_SUBSHELL" -gt 0 ]; then
    echo "FAIL: $*" >&2  # the test's shell reports the line and the log
  else
    failure_report "$*" 1
  fi
  exit 1
}

wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds
  local until=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt "$until" ] || return 1; sleep 0.1; done
}
