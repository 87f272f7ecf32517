#!/usr/bin/env bash
# A failing run from a write-protected disk: both boxes, the old log kept, status 1.
source "$(dirname "$0")/lib.sh"
cd "$WORK"
mkdir mnt
printf 'old line\r\n' >old.log
if ! unshare -m true 2>/dev/null; then
  echo "skipped: this machine refuses private mount namespaces (unshare -m)"
  exit 77
fi
out=$(unshare -m sh -c "
  mount -t tmpfs -o size=1m tmpfs '$WORK/mnt' || exit 90
  cp '$WORK/old.log' '$WORK/mnt/$QVR_LOG_NAME'
  mount -o remount,ro '$WORK/mnt' || exit 91
  cd '$WORK/mnt' && '$DISK/cptest' W X Z </dev/null
  status=\$?
  cmp -s '$QVR_LOG_NAME' '$WORK/old.log' && echo LOG-UNCHANGED
  exit \$status" 2>&1)
status=$?
if [[ $status -ge 90 ]]; then
  echo "skipped: this machine refuses to mount a read-only tmpfs (status $status)"
  exit 77
fi
check_eq "status" 1 "$status"
check_contains "errors box" " CONFIDENCE TEST ERRORS " "$out"
check_eq "protection box on row 18" "       ╔═══════════════════ DISK WRITE PROTECTION ERROR ═══════════════════╗" "$(sed -n 18p <<<"$out")"
check_contains "old log unchanged" "LOG-UNCHANGED" "$out"
finish
