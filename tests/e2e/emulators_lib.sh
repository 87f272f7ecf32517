# End-to-end tests in xterm, rxvt-unicode and st under Xvfb, with real key presses
# (xdotool). Sourced after lib.sh and xterm_lib.sh, whose X server it uses.
# Outcomes are read from exit statuses and files the commands leave; a program is
# ready for its next key when it sleeps in poll on the terminal.

EMU_PID=

# Whether an emulator is installed: xterm, urxvt or st.
emu_have() { command -v "$1" >/dev/null; }

# Starts `emulator` at 80x25 running `command` (by sh in $WORK); its status lands in
# $WORK/status. LOCALE=C starts it and the command in a character set that is not UTF-8.
emu_start() {  # emulator command...
  local emu=$1; shift
  emu_stop
  rm -f "$WORK/status"
  local locale=${EMU_LOCALE:-C.UTF-8}
  local run="trap true INT; cd '$WORK' && $*; echo \$? > '$WORK/status'; sleep 60"
  case $emu in
    xterm)
      local charset=(-u8)
      [[ $locale == C ]] && charset=(+u8 -xrm 'XTerm*locale: false')
      LC_ALL=$locale xterm -geometry 80x25+0+0 -bw 0 -b 0 -fn fixed "${charset[@]}" -e sh -c "$run" 2>>"$WORK/$emu.err" & ;;
    urxvt)
      LC_ALL=$locale urxvt -geometry 80x25+0+0 -fn fixed -e sh -c "$run" 2>>"$WORK/$emu.err" & ;;
    st)
      LC_ALL=$locale st -g 80x25+0+0 -f fixed -e sh -c "$run" 2>>"$WORK/$emu.err" & ;;
  esac
  EMU_PID=$!
  XWIN=
  wait_until 20 emu_find_window || { fail "$emu: no window: $(tail -3 "$WORK/$emu.err")"; return 1; }
  xdotool mousemove --window "$XWIN" 20 20 >/dev/null 2>&1
}
# Sets XWIN to the emulator's window once it shows.
emu_find_window() {
  XWIN=$(xdotool search --onlyvisible --pid "$EMU_PID" 2>/dev/null | head -1)
  [[ -n $XWIN ]]
}
emu_stop() {
  [[ -n $EMU_PID ]] && { kill "$EMU_PID" 2>/dev/null; wait "$EMU_PID" 2>/dev/null; }
  EMU_PID=
}

# Whether process `pid` sleeps waiting for a key: in poll (the programs) or in the
# terminal's read (less).
emu_pid_reading() {  # pid
  [[ -n $1 ]] && grep -qE 'poll|wait_woken|n_tty_read' "/proc/$1/wchan" 2>/dev/null &&
    grep -q '^State:.S' "/proc/$1/status" 2>/dev/null
}

emu_pidfile_reading() { emu_pid_reading "$(cat "$1" 2>/dev/null)"; }
# Waits (up to 20 s) until the process whose pid is in `pidfile` waits for a key.
emu_wait_reading() {  # pidfile
  wait_until 20 emu_pidfile_reading "$1" && return 0
  fail "the program in $1 never waited for a key"
  return 1
}

# A command that records its pid in $WORK/pid and then runs the program.
emu_pid_run() { echo "sh -c 'echo \$\$ > $WORK/pid; exec $*'"; }

emu_cleanup() { emu_stop; }

# `cplog | less` and `cptest w | less`, `rounds` times each: q ends both, and the
# terminal's mode (stty -g) is exactly as before. Counts kept in PAGER_SAME/PAGER_RUNS.
PAGER_SAME=0
PAGER_RUNS=0
emu_pager_rounds() {  # emulator rounds
  local emu=$1 rounds=$2 round form
  for form in "$DISK/cplog" "$DISK/cptest w"; do
    for round in $(seq "$rounds"); do
      rm -f "$WORK/mode" "$WORK/pid"
      emu_start "$emu" "before=\$(stty -g); $form | sh -c 'echo \$\$ > $WORK/pid; exec less'; after=\$(stty -g); [ \"\$before\" = \"\$after\" ] && echo SAME > $WORK/mode || { echo \"\$before\"; echo \"\$after\"; } > $WORK/mode"
      emu_wait_reading "$WORK/pid" || continue
      x_keys q
      local status
      status=$(x_status)
      PAGER_RUNS=$((PAGER_RUNS + 1))
      [[ $(cat "$WORK/mode" 2>/dev/null) == SAME ]] && PAGER_SAME=$((PAGER_SAME + 1))
      check_eq "$emu: ${form##*/} | less ends on q" 0 "$status"
      check_eq "$emu: ${form##*/} | less leaves the mode as it was (round $round)" SAME "$(cat "$WORK/mode" 2>/dev/null)"
    done
  done
}
