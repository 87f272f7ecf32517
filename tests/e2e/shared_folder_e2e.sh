#!/usr/bin/env bash
# Folders that another user controls. A link planted there makes no program read,
# write, cut, chmod or copy a file its runner did not mean (as root and as a user,
# with and without /proc); another user's leftovers cost no line; a held lock is
# waited for a bounded time (Ctrl-C ends the wait); a folder that cannot be read or
# locked loses no line; the installer keeps to the same rules and stops on Ctrl-C.
source "$(dirname "$0")/lib.sh"
cd "$WORK"
if [[ $(id -u) -ne 0 ]] || ! command -v setpriv >/dev/null ||
  ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  echo "skipped: these tests act as a second user, which needs root and setpriv"
  exit 77
fi
LOG=$QVR_LOG_NAME
NOBODY=65534 THIRD=65533  # a user without a passwd entry is a user all the same
chmod 755 "$WORK"
mkdir bin && cp "$DISK/cptest" "$DISK/cplog" "$DISK/cpinstal" bin/
# bin/as UID COMMAND...: COMMAND as user UID (0: root), without /proc (a private
# mount namespace with an empty one) when NOPROC is set.
cat >bin/as <<'SCRIPT'
#!/bin/sh
uid=$1
shift
if [ -n "${NOPROC:-}" ]; then
  exec unshare -m sh -c 'mount -t tmpfs none /proc && exec "$@"' sh \
    setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"
fi
exec setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"
SCRIPT
chmod 755 bin bin/*
AS=$WORK/bin/as
BIN=$WORK/bin
line_re="FTST"$'\r$'

# The files a planted link points at: one only root may read, one of the user's own.
mkdir victims && chmod 755 victims
printf 'root only\r\n' >victims/secret && chmod 600 victims/secret
printf "the user's own\r\n" >victims/users && chown $NOBODY:$NOBODY victims/users && chmod 644 victims/users
mkfifo victims/fifo && chmod 666 victims/fifo
# What a file is: owner, mode and type, and for a regular file its size, time and content.
# What a program wrote on standard error, without the sanitizers' own warnings
# (the debug build says it cannot read its name where /proc is missing).
errors() { grep -v '^==[0-9]*==' "$WORK/err"; }
look() {
  stat -c '%u:%g %a %F' "$1" 2>&1
  if [[ -f $1 ]]; then stat -c '%s %Y' "$1"; sha256sum <"$1"; fi
}

# ---- planted links --------------------------------------------------------------
# runner | planter (owns the folder and the link) | folder mode | link target
planted=(
  "0|$NOBODY|755|$WORK/victims/secret"
  "0|$NOBODY|1777|$WORK/victims/secret"
  "0|$NOBODY|755|$WORK/victims/missing"
  "0|$NOBODY|755|$WORK/victims/fifo"
  "0|$NOBODY|755|/dev/ptmx"
  "$NOBODY|0|755|$WORK/victims/users"
  "$NOBODY|0|755|$WORK/victims/missing"
  "$NOBODY|$THIRD|1777|$WORK/victims/users"
)
# The sanitizers (the debug build) read their options through /proc: without it
# their leak checker fails at the end and sets the status, which is then not checked.
sanitized=$(grep -ac __asan_init "$BIN/cptest")
proc_modes=(with)
if unshare -m sh -c 'mount -t tmpfs none /proc' 2>/dev/null; then
  proc_modes+=(without)
else
  echo "skipped the runs without /proc: this machine refuses to mount over it"
fi
n=0
for proc in "${proc_modes[@]}"; do
  NOPROC=
  [[ $proc == without ]] && NOPROC=1
  for row in "${planted[@]}"; do
    IFS='|' read -r runner planter mode target <<<"$row"
    n=$((n + 1))
    name="planted link $n ($proc /proc, runner $runner, planter $planter, folder $mode, to $target)"
    dir=$WORK/planted$n
    mkdir "$dir" && chown "$planter:$planter" "$dir" && chmod "$mode" "$dir"
    $AS "$planter" ln -s "$target" "$dir/$LOG"
    before=$(look "$target")
    (cd "$dir" && NOPROC=$NOPROC timeout 20 $AS "$runner" "$BIN/cptest" w </dev/null >/dev/null 2>"$WORK/err")
    status=$?
    [[ -n $NOPROC && $sanitized != 0 ]] || check_eq "$name: cptest ends with 1 (124: hung)" 1 "$status"
    check_contains "$name: cptest says why" "$LOG: a symbolic link that another user owns (never followed)" \
      "$(errors)"
    out=$(cd "$dir" && NOPROC=$NOPROC timeout 20 $AS "$runner" "$BIN/cplog" </dev/null 2>"$WORK/err")
    status=$?
    [[ -n $NOPROC && $sanitized != 0 ]] || check_eq "$name: cplog ends with 0 (124: hung)" 0 "$status"
    check_contains "$name: cplog shows no log" "NO ERROR LOG FOUND" "$out"
    check_eq "$name: cplog says why" \
      "cplog: cannot read $LOG: a symbolic link that another user owns (never followed)" "$(errors)"
    check_eq "$name: the target untouched" "$before" "$(look "$target")"
    check_eq "$name: the link untouched" "$target" "$(readlink "$dir/$LOG")"
    check_eq "$name: nothing beside it" "$LOG" "$(ls -A "$dir")"
    [[ -e $WORK/victims/missing ]] && { fail "$name: a file made through the link"; rm -f "$WORK/victims/missing"; }
  done
done

# The runner's own link is followed: the line goes to the file it leads to, which
# is replaced in its own folder and keeps its owner and mode, never set-ID bits.
mkdir own own/logs && chown -R $NOBODY:$NOBODY own
printf '14:03:27 06/15/92 OLD\r\n' >own/logs/kept && chown $NOBODY:$NOBODY own/logs/kept && chmod 4640 own/logs/kept
$AS $NOBODY ln -s logs/kept own/$LOG
(cd own && $AS $NOBODY "$BIN/cptest" w </dev/null >/dev/null 2>"$WORK/err")
check_match "own link: the line goes to its file" "$line_re" "$(tail -1 own/logs/kept)"
check_eq "own link: 2 lines" 2 "$(wc -l <own/logs/kept)"
check_eq "own link: owner and mode kept, set-ID dropped" "$NOBODY:$NOBODY 640" "$(stat -c '%u:%g %a' own/logs/kept)"
check_eq "own link: still the link" "logs/kept" "$(readlink own/$LOG)"
check_eq "own link: no message" 0 "$(grep -c "$LOG:" "$WORK/err")"

# ---- leftovers of other users in a shared (sticky) folder cost no line ------------
mkdir shared && chmod 1777 shared
$AS 0 sh -c "cd shared && echo x >.$LOG.new && echo y >.$LOG.0badc0de.new"
$AS $THIRD sh -c "cd shared && echo z >.$LOG.0123abcd.new"
for i in 1 2 3 4 5; do
  (cd shared && $AS $NOBODY "$BIN/cptest" w </dev/null >/dev/null 2>>"$WORK/err.shared")
  (cd shared && NOPROC=${proc_modes[1]:+1} $AS $NOBODY "$BIN/cptest" w </dev/null >/dev/null 2>>"$WORK/err.shared")
done
lost=$((10 - $(cat shared/$LOG 2>/dev/null | grep -c "$line_re")))
echo "sticky shared folder with other users' leftovers: $lost of 10 lines lost"
check_eq "shared folder: lines lost" 0 "$lost"
check_eq "shared folder: the others' files left as they were" "x y z" \
  "$(cat shared/.$LOG.new shared/.$LOG.0badc0de.new shared/.$LOG.0123abcd.new | xargs)"
check_eq "shared folder: no message" 0 "$(grep -c "$LOG:" "$WORK/err.shared")"

# ---- a folder that may be written and entered but not read (0333) -----------------
# It cannot be locked; the log's own lock keeps parallel runs from losing lines.
mkdir unreadable && chown $NOBODY:$NOBODY unreadable && chmod 333 unreadable
rounds=10 lost=0
for round in $(seq 1 $rounds); do
  rm -f unreadable/$LOG
  for runner in 1 2 3 4; do
    (cd unreadable && for ((i = runner; i <= QVR_LOG_LINES; i += 4)); do
      $AS $NOBODY "$BIN/cptest" w </dev/null >/dev/null 2>&1
    done) &
  done
  wait
  lost=$((lost + QVR_LOG_LINES - $(cat unreadable/$LOG 2>/dev/null | grep -c "$line_re")))
done
echo "folder of mode 0333: $lost of $((rounds * QVR_LOG_LINES)) lines lost, 4 runners at once"
check_eq "folder of mode 0333: lines lost" 0 "$lost"

# ---- a held lock: a bounded wait, then the line dropped with a message -----------
mkdir held && chown $NOBODY:$NOBODY held
printf '14:03:27 06/15/92 OLD\r\n' >held/$LOG && chown $NOBODY:$NOBODY held/$LOG
old=$(cat held/$LOG)
# Starts another user's process holding a lock on $2 (flock $1) until killed; waits
# until it holds it.
mkdir ready && chmod 1777 ready
hold_lock() {  # uid flock-option path
  rm -f ready/holding
  # One process from the lock to the sleep: killed, it lets go of the lock.
  $AS "$1" sh -c "exec 9<'$3' && flock $2 9 && echo >'$WORK/ready/holding' && exec sleep 120" &
  holder=$!
  wait_until 10 test -e ready/holding && return 0
  fail "the lock on $3 was never taken"
}
# holder's user | runner | what is locked | how
holds=("$NOBODY|0|held|-s" "$NOBODY|0|held/$LOG|-s" "0|$NOBODY|held|-x" "$NOBODY|$THIRD|held|-s")
chmod 755 "$WORK/held"
for row in "${holds[@]}"; do
  IFS='|' read -r holder_user runner locked how <<<"$row"
  name="lock $how on $locked held by $holder_user, runner $runner"
  hold_lock "$holder_user" "$how" "$WORK/$locked"
  (cd held && timeout 30 $AS "$runner" "$BIN/cptest" w </dev/null >/dev/null 2>"$WORK/err")
  check_eq "$name: cptest ends with 1 (124: waited for good)" 1 "$?"
  check_contains "$name: the message" "stayed locked by another program for 5.0 seconds" "$(cat "$WORK/err")"
  check_eq "$name: the log as it was" "$old" "$(cat held/$LOG)"
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
done

# Ctrl-C ends the wait, in a terminal where Ctrl-C is a key.
hold_lock $NOBODY -s "$WORK/held"
term_start "$WORK/held" "$BIN/cptest w 2>'$WORK/err.ctrlc'"
# Ready when the kernel lists cptest as waiting for a lock ("->" in /proc/locks).
pane=$(tmux -L "$SOCKET" display-message -p -t e2e '#{pane_pid}')
lock_awaited() {
  local waiting
  waiting=$(pgrep -P "$pane" -x cptest) &&
    grep -qE "^[0-9]+: -> FLOCK +ADVISORY +[A-Z]+ +$waiting " /proc/locks
}
ready=no
wait_until 10 lock_awaited && ready=yes
check_eq "cptest waits for the lock" yes "$ready"
term_keys C-c
# The wait over, cptest shows its errors box and waits for a key.
term_wait_for "CONFIDENCE TEST ERRORS" && term_keys Space
check_eq "Ctrl-C during the wait: cptest ends with 1" 1 "$(term_status)"
check_contains "Ctrl-C during the wait: the message" "the wait for its folder's lock was interrupted" \
  "$(cat "$WORK/err.ctrlc")"
check_eq "Ctrl-C during the wait: the log as it was" "$old" "$(cat held/$LOG)"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

# ---- the installer: the batch file, the copy's sources and targets ----------------
mkdir -p inst/A/QVR inst/C/QVR && cp "$BIN/cpinstal" inst/A/QVR/ && echo data >inst/A/QVR/DATA1
chown -R $NOBODY:$NOBODY inst/C inst/A/QVR
install() {  # [DOSDRIVES prefix]; the screen to $WORK/out, the errors to $WORK/err, the status printed
  (cd inst/A/QVR && env -u COMSPEC HOME=/nonexistent DOSDRIVES="${1:-}A=$WORK/inst/A;C=$WORK/inst/C" ./cpinstal \
    >"$WORK/out" 2>"$WORK/err" < <(printf '\r '))
  echo $?
}
# link | target | what the message names
batch_links=("$WORK/victims/secret|C:\\QVR.BAT: cannot be written: a symbolic link that another user owns"
  "$WORK/victims/missing|C:\\QVR.BAT: cannot be written: a symbolic link that another user owns")
for row in "${batch_links[@]}"; do
  target=${row%%|*}
  rm -f inst/C/QVR.BAT
  $AS $NOBODY ln -s "$target" inst/C/QVR.BAT
  before=$(look "$target")
  check_eq "QVR.BAT linked to $target: status 3" 3 "$(install)"
  check_contains "QVR.BAT linked to $target: the message" "${row#*|}" "$(cat "$WORK/err")"
  check_contains "QVR.BAT linked to $target: not complete" "The installation is not complete." "$(cat "$WORK/out")"
  check_eq "QVR.BAT linked to $target: the target untouched" "$before" "$(look "$target")"
  check_eq "QVR.BAT linked to $target: the link untouched" "$target" "$(readlink inst/C/QVR.BAT)"
done
check_eq "no file made through a dangling link" "" "$(ls "$WORK/victims/missing" 2>/dev/null)"
# A planted link among the sources and one at a target: neither is used.
rm -f inst/C/QVR.BAT inst/C/QVR/DATA1
$AS $NOBODY ln -s "$WORK/victims/secret" inst/A/QVR/EVIL
$AS $NOBODY ln -s "$WORK/victims/secret" inst/C/QVR/DATA1
before=$(look victims/secret)
check_eq "planted copy links: status 3" 3 "$(install)"
check_contains "planted source: named" "EVIL: cannot be copied: a symbolic link that another user owns" "$(cat out)"
check_contains "planted target: named" "DATA1: cannot be copied: a symbolic link that another user owns" "$(cat out)"
check_eq "planted copy links: nothing copied from the secret" "" "$(ls inst/C/QVR/EVIL 2>/dev/null)"
check_eq "planted copy links: the secret untouched" "$before" "$(look victims/secret)"
check_eq "planted copy links: the target link untouched" "$WORK/victims/secret" "$(readlink inst/C/QVR/DATA1)"
rm -f inst/A/QVR/EVIL inst/C/QVR/DATA1

# A bad DOSDRIVES entry's control characters come out escaped.
install $'Q=\e[2J;' >/dev/null
check_contains "DOSDRIVES with ESC [2J: shown escaped" 'DOSDRIVES entry "Q=\e[2J" names a relative path' \
  "$(cat "$WORK/err")"
check_eq "DOSDRIVES with ESC [2J: no ESC written" 0 "$(grep -c $'\e' "$WORK/err")"

# Ctrl-C interrupts the built-in copy: reads of a big source are slowed by strace so
# the copy is still going when the key comes.
if command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null; then
  rm -rf inst/C/QVR inst/C/QVR.BAT
  head -c $((4 << 20)) /dev/zero >inst/A/QVR/BIG
  term_start "$WORK/inst/A/QVR" "env -u COMSPEC HOME=/nonexistent DOSDRIVES='A=$WORK/inst/A;C=$WORK/inst/C'" \
    "ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -P '$WORK/inst/A/QVR/BIG' -e trace=read" \
    "-e inject=read:delay_exit=100000 ./cpinstal"
  term_wait_for "Press ENTER" && term_keys Enter
  term_wait_for "BIG" && term_keys C-c
  term_wait_for "The installation is not complete."
  check_contains "Ctrl-C during the copy: ^C shown" "^C" "$(term_screen)"
  term_keys Space
  check_eq "Ctrl-C during the copy: status 3" 3 "$(term_status)"
  check_eq "Ctrl-C during the copy: nothing copied, no part of BIG left" "" "$(ls -A inst/C/QVR)"
else
  echo "skipped Ctrl-C during the copy: strace cannot trace here"
fi
finish
