#!/usr/bin/env bash
# cplog: plain output, the screen under tmux, hostile log contents.
source "$(dirname "$0")/lib.sh"
cd "$WORK"
heading="                        ERROR LOG FOR MATH COPROCESSOR"
prompt="                          Press any key to continue:"

out=$("$DISK/cplog" </dev/null); status=$?
check_eq "no log: status" 0 "$status"
check_eq "no log: text" "                           NO ERROR LOG FOUND


$prompt" "$out"

printf '14:03:27 06/15/92 FSQRT\r\n14:03:28 06/15/92 FTST\r\n14:03:29 06/15/92 FLDZ' >"$QVR_LOG_NAME"
out=$("$DISK/cplog" </dev/null)
check_eq "three lines" "$heading
                          14:03:27 06/15/92 FSQRT
                          14:03:28 06/15/92 FTST
                          14:03:29 06/15/92 FLDZ


$prompt" "$out"

term_start "$WORK" "clear; $DISK/cplog"
if term_wait_for "Press any key to continue:"; then
  check_eq "tmux: heading at column 25" "$heading" "$(term_row 1)"
  check_eq "tmux: line at column 27" "                          14:03:28 06/15/92 FTST" "$(term_row 3)"
  check_eq "tmux: prompt after two empty lines" "$prompt" "$(term_row 7)"
  term_keys x
  check_eq "tmux: status" 0 "$(term_status)"
  check_eq "tmux: screen cleared" "" "$(term_screen | tr -d ' \n')"
fi

# Control bytes and escape sequences in the log stay glyphs inside their line.
printf 'AAA\033[2J\033[31mBBB\r\nsecond\r\n' >"$QVR_LOG_NAME"
term_start "$WORK" "clear; $DISK/cplog"
if term_wait_for "Press any key to continue:"; then
  check_eq "tmux: escape shown, not obeyed" "                          AAA←[2J←[31mBBB" "$(term_row 2)"
  check_eq "tmux: heading still there" "$heading" "$(term_row 1)"
  check_contains "tmux: no colour reached the terminal" "second" "$(term_screen_colours | sed -n 3p)"
  check_eq "tmux: no SGR in the line" "" "$(term_screen_colours | sed -n 2p | grep -F $'\033[31m')"
  term_keys Enter
  check_eq "tmux: status" 0 "$(term_status)"
fi

# A huge log: 100 000 lines and a 1 MB line without a line end.
{ seq 1 100000; head -c 1048576 /dev/zero | tr '\0' 'z'; } >"$QVR_LOG_NAME"
lines=$("$DISK/cplog" </dev/null | wc -l)
check_eq "huge log: every piece shown" $((1 + 100000 + 8739 + 2)) "$lines"

finish
