#!/usr/bin/env bash
# The menu procedure as a user meets it, in a terminal without a display; and the
# disk installed with cmake --install.
E2E_ARGS="DISK BUILD_DIR"
source "$(dirname "$0")/lib.sh"
BUILD=$(cd "$2" && pwd) || e2e_usage
mkdir -p "$WORK/media" "$WORK/elsewhere"
cp -r "$DISK" "$WORK/media/QVR"
rm -f "$WORK/media/QVR/$QVR_LOG_NAME"
printf '14:03:27 06/15/92 FSQRT\r\n14:03:28 06/15/92 FTST\r\n' >"$WORK/media/QVR/$QVR_LOG_NAME"

term_start "$WORK/elsewhere" "env -u DISPLAY -u WAYLAND_DISPLAY -u DOSDRIVES '$WORK/media/QVR/qvrmenu'"
if term_wait_for "F10 -- Exit this program"; then
  check_eq "verdict of its cptest run" "                                     │ Math Coprocessor passed confidence test │" "$(term_row 5)"
  term_keys F4
  if term_wait_for "ERROR LOG FOR MATH COPROCESSOR"; then
    check_contains "the log's rows" "                          14:03:28 06/15/92 FTST" "$(term_screen)"
    term_keys x
    term_wait_for "F10 -- Exit this program" && pass
  fi
  term_keys F10
  check_eq "F10 ends the procedure" 0 "$(term_status)"
fi

# A failing confidence test: the procedure passes its verdict on.
mkdir -p "$WORK/fail/QVR"
cp "$DISK"/* "$WORK/fail/QVR/"
rm -f "$WORK/fail/QVR/$QVR_LOG_NAME"
cat >"$WORK/fail/QVR/cptest" <<'SCRIPT'
#!/bin/sh
exec "$(dirname "$0")/cptest.real" w </dev/null >/dev/null
SCRIPT
cp "$DISK/cptest" "$WORK/fail/QVR/cptest.real"
chmod +x "$WORK/fail/QVR/cptest"
term_start "$WORK/elsewhere" "env -u DISPLAY '$WORK/fail/QVR/qvrmenu'"
if term_wait_for "F10 -- Exit this program"; then
  check_eq "failed verdict" "                                     │ Math Coprocessor FAILED confidence test │" "$(term_row 5)"
  check_eq "cptest logged in the disk's directory" 1 "$(grep -c FTST "$WORK/fail/QVR/$QVR_LOG_NAME")"
  # A menu killed by a signal ends the procedure with one line, not a loop.
  # Only this procedure's menu: the one running in the disk's directory.
  for pid in $(pgrep -x cpmenu); do
    [[ "$(readlink "/proc/$pid/cwd")" == "$WORK/fail/QVR" ]] && kill -KILL "$pid"
  done
  check_eq "status after the killed menu" 1 "$(term_status)"
  check_contains "one-line message" "qvrmenu: cpmenu was ended by signal 9 (status 137)" "$(term_screen)"
fi

# Installed: the disk under lib/qvr/QVR, qvrmenu from the prefix's bin.
if cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null; then
  check_eq "programs linked into bin" "cpinstal cplog cpmenu cpsweep cptest cpvisual ieeetest qvrmenu" "$(ls "$WORK/prefix/bin" | xargs)"
  check_eq "manual pages" 8 "$(ls "$WORK/prefix/share/man/man1" | wc -l)"
  # cpsweep-static is made by the builds without the sanitizers only.
  static=""
  [[ -e "$DISK/cpsweep-static" ]] && static=" cpsweep-static"
  check_eq "the whole disk in lib/qvr/QVR" "HELV.FON VGA8X16.PSF cpinstal cplog cpmenu cpsweep cpsweep-GenuineIntel.golden$static cptest cpvisual ieeetest qvrmenu" \
    "$(LC_ALL=C ls "$WORK/prefix/lib/qvr/QVR" | xargs)"
  term_start "$WORK/elsewhere" "env -u DISPLAY PATH='$WORK/prefix/bin:$PATH' qvrmenu"
  if term_wait_for "F10 -- Exit this program"; then
    term_keys F10
    check_eq "installed qvrmenu runs" 0 "$(term_status)"
  fi
else
  fail "cmake --install"
fi

finish
