#!/usr/bin/env bash
# The programs in xterm, rxvt-unicode and st under Xvfb, with real key presses: a pager
# keeps the keyboard and the terminal's mode, the keys of each terminal (urxvt's Alt
# sent as Esc before a key, st's Delete outside keypad mode) read as in xterm, no key
# typed after Esc is lost between programs, and an 8-bit terminal gets no byte it
# would misread.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/xterm_lib.sh"
source "$(dirname "$0")/emulators_lib.sh"
trap 'E2E_STATUS=$?; emu_cleanup; x_cleanup' EXIT
cd "$WORK"
x_server_start
nodisplay="env -u DISPLAY -u WAYLAND_DISPLAY"
printf '14:03:27 06/15/92 FSQRT\r\n' >"$QVR_LOG_NAME"
mkdir -p "$WORK/media"
cp -r "$DISK" "$WORK/media/QVR"
QVRMENU="$nodisplay $WORK/media/QVR/qvrmenu"

emulators=()
for emu in xterm urxvt st; do
  if emu_have "$emu"; then emulators+=("$emu"); else echo "note: $emu is not installed; its tests are skipped"; fi
done

# Waits until the program that qvrmenu (pid in $WORK/pid) runs now is `program`, other
# than the one whose pid is in $WORK/child, and waits for a key.
menu_child_found() {  # program old_pid
  local pid
  # The newest such child: one that took its key and is ending is passed over.
  pid=$(pgrep -n -x "$1" -P "$(cat "$WORK/pid" 2>/dev/null)" 2>/dev/null)
  [[ -n $pid && $pid != "$2" ]] && emu_pid_reading "$pid" && echo "$pid" >"$WORK/child"
}
menu_child_reading() {  # program
  wait_until 20 menu_child_found "$1" "$(cat "$WORK/child" 2>/dev/null)" && return 0
  fail "$1 never waited for a key under qvrmenu"
  return 1
}
still_running() { sleep 0.5; [[ ! -s $WORK/status ]] && echo running; }

for emu in "${emulators[@]}"; do
  # A pager: q ends it, and the terminal's mode is exactly as before, every time.
  emu_pager_rounds "$emu" 3

  # Keys in the menu: Alt-F1 and Alt-F5 are not F1 and F5, Delete is not F1; F10 ends it.
  emu_start "$emu" "$(emu_pid_run "$nodisplay $DISK/cpmenu 0")"
  if emu_wait_reading "$WORK/pid"; then
    x_keys alt+F1
    x_keys alt+F5
    x_keys Delete
    check_eq "$emu: Alt-F1, Alt-F5 and Delete choose nothing in the menu" running "$(still_running)"
    x_keys F10
    check_eq "$emu: then F10 ends the menu" 6 "$(x_status)"
  fi

  # The installer: Alt-Left and Alt-End are Left and End, not Esc; Esc leaves it.
  rm -f "$WORK/child"
  emu_start "$emu" "$(emu_pid_run "$QVRMENU")"
  if menu_child_reading cpmenu; then
    x_keys F5
    if menu_child_reading cpinstal; then
      x_keys alt+Left alt+End
      check_eq "$emu: Alt-Left and Alt-End keep the installer" running "$(pgrep -x cpinstal -P "$(cat "$WORK/pid")" >/dev/null && echo running)"
      # Esc, F3, F10 typed quickly: the installer leaves on Esc, the menu gets F3 and
      # shows its note, the note takes F10; the menu then waits again.
      x_keys Escape F3 F10
      menu_child_reading cpmenu
      check_eq "$emu: Esc F3 F10 after F5: back at the menu" running "$(still_running)"
      # F3, then at the note Esc and F10 typed quickly: the note takes Esc, the menu
      # F10, which ends qvrmenu.
      x_keys F3
      menu_child_reading perl
      x_keys Escape F10
      check_eq "$emu: F3 Esc F10: the menu gets F10" 0 "$(x_status)"
    fi
  fi
done

# A terminal whose character set is not UTF-8 (xterm in the C locale): no byte outside
# ASCII reaches it, qvrmenu's note included, and F3 and F6 show their note.
if emu_have xterm; then
  echo "echo \$\$ > $WORK/pid; exec $QVRMENU" >"$WORK/qvrmenu8.sh"
  rm -f "$WORK/child" "$WORK/pid"
  EMU_LOCALE=C emu_start xterm "LC_ALL=C script -qfc 'sh $WORK/qvrmenu8.sh' $WORK/typescript >/dev/null"
  if menu_child_reading cpmenu; then
    x_keys F3
    wait_until 10 grep -q "4X4 demonstration" "$WORK/typescript"
    check_contains "C locale: F3 shows its note" "This disk does not hold the 4X4 demonstration program." "$(cat "$WORK/typescript")"
    x_keys space
    menu_child_reading cpmenu
    x_keys F6
    wait_until 10 grep -q "disk compression" "$WORK/typescript"
    check_contains "C locale: F6 shows its note" "This disk does not hold the disk compression program." "$(cat "$WORK/typescript")"
    x_keys space
    menu_child_reading cpmenu
    x_keys F10
    check_eq "C locale: qvrmenu ends on F10" 0 "$(x_status)"
    check_eq "C locale: no byte outside ASCII reached the terminal" "" "$(LC_ALL=C tr -d '\000-\177' <"$WORK/typescript")"
  fi
fi

echo "pager rounds with the mode exactly as before: $PAGER_SAME of $PAGER_RUNS"
finish
