#!/usr/bin/env bash
# cpinstal in a temporary tree: A: holds the disk, C: and D: are hard disks.
source "$(dirname "$0")/lib.sh"
mkdir -p "$WORK/A/QVR" "$WORK/C" "$WORK/D"
cp "$DISK"/cptest "$DISK"/cplog "$DISK"/HELV.FON "$DISK"/cpinstal "$WORK/A/QVR/"
chmod 0640 "$WORK/A/QVR/HELV.FON"
drives="A=$WORK/A;C=$WORK/C;D=$WORK/D"

term_start "$WORK/A/QVR" "env -u COMSPEC DOSDRIVES='$drives' ./cpinstal"
if term_wait_for "Press ESC to return to menu."; then
  check_eq "title" "       ╔═════════════════════ HARD DISK INSTALLATION ══════════════════════╗" "$(term_row 6)"
  check_eq "path on row 13" "       ║                           C:\\QVR                                  ║" "$(term_row 13)"
  term_keys d T O O L S
  term_wait_for 'D:\TOOLS' >/dev/null
  check_eq "edited path" "       ║                           D:\\TOOLS                                ║" "$(term_row 13)"
  term_keys Enter
  if term_wait_for "Installation is complete"; then
    check_eq "completion title" "       ╔══════════════════════ HARD DISK INSTALLATION ═════════════════════╗" "$(term_row 6)"
    term_keys x
    check_eq "status after completion" 0 "$(term_status)"
  fi
fi
check_eq "batch file bytes" "$(printf '@D:\r\n@cd D:\\TOOLS\r\n@vidprobe\r\n@if errorlevel 1 msherc > NUL\r\n@qvrmenu\r\n@cd \\' | od -c)" "$(od -c "$WORK/D/QVR.BAT" 2>&1)"
check_eq "files copied" "HELV.FON cpinstal cplog cptest" "$(ls "$WORK/D/TOOLS" 2>&1 | sort | xargs)"
check_eq "program still executable" "755" "$(stat -c %a "$WORK/D/TOOLS/cptest")"
check_eq "font keeps its bits" "640" "$(stat -c %a "$WORK/D/TOOLS/HELV.FON")"
check_eq "identical copies" "" "$(cmp "$WORK/A/QVR/cptest" "$WORK/D/TOOLS/cptest")"

term_start "$WORK/A/QVR" "env -u COMSPEC DOSDRIVES='$drives' ./cpinstal"
if term_wait_for "Press ESC to return to menu."; then
  term_keys Escape
  check_eq "Esc: status" 0 "$(term_status)"
  check_eq "Esc: nothing written on C:" "" "$(ls "$WORK/C")"
  check_eq "Esc: the installation screen stays" "       ╔═════════════════════ HARD DISK INSTALLATION ══════════════════════╗" "$(term_row 6)"
fi

term_start "$WORK/A" "DOSDRIVES='$drives' ./QVR/cpinstal"
if term_wait_for "Press any key to return to menu:"; then
  check_eq "elsewhere: wrong-directory screen" "       ╔═══════════════════ HARD DISK INSTALLATION ERROR ══════════════════╗" "$(term_row 6)"
  term_keys x
  check_eq "elsewhere: status" 2 "$(term_status)"
fi

out=$(cd "$WORK/A/QVR" && DOSDRIVES="A=$WORK/A;C=relative" ./cpinstal </dev/null 2>&1 >/dev/null)
check_contains "a bad DOSDRIVES entry is named on standard error" 'DOSDRIVES entry "C=relative" names a relative path' "$out"

finish
