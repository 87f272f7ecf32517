#!/usr/bin/env bash
# Faults: killed at random moments, a full disk, signals while a key is awaited, Ctrl-C.
source "$(dirname "$0")/lib.sh"
cd "$WORK"

# ---- cptest killed with SIGKILL at random moments: the log is always whole -------
for i in $(seq 1 "$QVR_LOG_LINES"); do printf '14:03:%02d 06/15/92 OLD%02d\r\n' "$((i % 60))" "$i"; done >"$QVR_LOG_NAME"
torn=0
for run in $(seq 1 300); do
  "$DISK/cptest" W X Z </dev/null >/dev/null 2>&1 &
  pid=$!
  # Somewhere between at once and well after the end of the run.
  usleep=$((RANDOM % 3000))
  sleep "0.$(printf '%06d' "$usleep")"
  kill -KILL $pid 2>/dev/null
  wait $pid 2>/dev/null
  lines=$(wc -l <"$QVR_LOG_NAME")
  bad=$(grep -cvE $'^[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{2}/[0-9]{2}/[0-9]{2} [A-Z0-9]+\r$' "$QVR_LOG_NAME")
  if [[ $lines -ne $QVR_LOG_LINES || $bad -ne 0 ]]; then torn=$((torn + 1)); fi
done
check_eq "300 kills: the log always $QVR_LOG_LINES whole lines" 0 "$torn"
# A kill in the instant between naming the new log (.NAME.<8 hex digits>.new) and
# renaming it can leave that one name behind; the next run removes it. Nothing else is
# ever left.
new_log_re="\\.$LOG_NAME_RE\\.[0-9a-f]{8}\\.new"
check_eq "nothing but the log and a new log's name left behind" "" "$(ls -A | grep -vxE "($LOG_NAME_RE|$new_log_re)")"
check_eq "at most one new log's name left behind" 0 "$(( $(ls -A | grep -cxE "$new_log_re") > 1 ))"
"$DISK/cptest" w </dev/null >/dev/null 2>&1
check_eq "nothing left after the next run" "" "$(ls -A | grep -vxF "$QVR_LOG_NAME")"

# ---- a full file system during the rewrite: the old log stays ---------------------
if unshare -m true 2>/dev/null; then
  mkdir -p full
  printf '14:03:27 06/15/92 OLD\r\n' >old.log
  out=$(unshare -m sh -c "
    mount -t tmpfs -o size=64k tmpfs '$WORK/full' || exit 90
    cp '$WORK/old.log' '$WORK/full/$QVR_LOG_NAME'
    dd if=/dev/zero of='$WORK/full/filler' bs=4k 2>/dev/null
    cd '$WORK/full' && '$DISK/cptest' w </dev/null >/dev/null
    echo status \$?
    cmp -s '$QVR_LOG_NAME' '$WORK/old.log' && echo LOG-UNCHANGED
    ls -A | tr '\n' ' '" 2>&1)
  if [[ "$out" == *"status"* ]]; then
    check_contains "full disk: status 1" "status 1" "$out"
    check_contains "full disk: old log kept" "LOG-UNCHANGED" "$out"
    check_contains "full disk: nothing left behind" "$QVR_LOG_NAME filler " "$out"
  else
    echo "skipped the full-disk test: this machine refuses to mount a tmpfs ($out)"
  fi
else
  echo "skipped the full-disk test: this machine refuses private mount namespaces"
fi

# ---- signals while a key is awaited: the terminal mode is the same afterwards -----
mkdir -p A/QVR
declare -A programs=(
  [cptest]="$DISK/cptest w|Press any key"
  [cpvisual]="$DISK/cpvisual 2|Press any key"
  [ieeetest]="$DISK/ieeetest|Hit any key"
  [cpinstal]="env DOSDRIVES=A=$WORK/A $DISK/cpinstal|Press any key"
  [cpmenu]="env -u DISPLAY $DISK/cpmenu|F10 --"
  [cplog]="$DISK/cplog|Press any key"
)
for name in cptest cpvisual ieeetest cpinstal cpmenu cplog; do
  command=${programs[$name]%|*}
  text=${programs[$name]#*|}
  for signal in TERM HUP QUIT; do
    rm -f "$WORK/mode" "$WORK/pid"
    term_start "$WORK" "before=\$(stty -g); sh -c 'echo \$\$ > $WORK/pid; exec $command'; after=\$(stty -g); [ \"\$before\" = \"\$after\" ] && echo SAME > $WORK/mode"
    if term_wait_for "$text" 20; then
      kill -"$signal" "$(cat "$WORK/pid")"
      term_status >/dev/null
      check_eq "$name SIG$signal: terminal mode restored" "SAME" "$(cat "$WORK/mode" 2>/dev/null)"
    fi
  done
done

# ---- Ctrl-C: a key while one is awaited; elsewhere it ends all but cptest and cpinstal --
ctrl_c_status=""
run_ctrl_c() {  # command text: the status after Ctrl-C at the key wait, in $ctrl_c_status
  ctrl_c_status="no key wait"
  term_start "$WORK" "$1"
  term_wait_for "$2" 30 || return 0
  term_keys C-c
  ctrl_c_status=$(term_status)
}
run_ctrl_c "$DISK/cplog" "Press any key"
check_eq "cplog: Ctrl-C is its key" 0 "$ctrl_c_status"
run_ctrl_c "$DISK/cptest w" "Press any key"
check_eq "cptest: Ctrl-C is its key" 1 "$ctrl_c_status"
run_ctrl_c "env DOSDRIVES=A=$WORK/A $DISK/cpinstal" "Press any key"
check_eq "cpinstal: Ctrl-C is its key" 2 "$ctrl_c_status"
run_ctrl_c "env -u DISPLAY $DISK/cpmenu" "F10 --"
check_eq "cpmenu: Ctrl-C is an ignored key" "still running" "$ctrl_c_status"
term_start "$WORK" "$DISK/ieeetest"
if term_wait_for "Hit any key to continue"; then
  term_keys C-c  # the introduction's key
  if term_wait_for "Hit [F1]" 60; then
    term_keys C-c  # not F1: the end
    check_eq "ieeetest: Ctrl-C answers its key waits" 0 "$(term_status)"
  fi
fi

# cpvisual during its run (no key awaited): Ctrl-C ends it and the terminal comes back.
rm -f "$WORK/mode"
# The wrapping shell catches SIGINT itself (a caught signal is default again in the
# program), so it lives on to record the status.
term_start "$WORK" "trap true INT; before=\$(stty -g); $DISK/cpvisual; echo \$? > $WORK/visual; after=\$(stty -g); [ \"\$before\" = \"\$after\" ] && echo SAME > $WORK/mode"
if term_wait_for "FINIT"; then
  # Into the run once its first test shows as passed.
  wait_until 20 term_shows_green FINIT || fail "cpvisual: FINIT never showed as passed"
  term_keys C-c
  term_status >/dev/null
  check_eq "cpvisual: Ctrl-C during the run ends it" 130 "$(cat "$WORK/visual" 2>/dev/null)"
  check_eq "cpvisual: terminal mode restored" "SAME" "$(cat "$WORK/mode" 2>/dev/null)"
fi
finish
