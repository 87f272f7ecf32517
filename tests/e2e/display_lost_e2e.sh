#!/usr/bin/env bash
# The window's X server goes away while the menu waits: cpmenu ends as closing its
# window does (Exit, 6), and the menu procedure ends instead of starting another item.
source "$(dirname "$0")/lib.sh"
cd "$WORK"
cp -r "$DISK" disk

# Starts an X server of its own, runs `command` on it, waits for the menu's window,
# kills the server; prints the command's exit status and standard output.
lose_display() {  # command...
  rm -f displayno
  exec 5>displayno
  Xvfb -displayfd 5 -noreset $X_NO_REPEAT -screen 0 800x600x24 -nolisten tcp >/dev/null 2>>xvfb.err &
  local server=$! i
  exec 5>&-
  wait_until 20 test -s displayno
  local display=":$(cat displayno)"
  DISPLAY=$display "$@" </dev/null >out 2>&1 &
  local pid=$!
  if DISPLAY=$display bash "$WINDOW_WITH_FRAME" "^cpmenu$" 20 >/dev/null; then
    kill "$server"
  else
    echo "no window" >>out
    kill "$server" "$pid"
  fi
  wait "$server"
  e2e_watchdog 20 "$pid" watchdog.fired
  local watchdog=$! status
  wait "$pid"
  status=$?
  wait "$watchdog"
  if [[ -e watchdog.fired ]]; then echo "watchdog ended it"; else echo "status $status"; fi
  cat out
}

out=$(lose_display disk/cpmenu 0)
check_eq "cpmenu: a lost display is Exit" "status 6" "$(head -1 <<<"$out")"
check_eq "cpmenu: nothing else said" "" "$(tail -n +2 <<<"$out")"

# The server dies while the menu is still starting, before or while SDL connects:
# Exit every time, never Xlib's own status 1.
early_statuses=""
for delay in 0.01 0.02 0.03 0.04 0.05 0.07; do
  rm -f displayno
  exec 5>displayno
  Xvfb -displayfd 5 -noreset $X_NO_REPEAT -screen 0 800x600x24 -nolisten tcp >/dev/null 2>>xvfb.err &
  server=$!
  exec 5>&-
  wait_until 20 test -s displayno
  DISPLAY=":$(cat displayno)" disk/cpmenu 0 </dev/null >/dev/null 2>&1 &
  pid=$!
  e2e_watchdog 20 "$pid" watchdog.fired
  watchdog=$!
  sleep "$delay"
  kill "$server"
  wait "$server"
  wait "$pid"
  status=$?
  wait "$watchdog"
  [[ -e watchdog.fired ]] && status=watchdog
  early_statuses+="$status "
done
check_eq "cpmenu: a display lost while starting is Exit" "6 6 6 6 6 6 " "$early_statuses"

out=$(lose_display disk/qvrmenu)
check_eq "qvrmenu: ends as after Exit" "status 0" "$(head -1 <<<"$out")"
check_eq "qvrmenu: no other program started" "" "$(grep -E 'IEEE|qvrmenu:' <<<"$out")"
finish
