#!/usr/bin/env bash
# scratch_cleanup.sh on a scratch folder of its own, with stand-in leftovers: processes
# that carry the folder in their environment and ones started with none (env -i) that
# are known by their current folder, their program file or an argument; what they
# started goes too. A process elsewhere stays, and so do the cleanup and its caller.
source "$(dirname "$0")/lib.sh"
CLEANUP="$(cd "$(dirname "$0")" && pwd)/scratch_cleanup.sh"
folder="$WORK/e2e-tmp"
mkdir -p "$folder/qvr-e2e.x" "$WORK/outside"
cp "$(command -v sleep)" "$folder/qvr-e2e.x/stand-in"
started=()
start() {  # dir command...: started from dir, in the background, not as this shell's job
  local dir=$1; shift
  started+=("$( (cd "$dir" && exec "$@") </dev/null >/dev/null 2>&1 & echo $!)")
}
start "$folder/qvr-e2e.x" env -i sleep 97
start / env -i "$folder/qvr-e2e.x/stand-in" 97
start / env -i sh -c 'sleep 97; :' "$folder/qvr-e2e.x/arg"
start / env -i QVR_E2E_TMP="$folder" sh -c 'sleep 97; :'
start "$WORK/outside" env -i sleep 97
outside=${started[4]}
# Each stand-in has taken its final form (env has run its program, sh its sleep).
settled() {
  [[ $(readlink "/proc/${started[1]}/exe") == "$folder/qvr-e2e.x/stand-in" ]] &&
    pgrep -P "${started[2]}" -x sleep >/dev/null && pgrep -P "${started[3]}" -x sleep >/dev/null &&
    [[ $(readlink "/proc/${started[0]}/exe") == */sleep ]]
}
wait_until 10 settled || fail "the stand-ins never started"
children=("$(pgrep -P "${started[2]}" -x sleep)" "$(pgrep -P "${started[3]}" -x sleep)")

# Run from inside the folder, as a test's own leftover shell would be.
log=$(cd "$folder/qvr-e2e.x" && bash "$CLEANUP" "$folder" 2>&1); status=$?
check_eq "cleanup: status 0" 0 "$status"
gone() { local pid; for pid in "$@"; do [[ -e /proc/$pid ]] && return 1; done; return 0; }
check_eq "cleanup: each stand-in and what it started ended" yes \
  "$(wait_until 10 gone "${started[@]:0:4}" "${children[@]}" && echo yes)"
check_eq "cleanup: a process elsewhere stays" yes "$([[ -e /proc/$outside ]] && echo yes)"
check_contains "cleanup: named before it went (empty environment, started inside)" "sleep 97" "$log"
check_contains "cleanup: named before it went (program inside)" "$folder/qvr-e2e.x/stand-in 97" "$log"
check_contains "cleanup: named before it went (argument inside)" "sh -c sleep 97; : $folder/qvr-e2e.x/arg" "$log"
check_eq "cleanup: six ended" 6 "$(grep -c '^ended a leftover process [0-9]*: .' <<<"$log")"
check_eq "cleanup: the folder removed" no "$([[ -e $folder ]] && echo yes || echo no)"
# The outside one, and any stand-in the cleanup missed.
for pid in "${started[@]}" "${children[@]}"; do [[ -n $pid && -e /proc/$pid ]] && kill "$pid"; done

out=$(bash "$CLEANUP" 2>&1); status=$?
check_eq "cleanup without a folder: status 2" 2 "$status"
check_contains "cleanup without a folder: usage" "usage:" "$out"
finish
