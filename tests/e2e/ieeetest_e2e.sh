#!/usr/bin/env bash
# ieeetest on a real terminal: introduction, one full run, the verdict, the exit status.
# Beside it, with the screen as plain text: the same run where writable memory may not
# become executable (by the kernel, or by systemd's kind of seccomp filter), where memory
# files are refused, where both are, and on an emulated x87 (EMULATOR, for instance
# qemu-x86_64; none to leave it out).
#   ieeetest_e2e.sh DISK EXEC_POLICY [EMULATOR]
E2E_ARGS="DISK EXEC_POLICY [EMULATOR]"
source "$(dirname "$0")/lib.sh"
[[ -x $2 ]] || e2e_usage
POLICY=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")  # the test runs in its scratch folder
EMULATOR=${3:-qemu-x86_64}
cd "$WORK"

# One key for the introduction; the end of input then answers the re-run prompt.
plain_run() {  # name command...
  local name=$1; shift
  (printf q | "$@" >"$WORK/$name.out" 2>"$WORK/$name.err"; echo $? >"$WORK/$name.status") &
}
plain_run native "$DISK/ieeetest"
plain_run mdwe "$POLICY" --mdwe "$DISK/ieeetest"
plain_run filter "$POLICY" --filter "$DISK/ieeetest"
plain_run no_memfd "$POLICY" --no-memfd "$DISK/ieeetest"
plain_run refused "$POLICY" --mdwe --no-memfd "$DISK/ieeetest"
have_emulator=0
if [[ $EMULATOR != none ]] && command -v "$EMULATOR" >/dev/null; then
  have_emulator=1
  plain_run emulated "$EMULATOR" "$DISK/ieeetest"
else
  echo "skipped the emulated x87: ${EMULATOR}"
fi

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

wait
check_eq "plain run status" 0 "$(cat "$WORK/native.status")"
# Standard error is a file: the failed units in detail. This unit's FYL2X rounds to
# nearest (...C78); the stored expectation is one unit away (...C79).
expected=$(for unit in 11 12 13 14 15 16; do
  echo "Log(b) unit $unit FYL2X 3FF0:D1EC1A9E28E847DD 27AF:A1420B6062610250 got A7B3:8FFC732721554C78 want A7B3:8FFC732721554C79 +1ulp"
done)
check_eq "plain run: Log(b) units 11-16 in detail" "$expected" "$(cat "$WORK/native.err")"
check_eq "plain run: no detail in the screen's text" 0 "$(grep -c ' got ' "$WORK/native.out")"
check_eq "plain run row 17" "    Log(b)               ..........xxxxxx.............................   FAILED" \
  "$(grep -F 'Log(b)' "$WORK/native.out" | tail -1)"
for name in mdwe filter no_memfd; do
  check_eq "$name: status" 0 "$(cat "$WORK/$name.status")"
  check_eq "$name: the same screens as without a policy" "$(cat "$WORK/native.out")" "$(cat "$WORK/$name.out")"
done
check_eq "both refused: status 2" 2 "$(cat "$WORK/refused.status")"
check_eq "both refused: nothing over the screen" "" "$(cat "$WORK/refused.out")"
check_eq "both refused: the message on standard error" \
  "ieeetest: this system refuses executable memory for the instruction slot (memfd_create: Operation not permitted; mprotect: Permission denied)" \
  "$(cat "$WORK/refused.err")"
if [[ $have_emulator -eq 1 ]]; then
  # An emulator sees no write through the other view; each instruction has a slot of
  # its own, so it never runs a stale translation.
  check_eq "emulated: status" 0 "$(cat "$WORK/emulated.status")"
  check_eq "emulated: the same screens as the processor's x87" "$(cat "$WORK/native.out")" "$(cat "$WORK/emulated.out")"
fi

finish
