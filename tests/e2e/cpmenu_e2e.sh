#!/usr/bin/env bash
# cpmenu in a real window under Xvfb, keys sent with xdotool; and in a terminal
# without a display.
E2E_ARGS="DISK WM_CLOSE"
source "$(dirname "$0")/lib.sh"
[[ -x $2 ]] || e2e_usage
WM_CLOSE=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
cd "$WORK"
cp "$DISK/HELV.FON" .

# Runs cpmenu with `args` on a fresh X server, waits for its window, then runs `action`
# with $window and $pid set; prints the exit status, or "watchdog ended it" when the
# program was still running 40 s on. Its standard error lands in $WORK/stderr.
in_window() {  # action args...
  local action=$1; shift
  rm -f "$WORK/stderr"
  with_x_server 1600x1200x24 bash -c '
    "$0" "$@" </dev/null >/dev/null 2>"'"$WORK"'/stderr" & pid=$!
    e2e_watchdog 40 $pid "'"$WORK"'/watchdog.fired"; watchdog=$!
    # Keys go to the window once it shows its first frame: the program is then past
    # its start and reading them.
    window=$(bash "$WINDOW_WITH_FRAME" "^cpmenu$" 20)
    if [ -z "$window" ]; then kill $pid; wait $pid; wait $watchdog; echo "no window"; exit 0; fi
    xdotool windowfocus --sync "$window"
    '"$action"'
    wait $pid; status=$?
    wait $watchdog
    if [ -e "'"$WORK"'/watchdog.fired" ]; then echo "watchdog ended it"; else echo $status; fi' "$DISK/cpmenu" "$@"
}
# Checks one window run's status, and that it said nothing on standard error.
window_check() {  # name expected action args...
  local name=$1 expected=$2; shift 2
  check_eq "$name" "$expected" "$(in_window "$@")"
  check_eq "$name: nothing on standard error" "" "$(cat "$WORK/stderr")"
}

window_check "F4 ends with 3" 3 'xdotool key F4' 0
# Each arrow key once its window shows the one before took effect.
window_check "Down Down Enter ends with 2" 2 \
  'bash "$WINDOW_KEY" "$window" Down && bash "$WINDOW_KEY" "$window" Down && xdotool key Return' 1
window_check "closing the window ends with 6" 6 "'$WM_CLOSE' \$window" 0
window_check "SIGTERM ends it with 143" 143 'kill -TERM $pid' 0

shot="$WORK/menu.png"
window_check "screenshot taken" 3 "import -window root '$shot'; xdotool key F4" 1
if [[ -s "$shot" ]]; then
  # The window is 1280 x 960 (scaled twice) in the middle of the 1600 x 1200 screen.
  pixel() { convert "$shot" -format "%[pixel:p{$1,$2}]" info: 2>/dev/null; }
  x0=160 y0=120
  check_match "a logo bar is blue" 'srgb\(0,0,170\)|#0000AA' "$(pixel $((x0 + 2 * 43)) $((y0 + 2 * 150)))"
  check_match "a cut-out is black" 'srgb\(0,0,0\)|black|#000000' "$(pixel $((x0 + 2 * 55)) $((y0 + 2 * 50)))"
  white=$(convert "$shot" -crop $((2 * 360))x$((2 * 80))+$((x0 + 80))+$((y0 + 640)) -fill black +opaque white -format "%[fx:mean*w*h]" info:)
  check_match "the company lines are drawn" '^[1-9][0-9]{2,}' "$white"
  red=$(convert "$shot" -crop $((2 * 344))x$((2 * 48))+$((x0 + 2 * 296))+$((y0 + 2 * 48)) -fill black +opaque '#FF5555' -format "%[fx:mean*w*h]" info:)
  check_match "the verdict box is light red" '^[1-9][0-9]{2,}' "$red"
fi

# Without a display: the text screen, the panel and menu at their rows.
term_start "$WORK" "env -u DISPLAY -u WAYLAND_DISPLAY $DISK/cpmenu 1"
if term_wait_for "F10 -- Exit this program"; then
  check_eq "processor line" "                                       386 CPU with NON-QVR 387" "$(term_row 2)"
  check_eq "verdict" "                                     │ Math Coprocessor FAILED confidence test │" "$(term_row 5)"
  check_contains "light red box" $'\033[91m┌' "$(term_screen_colours | sed -n 4p)"
  check_eq "first item" "                                       F1 -- Re-run confidence test" "$(term_row 8)"
  check_eq "last item" "                                       F10 -- Exit this program" "$(term_row 20)"
  term_keys Down Down Down Enter
  check_eq "Down three times then Enter" 3 "$(term_status)"
fi
term_start "$WORK" "env -u DISPLAY -u WAYLAND_DISPLAY $DISK/cpmenu"
if term_wait_for "F10 -- Exit this program"; then
  check_contains "green box" $'\033[32m┌' "$(term_screen_colours | sed -n 4p)"
  term_keys F10
  check_eq "F10" 6 "$(term_status)"
fi
out=$(env -u DISPLAY "$DISK/cpmenu" </dev/null 2>"$WORK/stderr"); status=$?
check_eq "input ended: leaves as F10 does" 6 "$status"
check_eq "no display: nothing on standard error" "" "$(cat "$WORK/stderr")"

finish
