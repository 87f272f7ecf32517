#!/usr/bin/env bash
# The terminal comes back as it was, whatever way a program ends; Ctrl-C follows the rule.
source "$(dirname "$0")/lib.sh"
cd "$WORK"
printf '14:03:27 06/15/92 FSQRT\r\n' >"$QVR_LOG_NAME"

for signal in TERM HUP QUIT; do
  term_start "$WORK" "before=\$(stty -g); sh -c 'echo \$\$ > $WORK/pid; exec $DISK/cplog'; echo \$? > $WORK/cplog_status; after=\$(stty -g); [ \"\$before\" = \"\$after\" ] && echo SAME > $WORK/mode"
  rm -f "$WORK/mode"
  if term_wait_for "Press any key to continue:"; then
    kill -"$signal" "$(cat "$WORK/pid")"
    term_status >/dev/null
    check_eq "SIG$signal: ends cplog" "$((128 + $(kill -l "$signal")))" "$(cat "$WORK/cplog_status")"
    check_eq "SIG$signal: terminal mode restored" "SAME" "$(cat "$WORK/mode" 2>/dev/null)"
  fi
done

# Ctrl-C outside a key wait ends cplog; the mode is restored.
term_start "$WORK" "before=\$(stty -g); sh -c 'echo \$\$ > $WORK/pid; exec $DISK/cplog'; echo \$? > $WORK/cplog_status; after=\$(stty -g); [ \"\$before\" = \"\$after\" ] && echo SAME > $WORK/mode"
rm -f "$WORK/mode"
if term_wait_for "Press any key to continue:"; then
  kill -INT "$(cat "$WORK/pid")"
  term_status >/dev/null
  check_eq "SIGINT ends cplog" 130 "$(cat "$WORK/cplog_status")"
  check_eq "SIGINT: terminal mode restored" "SAME" "$(cat "$WORK/mode" 2>/dev/null)"
fi

# cptest traps Ctrl-C: an interrupt signal does not end it, and Ctrl-C typed is its key.
term_start "$WORK" "sh -c 'echo \$\$ > $WORK/pid; exec $DISK/cptest w'"
if term_wait_for "Press any key to return to menu:"; then
  kill -INT "$(cat "$WORK/pid")"
  sleep 0.3
  check_eq "cptest survives SIGINT" "" "$(cat "$WORK/status" 2>/dev/null)"
  term_keys C-c
  check_eq "cptest takes Ctrl-C as its key" 1 "$(term_status)"
fi

# Keys typed while cplog prints are consumed at once.
term_start "$WORK" "sleep 0.5; $DISK/cplog"
term_keys a b c
check_eq "typed-ahead keys end cplog without waiting" 0 "$(term_status)"

# A passing cptest on a terminal writes no byte at all (no mode reset for modes never set).
bytes=$(script -qec "$DISK/cptest </dev/null" /dev/null | od -An -c | tr -d ' \n')
check_eq "passing cptest writes nothing to the terminal" "" "$bytes"

# A closed pipe: once a write fails because the reader has gone, the program ends at
# once by SIGPIPE (141), the terminal put back; it waits for no key nobody sees. Where
# the parent ignores SIGPIPE it stays ignored and the status is 141 all the same.
for form in "cptest 0" "cptest w" "ignored cptest w"; do
  ignore=: prog=$form
  [[ $form == ignored* ]] && ignore="trap '' PIPE" prog=${form#ignored }
  cat >"$WORK/pipe.sh" <<EOF
before=\$(stty -g)
( sleep 0.3; $ignore; exec $DISK/$prog ) | true
s=\${PIPESTATUS[0]}
[ "\$before" = "\$(stty -g)" ] && echo SAME > $WORK/mode
exit \$s
EOF
  rm -f "$WORK/mode"
  term_start "$WORK" "bash $WORK/pipe.sh"
  check_eq "$form | true ends at once with 141" 141 "$(term_status)"
  check_eq "$form | true: terminal mode as it was" SAME "$(cat "$WORK/mode" 2>/dev/null)"
done

# A signal the parent ignores stays ignored: under nohup a hang-up does not end cplog.
term_start "$WORK" "sh -c 'trap \"\" HUP; echo \$\$ > $WORK/pid; exec $DISK/cplog'"
if term_wait_for "Press any key to continue:"; then
  kill -HUP "$(cat "$WORK/pid")"
  sleep 0.3
  check_eq "an ignored SIGHUP stays ignored" "" "$(cat "$WORK/status" 2>/dev/null)"
  term_keys x
  check_eq "cplog then ends on its key" 0 "$(term_status)"
fi

# Endless or closed input and output never keep a program going: the last prompt
# discards what was waiting when it appeared and no more; a closed output is said.
for form in "yes | $DISK/cplog" "yes | $DISK/cpvisual" "$DISK/cplog </dev/zero"; do
  timeout 20 bash -c "$form" >/dev/null 2>&1
  check_eq "$form ends at once" 0 "$?"
done
said=$(timeout 20 "$DISK/cplog" </dev/null 2>&1 >&-)
check_eq "cplog with its output closed ends with 141" 141 "$?"
check_eq "and says so" "cplog: standard output is closed; nothing can be shown" "$said"
# A reader that has gone ends the program at once, not after its 21 s run.
start=$SECONDS
timeout 20 bash -c "$DISK/ieeetest </dev/null 2>/dev/null | head -3 >/dev/null; exit \${PIPESTATUS[0]}"
check_eq "ieeetest | head -3 ends by SIGPIPE" 141 "$?"
check_eq "ieeetest | head -3 ends at once" yes "$( ((SECONDS - start < 10)) && echo yes)"

# TERM=dumb: the plain text form, no escape sequence; outside UTF-8 plain ASCII too.
bytes=$(TERM=dumb script -qec "$DISK/cptest w </dev/null" /dev/null)
check_contains "TERM=dumb: the box as plain text" "CONFIDENCE TEST ERRORS" "$bytes"
check_eq "TERM=dumb: no escape sequence" "" "$(printf '%s' "$bytes" | tr -d -c '\033')"
bytes=$(TERM=dumb LC_ALL=C script -qec "$DISK/cptest w </dev/null" /dev/null)
check_eq "TERM=dumb, C locale: no byte outside ASCII" "" "$(printf '%s' "$bytes" | LC_ALL=C tr -d '\000-\177')"

# qvrmenu under TERM=dumb: its F3 note comes without a screen-clearing sequence too.
# F3, a key for the note, F10, typed a second apart as a user would.
bytes=$( (sleep 1; printf '\033OR'; sleep 1; printf 'x'; sleep 1; printf '\033[21~'; sleep 1) |
  env -u DISPLAY -u WAYLAND_DISPLAY TERM=dumb timeout 30 script -qec "$DISK/qvrmenu" /dev/null)
check_contains "qvrmenu, TERM=dumb: the F3 note shown" "NOT ON THIS DISK" "$bytes"
check_eq "qvrmenu, TERM=dumb: no screen clearing" 0 "$(printf '%s' "$bytes" | grep -ac $'\033\\[2J')"

# Output into a file, keyboard the terminal: the terminal shows what cplog waits for.
term_start "$WORK" "$DISK/cplog > $WORK/cplog.txt"
if term_wait_for "Press any key to continue:"; then
  check_contains "cplog > f: the log on the terminal too" "14:03:27 06/15/92 FSQRT" "$(term_screen)"
  term_keys x
  check_eq "cplog > f ends on its key" 0 "$(term_status)"
  check_contains "and the file has the log" "14:03:27 06/15/92 FSQRT" "$(cat "$WORK/cplog.txt")"
fi

# The same in the C locale: the copy shown on the terminal is plain ASCII (the file
# keeps UTF-8), no byte the terminal would misread.
term_start "$WORK" "LC_ALL=C script -qfc '$DISK/cptest w > $WORK/cptest8.txt' $WORK/typescript8"
if term_wait_for "Press any key to return to menu:"; then
  term_keys x
  term_status >/dev/null
  check_contains "C locale: the box on the terminal" "= CONFIDENCE TEST ERRORS =" "$(cat "$WORK/typescript8")"
  check_eq "C locale: no byte outside ASCII reached the terminal" "" "$(LC_ALL=C tr -d '\000-\177' <"$WORK/typescript8")"
  check_contains "the file keeps UTF-8" "═ CONFIDENCE TEST ERRORS ═" "$(cat "$WORK/cptest8.txt")"
fi

# A terminal narrower than the screen (40 x 12): said once on standard error; cplog's
# lines are clipped at the terminal's width as the other screens' rows are.
printf '%s\r\n' "$(printf 'W%.0s' $(seq 100))" >>"$QVR_LOG_NAME"
rm -f "$WORK/go"
term_start "$WORK" "while [ ! -e $WORK/go ]; do sleep 0.05; done; $DISK/cplog 2>$WORK/narrow.err; env -u DISPLAY -u WAYLAND_DISPLAY $DISK/cpmenu 0 2>>$WORK/narrow.err"
tmux -L "$SOCKET" resize-window -t e2e -x 40 -y 12
pane_is_narrow() { [[ $(tmux -L "$SOCKET" display -p -t e2e '#{pane_width}') == 40 ]]; }
wait_until 10 pane_is_narrow
touch "$WORK/go"
if term_wait_for "Press any key"; then
  screen=$(term_screen)
  check_eq "narrow: cplog's long line clipped, not wrapped" 2 "$(grep -c '^W\{40\}$\|^ \{26\}W\{14\}$' <<<"$screen")"
  term_keys x
  wait_until 10 term_shows "F10"
  term_keys F10
  check_eq "narrow: cpmenu ends on F10" 6 "$(term_status)"
  check_eq "narrow: each says once that the screen needs 80 columns" \
    "cplog: the screen needs 80 columns; this terminal has 40
cpmenu: the screen needs 80 columns; this terminal has 40" "$(cat "$WORK/narrow.err")"
fi
sed -i '$d' "$QVR_LOG_NAME"

# Ctrl-Z and fg: while stopped the shell has the terminal as it was; continued, the
# program takes it again and draws its whole screen. Under tmux a stop now and then
# leaves the pane's output stalled (not seen in a real xterm): up to three rounds,
# and the last round's findings are the ones that count.
ctrl_z_round() {  # prints one line per finding
  rm -f "$WORK/mode" "$WORK/cv_status"
  term_start "$WORK" "PS1='$ ' sh -i"
  wait_until 10 term_shows '$'
  term_keys "s=\$(stty -g)" Enter "($DISK/cpvisual w; echo \$? > $WORK/cv_status)" Enter
  local i screen
  wait_until 10 term_shows FSINCOS
  # Well into the run: the tests after its first failure (FTST) show as passed.
  wait_until 20 term_shows_green FLDZ || echo "never well into the run"
  term_keys C-z
  wait_until 5 term_shows Stopped
  term_keys "[ \"\$s\" = \"\$(stty -g)\" ] && echo SAME > $WORK/mode" Enter
  wait_until 5 test -s "$WORK/mode"
  echo "mode $(cat "$WORK/mode" 2>/dev/null)"
  echo "wrap-cursor $(tmux -L "$SOCKET" display -p -t e2e '#{wrap_flag} #{cursor_flag}')"
  term_keys "clear; echo shell was here" Enter
  wait_until 5 term_shows "shell was here"
  echo "shell-shown $(term_screen | grep -cF 'shell was here')"
  term_keys fg Enter
  wait_until 5 term_shows FSINCOS
  screen=$(term_screen)
  echo "redrawn $(grep -cF FSINCOS <<<"$screen") $(grep -cF 'shell was here' <<<"$screen")"
  wait_until 15 term_shows "Press any key to return to menu:"
  term_keys x
  wait_until 5 test -s "$WORK/cv_status"
  echo "status $(cat "$WORK/cv_status" 2>/dev/null)"
}
expected_round=$'mode SAME\nwrap-cursor 1 1\nshell-shown 1\nredrawn 1 0\nstatus 1'
# Not in a subshell: term_start's count of terminals must carry on.
ctrl_z_round >"$WORK/round"
round=$(cat "$WORK/round")
for attempt in 2 3; do
  [[ "$round" == "$expected_round" ]] && break
  echo "note: a Ctrl-Z round under tmux gave: $(tr '\n' ';' <<<"$round")" >&2
  ctrl_z_round >"$WORK/round"
  round=$(cat "$WORK/round")
done
check_eq "Ctrl-Z: mode and auto-wrap kept while stopped, screen redrawn on fg, status kept" \
  "$expected_round" "$round"

# Output into a file, keyboard the terminal: the box a key wait waits for is shown on
# the terminal, and the file holds it once.
mkdir -p "$WORK/tofile" && rm -f "$WORK/tofile/$QVR_LOG_NAME"
term_start "$WORK/tofile" "'$DISK/cptest' w >'$WORK/tofile/out.txt'"
if term_wait_for "CONFIDENCE TEST ERRORS" 5; then
  term_keys Space
  check_eq "output to a file: cptest ends after its key" 1 "$(term_status)"
  check_eq "output to a file: the box in it once" 1 "$(grep -c 'CONFIDENCE TEST ERRORS' "$WORK/tofile/out.txt")"
fi
finish
