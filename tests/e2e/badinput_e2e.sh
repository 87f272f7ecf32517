#!/usr/bin/env bash
# Bad input, end to end: each case ends with the specified screen and status, nothing else.
source "$(dirname "$0")/lib.sh"
cd "$WORK"

# ---- hostile logs for cplog and cptest --------------------------------------------
declare -A logs=(
  [nul]="printf 'ab\0cd\r\n\0\r\nlast\r\n'"
  [escapes]="printf '\033[2J\033]0;title\007\033[31mred\r\n\033c\r\n'"
  [long_lines]="head -c 1048576 /dev/zero | tr '\0' 'q'; printf '\r\n'; head -c 1048576 /dev/zero | tr '\0' 'r'"
  [many_lines]="seq 1 100000"
  [no_line_ends]="printf 'one line without an end'"
  [binary]="head -c 65536 /dev/urandom"
)
for name in nul escapes long_lines many_lines no_line_ends binary; do
  eval "${logs[$name]}" >"$QVR_LOG_NAME"
  out=$("$DISK/cplog" </dev/null 2>&1); status=$?
  check_eq "cplog $name: status" 0 "$status"
  check_contains "cplog $name: heading" "ERROR LOG FOR MATH COPROCESSOR" "$out"
  check_eq "cplog $name: no control byte reaches the output" "" "$(LC_ALL=C tr -d '\n' <<<"$out" | LC_ALL=C tr -d '\040-\377' | od -An -c | tr -d ' \n')"
  "$DISK/cptest" w </dev/null >/dev/null 2>&1; status=$?
  check_eq "cptest $name: status" 1 "$status"
  # -a: a line of random bytes may hold NUL, which grep would take as a line end
  lines=$(LC_ALL=C grep -ac $'\r$' "$QVR_LOG_NAME")
  check_eq "cptest $name: at most $QVR_LOG_LINES whole lines" "yes" "$([[ $lines -ge 1 && $lines -le $QVR_LOG_LINES && $(wc -l <"$QVR_LOG_NAME") -eq $lines ]] && echo yes || echo "no: $lines")"
  check_match "cptest $name: the new line last" $'FTST\r$' "$(tail -n 1 "$QVR_LOG_NAME")"
done

# ---- cpmenu's argument ------------------------------------------------------------
digits=$(head -c 10000 /dev/zero | tr '\0' '7')
for case in "digits:$digits:FAILED" "nonascii:$(printf '\303\251\377'):passed" "empty::passed" "zero-wrap:65536:passed"; do
  IFS=: read -r name argument verdict <<<"$case"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$DISK/cpmenu" "$argument" </dev/null 2>"$WORK/stderr"); status=$?
  check_eq "cpmenu $name: leaves as F10 does" 6 "$status"
  check_contains "cpmenu $name: verdict" "Math Coprocessor $verdict confidence test" "$out"
  check_eq "cpmenu $name: nothing on standard error" "" "$(cat "$WORK/stderr")"
done

# ---- DOSDRIVES garbage ------------------------------------------------------------
mkdir -p A/QVR
out=$(cd A/QVR && env -u HOME DOSDRIVES=$';;==;A=;\377=/x;C=/does/not/exist;D=relative;;' "$DISK/cpinstal" </dev/null 2>"$WORK/stderr"); status=$?
check_eq "garbage DOSDRIVES: no drive with room" 1 "$status"
check_contains "garbage DOSDRIVES: the no-room screen" "There is not enough room on your disk." "$out"
check_eq "garbage DOSDRIVES: each bad entry named" 5 "$(grep -c 'DOSDRIVES entry' "$WORK/stderr")"

# ---- corrupt and truncated FON files among the registered fonts -------------------
mkdir -p fonts && cd fonts
cp "$DISK/HELV.FON" .
head -c 300 "$DISK/HELV.FON" >TRUNC.FON
{ head -c 64 "$DISK/HELV.FON"; head -c 4000 /dev/urandom; } >BROKEN.FON
: >EMPTY.FON
status=$(with_x_server 1280x1024x24 bash -c '
  "$0" 0 </dev/null >/dev/null 2>"'"$WORK"'/stderr" & pid=$!
  e2e_watchdog 40 $pid "'"$WORK"'/watchdog.fired"; watchdog=$!
  window=$(bash "$WINDOW_WITH_FRAME" "^cpmenu$" 20) || { kill $pid; wait $pid; wait $watchdog; echo "no window"; exit 0; }
  timeout 20 import -window "$window" "'"$WORK"'/fonts.png"
  xdotool windowfocus --sync "$window"; xdotool key F10
  wait $pid; status=$?
  wait $watchdog
  if [ -e "'"$WORK"'/watchdog.fired" ]; then echo "watchdog ended it"; else echo $status; fi' "$DISK/cpmenu")
check_eq "bad fonts: cpmenu ends with F10" 6 "$status"
check_eq "bad fonts: nothing on standard error" "" "$(cat "$WORK/stderr")"
white=$(convert "$WORK/fonts.png" -crop 360x80+40+320 -fill black +opaque white -format "%[fx:mean*w*h]" info: 2>/dev/null)
check_match "bad fonts: the company lines still drawn from HELV.FON" '^[1-9][0-9]{2,}' "$white"

finish
