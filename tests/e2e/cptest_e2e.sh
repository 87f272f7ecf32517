#!/usr/bin/env bash
# cptest as a user meets it: statuses, plain output, the screen under tmux, the log.
source "$(dirname "$0")/lib.sh"
cd "$WORK"

out=$("$DISK/cptest" </dev/null); status=$?
check_eq "all passed: status" 0 "$status"
check_eq "all passed: no output" "" "$out"
check_eq "all passed: no log" "no" "$([[ -e $QVR_LOG_NAME ]] && echo yes || echo no)"

out=$("$DISK/cptest" Y i J </dev/null); status=$?
check_eq "Y I J: status" 0 "$status"
check_eq "Y I J: no output" "" "$out"

"$DISK/cptest" '?' </dev/null >help.txt; status=$?
check_eq "?: status" 253 "$status"
printf '\nCommand line options:\n? = display this list\n0 = force no coprocessor\n2 = force 287 \n3 = force 387 \nI = force QVR coprocessor tests\nJ = force normal coprocessor tests\nW,X,Y,Z = force errors for testing' >expected.txt
check_eq "?: the option list byte for byte" "$(od -c expected.txt)" "$(od -c help.txt)"

out=$("$DISK/cptest" 0 '/?' </dev/null); status=$?
check_eq "0 /?: bad option first" 253 "$status"

out=$("$DISK/cptest" 0 </dev/null); status=$?
check_eq "0: status" 254 "$status"
check_contains "0: detected box" "══════════════════  NO COPROCESSOR IS DETECTED ════════════════════" "$out"
check_eq "0: box on row 6" "       ╔══════════════════  NO COPROCESSOR IS DETECTED ════════════════════╗" "$(sed -n 6p <<<"$out")"

out=$("$DISK/cptest" w </dev/null); status=$?
check_eq "w: status" 1 "$status"
check_match "w: one FTST line" $'^[0-2][0-9]:[0-5][0-9]:[0-5][0-9] [01][0-9]/[0-3][0-9]/[0-9][0-9] FTST\r$' "$(cat "$QVR_LOG_NAME")"
check_eq "w: errors box on row 6" "       ╔═══════════════════════ CONFIDENCE TEST ERRORS ════════════════════╗" "$(sed -n 6p <<<"$out")"

rm "$QVR_LOG_NAME"
"$DISK/cptest" W X Z </dev/null >/dev/null; status=$?
check_eq "W X Z: status" 1 "$status"
check_eq "W X Z: three lines in table order" "FTST F2XM1 FYL2XP1" "$(awk '{print $3}' "$QVR_LOG_NAME" | tr -d '\r' | xargs)"
check_eq "W X Z: CR LF line ends" 3 "$(grep -c $'\r$' "$QVR_LOG_NAME")"

# On a real terminal: the box, the key wait, the status after the key.
term_start "$WORK" "$DISK/cptest w"
if term_wait_for "Press any key to return to menu:"; then
  check_eq "tmux: row 6" "       ╔═══════════════════════ CONFIDENCE TEST ERRORS ════════════════════╗" "$(term_row 6)"
  check_eq "tmux: row 8" "       ║    Floating point errors occured during the confidence test!      ║" "$(term_row 8)"
  check_eq "tmux: row 15" "       ╚═══════════════════════════════════════════════════════════════════╝" "$(term_row 15)"
  sleep 0.2
  check_eq "tmux: waits for a key" "" "$(cat "$WORK/status" 2>/dev/null)"
  term_keys C-c  # Ctrl-C is the awaited key; it never ends cptest otherwise
  check_eq "tmux: status after the key" 1 "$(term_status)"
fi
check_eq "log keeps growing" 4 "$(wc -l <"$QVR_LOG_NAME")"

finish
