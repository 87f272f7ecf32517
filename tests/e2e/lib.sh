# Helpers for end-to-end tests: a scratch directory, a private tmux server with an
# 80 x 25 terminal, and assertions that count passes and failures.
set -u
# The programs draw CP437 as UTF-8 where the locale says UTF-8, which the tests expect.
export LC_ALL=C.UTF-8
# The tests' X servers repeat no key: xdotool presses and releases each key, and a
# press held longer than the repeat delay (xdotool descheduled on a busy machine) would
# otherwise arrive as several presses. A repeat delay of a minute never comes.
X_NO_REPEAT="-ardelay 60000 -arinterval 60000"
# A script names its arguments in E2E_ARGS before it sources this file ("DISK" when it
# does not); those not in brackets are needed. Started without one, or with a folder
# that is not there, it stops with status 2 and its usage line.
e2e_usage() { echo "usage: $0 ${E2E_ARGS:-DISK}" >&2; exit 2; }
e2e_needed=0
for e2e_arg in ${E2E_ARGS:-DISK}; do [[ $e2e_arg == \[* ]] || e2e_needed=$((e2e_needed + 1)); done
for ((e2e_arg = 1; e2e_arg <= e2e_needed; e2e_arg++)); do [[ -n ${!e2e_arg:-} ]] || e2e_usage; done
DISK=$1
[[ -d $DISK ]] || e2e_usage
# The facts taken from the code by the build (QVR_LOG_NAME, QVR_LOG_LINES...): facts.sh
# at the top of the build tree that holds the disk.
FACTS="$DISK/../../facts.sh"
[[ -f $FACTS ]] || { echo "no $FACTS: build the preset first" >&2; exit 1; }
source "$FACTS"
# The error log's name as a regular expression (grep -E, sed) that matches only it.
LOG_NAME_RE=$(printf '%s' "$QVR_LOG_NAME" | sed 's/[][\\.*^$+?(){}|/]/\\&/g')
# Waits for a window's first frame: tests/e2e/window_with_frame.sh, also for the
# scripts the window tests run under their X server.
export WINDOW_WITH_FRAME="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/window_with_frame.sh"
# Presses a key in a window and waits for its effect: tests/e2e/window_key.sh.
export WINDOW_KEY="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/window_key.sh"
DISK=$(cd "$DISK" && pwd)
# The scratch folder lives where the test runner can clear it up after a test it had
# to kill (QVR_E2E_TMP, set by ctest; see scratch_lib.sh), else in /tmp.
source "$(dirname "${BASH_SOURCE[0]}")/scratch_lib.sh"
scratch_root=/tmp
[[ -n ${QVR_E2E_TMP:-} ]] && scratch_root=$(e2e_scratch_root "$QVR_E2E_TMP")
WORK=$(mktemp -d "$scratch_root/qvr-e2e.XXXXXX")
# tmux keeps its server sockets here, so they go with the scratch directory.
export TMUX_TMPDIR="$WORK"
SOCKET_BASE="qvr-e2e-$$"
SOCKET="$SOCKET_BASE-0"
terminals=0
passed=0
failed=0

# Programs' own error output that the checks do not read (the X server's, a terminal
# emulator's) goes to $WORK/*.err; a script that fails prints it before its scratch
# folder goes. A script whose own exit trap does more first passes its exit status
# in E2E_STATUS.
cleanup() {
  local status=${E2E_STATUS:-$?} n f
  for n in $(seq 0 "$terminals"); do tmux -L "$SOCKET_BASE-$n" kill-server >/dev/null 2>&1; done
  if ((status != 0 || failed > 0)); then
    for f in "$WORK"/*.err; do
      [[ -s $f ]] || continue
      echo "---- ${f##*/} (last 40 lines):" >&2
      tail -n 40 "$f" >&2
    done
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

pass() { passed=$((passed + 1)); }

# Microseconds on the wall clock.
now_us() { echo $((${EPOCHREALTIME/./} + 0)); }
# Runs `command` until it succeeds or `seconds` have gone by on the wall clock (a
# loaded machine makes each try slower, never the wait longer); fails on time-out.
wait_until() {  # seconds command...
  local end=$(($(now_us) + ${1%.*} * 1000000)); shift
  while :; do
    "$@" && return 0
    (($(now_us) >= end)) && return 1
    sleep 0.05
  done
}
# Kills process `pid` if it still runs after `seconds` and then leaves the file
# `marker`, so that a check can tell the watchdog's kill from the program's own end.
# It ends by itself soon after the process has ended and been waited for, so nothing
# of it is left running. Its pid is in $!.
e2e_watchdog() {  # seconds pid marker
  rm -f "$3"
  ( timeout "$1" tail --pid="$2" -s 0.1 -f /dev/null
    [ $? -eq 124 ] && : >"$3" && kill "$2" ) </dev/null >/dev/null 2>&1 &
}
export -f e2e_watchdog
fail() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }

check_eq() {  # name expected actual
  if [[ "$2" == "$3" ]]; then pass; else fail "$1"; printf '  expected: %q\n  actual:   %q\n' "$2" "$3" >&2; fi
}
check_match() {  # name regex actual
  if [[ "$3" =~ $2 ]]; then pass; else fail "$1"; printf '  pattern: %s\n  actual:  %q\n' "$2" "$3" >&2; fi
}
check_contains() {  # name needle haystack
  if [[ "$3" == *"$2"* ]]; then pass; else fail "$1"; printf '  missing: %q\n  in:      %q\n' "$2" "$3" >&2; fi
}

# Makes the Debian package from build directory $1 with cpack; its path lands in
# $PACKAGE. cpack's output goes to $WORK/cpack.log.
make_package() {  # build_dir
  PACKAGE=
  cpack -G DEB --config "$1/CPackConfig.cmake" -B "$WORK/package" >"$WORK/cpack.log" 2>&1 || {
    cat "$WORK/cpack.log" >&2
    return 1
  }
  PACKAGE=$(ls "$WORK"/package/*.deb)
}

finish() {
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
}

# Starts `command` (run by sh in directory $2) in a fresh 80 x 25 tmux pane; its exit
# status lands in $WORK/status.
term_start() {  # dir command...
  local dir=$1; shift
  rm -f "$WORK/status"
  # Each program gets a terminal of its own on a fresh server.
  tmux -L "$SOCKET" kill-server >/dev/null 2>&1
  terminals=$((terminals + 1))
  SOCKET="$SOCKET_BASE-$terminals"
  tmux -L "$SOCKET" -f /dev/null new-session -d -s e2e -x 80 -y 25 \
    "cd '$dir' && $*; echo \$? > '$WORK/status'; sleep 30"
  tmux -L "$SOCKET" set-option -t e2e status off >/dev/null
}
term_keys() { tmux -L "$SOCKET" send-keys -t e2e "$@"; }
term_screen() { tmux -L "$SOCKET" capture-pane -p -t e2e; }
term_screen_colours() { tmux -L "$SOCKET" capture-pane -p -e -t e2e; }
term_row() { term_screen | sed -n "${1}p"; }

# Runs `command` with DISPLAY set to a private X server of the given screen size,
# started with -displayfd (no race with other servers for a display number, as
# xvfb-run -a has) and -noreset; the server ends with the command.
with_x_server() {  # WIDTHxHEIGHTxDEPTH command...
  local screen=$1; shift
  local fifo
  fifo=$(mktemp -u "$WORK/displayfd.XXXXXX")
  mkfifo "$fifo"
  Xvfb -displayfd 3 -noreset $X_NO_REPEAT -screen 0 "$screen" -nolisten tcp 3>"$fifo" >/dev/null 2>>"$WORK/xvfb.err" &
  local server=$! number
  if ! read -r -t 20 number <"$fifo"; then
    kill "$server" 2>/dev/null
    echo "no X server: $(tail -2 "$WORK/xvfb.err")" >&2
    return 1
  fi
  rm -f "$fifo"
  DISPLAY=":$number" "$@"
  local status=$?
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  return $status
}

term_shows() { term_screen | grep -qF -- "$1"; }
# Whether the screen shows `word` in green (SGR 32, a background at most between): the
# test programs turn a test's name green once it has passed.
term_shows_green() {  # word
  local re=$'\e''\[([0-9;]*;)?32(;[0-9;]*)?m('$'\e''\[(4[0-9]|49)m)*'"$1"
  [[ $(term_screen_colours) =~ $re ]]
}
# Waits until the screen shows `text` (up to $2 seconds, 10 by default).
term_wait_for() {
  wait_until "${2:-10}" term_shows "$1" && return 0
  fail "screen never showed: $1"
  term_screen >&2
  return 1
}
# Waits for the program's exit status (up to $1 seconds, 10 by default) and prints it.
term_status() {
  wait_until "${1:-10}" test -s "$WORK/status" && { cat "$WORK/status"; return 0; }
  echo "still running"
}
