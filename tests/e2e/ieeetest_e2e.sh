#!/usr/bin/env bash
# ieeetest on a real terminal: introduction, one full run, the verdict, the exit status.
source "$(dirname "$0")/lib.sh"
cd "$WORK"

term_start "$WORK" "$DISK/ieeetest"
if term_wait_for "Hit any key to continue"; then
  check_eq "introduction row 4" "                   IEEE Floating Point Computation Test" "$(term_row 4)"
  check_eq "introduction row 17" "        Addition                Compare                 Negate" "$(term_row 17)"
  term_keys q
  # A run paces 675 units 30 ms apart: about 20 seconds.
  if term_wait_for "Hit [F1] to re-run test" 60; then
    screen=$(term_screen)
    check_eq "row 4" "Arithmetic :" "$(sed -n 4p <<<"$screen")"
    check_eq "row 5" "    Addition             .............................................   PASSED" "$(sed -n 5p <<<"$screen")"
    check_eq "row 17" "    Log(b)               ..........xxxxxx.............................   FAILED" "$(sed -n 17p <<<"$screen")"
    check_eq "row 21" "    Scale                .............................................   PASSED" "$(sed -n 21p <<<"$screen")"
    check_eq "row 24" "FLOATING POINT COMPUTATIONAL ERRORS WERE DETECTED" "$(sed -n 24p <<<"$screen")"
    check_contains "verdict bright white" $'\033[97mFLOATING POINT' "$(term_screen_colours | sed -n 24p)"
    sleep 0.3
    check_eq "waits for the re-run key" "" "$(cat "$WORK/status" 2>/dev/null)"
    term_keys S-F1  # Shift-F1 is not F1: the program ends
    check_eq "status after Shift-F1" 0 "$(term_status)"
    # The prompt row ends without a line end; leaving it moves the shell to the next
    # line, so the screen moves up one row, as it did under DOS.
    check_eq "the last run stays on screen" "    Log(b)               ..........xxxxxx.............................   FAILED" "$(term_row 16)"
  fi
fi

finish
