#!/usr/bin/env bash
# The error log under faults, odd files, other users and parallel runs: a log that
# cannot be read is never replaced, nothing waits on a FIFO or reads a device for
# good, parallel runs lose no line, and the rewrite keeps the log's owner.
source "$(dirname "$0")/lib.sh"
cd "$WORK"
# strace, with the leak checker off: it cannot run under ptrace (the debug build).
traced() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace "$@"; }

old=$'14:03:27 06/15/92 OLD1\r\n14:03:28 06/15/92 OLD2\r\n'
line_re=$'^[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{2}/[0-9]{2}/[0-9]{2} FTST\r$'

# ---- system-call faults on the real log: the old log stays, the run goes on ------
if command -v strace >/dev/null && traced -qq -o /dev/null true 2>/dev/null; then
  mkdir faults && cd faults
  # name | strace arguments (the path filter keeps the faults on the log alone)
  faults=(
    "EIO on open|-e trace=openat -e inject=openat:error=EIO"
    "EACCES on open|-e trace=openat -e inject=openat:error=EACCES"
    "EMFILE on open|-e trace=openat -e inject=openat:error=EMFILE"
    "EIO after the first bytes|-e trace=read -e inject=read:error=EIO:when=2"
  )
  for fault in "${faults[@]}"; do
    name=${fault%%|*}
    printf '%s' "$old" >"$QVR_LOG_NAME"
    # shellcheck disable=SC2086
    traced -qq -o /dev/null -P "$QVR_LOG_NAME" ${fault#*|} "$DISK/cptest" w </dev/null >/dev/null 2>&1
    status=$?
    check_eq "$name: status 1" 1 "$status"
    check_eq "$name: the old log kept" "${old}x" "$(cat "$QVR_LOG_NAME"; echo x)"
    check_eq "$name: nothing beside it" "$QVR_LOG_NAME" "$(ls -A)"
  done
  # cplog says on standard error why it could not read the log, before its screen.
  printf '%s' "$old" >"$QVR_LOG_NAME"
  out=$(traced -qq -o /dev/null -P "$QVR_LOG_NAME" -e trace=openat -e inject=openat:error=EIO "$DISK/cplog" \
    </dev/null 2>&1 | grep -v '^strace: ')
  check_eq "cplog, EIO: the reason first" "cplog: cannot read $QVR_LOG_NAME: Input/output error" "$(head -1 <<<"$out")"
  check_contains "cplog, EIO: the screen as for no log" "NO ERROR LOG FOUND" "$out"
  out=$(traced -qq -o /dev/null -P "$QVR_LOG_NAME" -e trace=read -e inject=read:error=EIO:when=2 "$DISK/cplog" \
    </dev/null 2>&1 | grep -v '^strace: ')
  check_eq "cplog, read error: the reason first" "cplog: cannot read $QVR_LOG_NAME: Input/output error" \
    "$(head -1 <<<"$out")"
  check_contains "cplog, read error: the heading" "ERROR LOG FOR MATH COPROCESSOR" "$out"

  # The folder is synced after the new log gets its name (a link for a new log, a
  # rename over an old one), through the descriptor locked for the run.
  rm -f "$QVR_LOG_NAME"
  for state in new old; do
    trace=$(traced -qq -e trace=openat,rename,renameat,renameat2,link,linkat,fsync "$DISK/cptest" w \
      </dev/null 2>&1 >/dev/null)
    folder_fd=$(sed -n 's/^openat(AT_FDCWD, "\.", O_RDONLY[^)]*O_DIRECTORY[^)]*) = \([0-9]*\)$/\1/p' <<<"$trace" | head -1)
    after_naming=$(sed -n "/^\\(rename\\|link\\).*$LOG_NAME_RE\"/,\$p" <<<"$trace")
    check_match "$state log: the folder is opened" '^[0-9]+$' "$folder_fd"
    check_match "$state log: the folder is synced after the naming" "fsync\\($folder_fd\\) += 0" "$after_naming"
  done
  cd "$WORK"
else
  echo "skipped the system-call faults: strace cannot trace here"
fi

# ---- a log that is not a regular file: nothing waits, nothing reads forever -------
mkdir odd && cd odd
for kind in fifo device; do
  rm -f "$QVR_LOG_NAME"
  if [[ $kind == fifo ]]; then mkfifo "$QVR_LOG_NAME"; else ln -s /dev/zero "$QVR_LOG_NAME"; fi
  timeout 20 "$DISK/cptest" w </dev/null >/dev/null 2>&1
  check_eq "cptest, $kind: ends with 1 (124: hung)" 1 "$?"
  if [[ $kind == fifo ]]; then check_eq "cptest: the FIFO left alone" yes "$([[ -p $QVR_LOG_NAME ]] && echo yes)"
  else check_eq "cptest: the link left alone" /dev/zero "$(readlink "$QVR_LOG_NAME")"; fi
  out=$(timeout 20 "$DISK/cplog" </dev/null 2>"$WORK/errors")
  check_eq "cplog, $kind: ends with 0 (124: hung)" 0 "$?"
  check_contains "cplog, $kind: no log shown" "NO ERROR LOG FOUND" "$out"
  check_eq "cplog, $kind: the reason" "cplog: cannot read $QVR_LOG_NAME: not a regular file" "$(cat "$WORK/errors")"
done
cd "$WORK"

# ---- parallel runs lose no line ---------------------------------------------------
# Rounds of 4 runners at once, as many runs in all as the ring has lines: every round
# must end with all of them.
mkdir parallel && cd parallel
rounds=10 short=0
for round in $(seq 1 $rounds); do
  rm -f "$QVR_LOG_NAME"
  for runner in 1 2 3 4; do
    (for ((i = runner; i <= QVR_LOG_LINES; i += 4)); do "$DISK/cptest" w </dev/null >/dev/null 2>&1; done) &
  done
  wait
  lines=$(grep -cE "$line_re" "$QVR_LOG_NAME")
  ((lines == QVR_LOG_LINES)) || short=$((short + 1))
done
check_eq "$rounds rounds of $QVR_LOG_LINES runs, 4 at once: rounds with a line lost" 0 "$short"
check_eq "nothing beside the log" "$QVR_LOG_NAME" "$(ls -A)"
cd "$WORK"

# ---- owners: the rewrite keeps them, and a folder's refusal costs no line ---------
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
  as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  chmod 755 "$WORK"
  cp "$DISK/cptest" "$DISK/cplog" "$WORK/"
  chmod 755 "$WORK/cptest" "$WORK/cplog"

  # A run as root in a user's folder leaves the user's log the user's.
  mkdir users && chown 65534:65534 users && cd users
  printf '%s' "$old" >"$QVR_LOG_NAME" && chown 65534:65534 "$QVR_LOG_NAME" && chmod 640 "$QVR_LOG_NAME"
  "$WORK/cptest" w </dev/null >/dev/null 2>&1
  check_eq "root's run: owner, group and mode kept" "65534:65534 640" "$(stat -c '%u:%g %a' "$QVR_LOG_NAME")"
  check_match "root's run: the line added" $'FTST\r$' "$(tail -1 "$QVR_LOG_NAME")"
  # A user's run on root's world-writable log cannot give a new file to root: the log
  # is rewritten in place and stays root's.
  printf '%s' "$old" >"$QVR_LOG_NAME" && chown 0:0 "$QVR_LOG_NAME" && chmod 666 "$QVR_LOG_NAME"
  as_nobody "$WORK/cptest" w </dev/null >/dev/null 2>&1
  check_eq "another user's run: owner kept" "0:0 666" "$(stat -c '%u:%g %a' "$QVR_LOG_NAME")"
  check_match "another user's run: the line added" $'FTST\r$' "$(tail -1 "$QVR_LOG_NAME")"
  check_eq "another user's run: nothing beside" "$QVR_LOG_NAME" "$(ls -A)"

  # A write-only log of the user's own, and another user's mode-600 log: left alone.
  printf '%s' "$old" >"$QVR_LOG_NAME" && chown 65534:65534 "$QVR_LOG_NAME" && chmod 200 "$QVR_LOG_NAME"
  as_nobody "$WORK/cptest" w </dev/null >/dev/null 2>&1
  check_eq "write-only log: kept" "${old}x" "$(cat "$QVR_LOG_NAME"; echo x)"
  chown 0:0 "$QVR_LOG_NAME" && chmod 600 "$QVR_LOG_NAME"
  out=$(as_nobody "$WORK/cplog" </dev/null 2>&1)
  check_eq "cplog, another user's log: the reason first" "cplog: cannot read $QVR_LOG_NAME: Permission denied" \
    "$(head -1 <<<"$out")"
  check_contains "cplog, another user's log: as for no log" "NO ERROR LOG FOUND" "$out"
  cd "$WORK"

  # A folder the user may not write: a writable log of the user's own gets its line,
  # in place; without a log the write-protection box stays.
  mkdir shared && cd shared
  printf '%s' "$old" >"$QVR_LOG_NAME" && chown 65534:65534 "$QVR_LOG_NAME"
  out=$(as_nobody "$WORK/cptest" w </dev/null 2>&1)
  check_match "folder refuses, log writable: the line added" $'FTST\r$' "$(tail -1 "$QVR_LOG_NAME")"
  check_eq "folder refuses, log writable: 3 lines" 3 "$(wc -l <"$QVR_LOG_NAME")"
  check_eq "folder refuses, log writable: no protection box" "" "$(grep 'WRITE PROTECTION' <<<"$out")"
  rm "$QVR_LOG_NAME"
  out=$(as_nobody "$WORK/cptest" w </dev/null 2>&1)
  check_contains "folder refuses a new log: the protection box" "DISK WRITE PROTECTION ERROR" "$out"
  check_eq "folder refuses a new log: none made" "" "$(ls -A)"
  # An installed disk after root once logged a failure: the folder and the log are
  # both root's. The box, and the log as it was.
  printf '%s' "$old" >"$QVR_LOG_NAME" && chmod 644 "$QVR_LOG_NAME"
  out=$(as_nobody "$WORK/cptest" w </dev/null 2>&1)
  check_contains "folder and log refuse: the protection box" "DISK WRITE PROTECTION ERROR" "$out"
  check_eq "folder and log refuse: the log as it was" "$(printf %s "$old")" "$(cat "$QVR_LOG_NAME")"
  # In a folder the user may write, a read-only log is an ordinary refusal: no box.
  mkdir ../own && chown 65534:65534 ../own && cd ../own
  printf '%s' "$old" >"$QVR_LOG_NAME" && chmod 444 "$QVR_LOG_NAME"
  out=$(as_nobody "$WORK/cptest" w </dev/null 2>&1)
  check_eq "read-only log in the user's folder: no protection box" "" "$(grep 'WRITE PROTECTION' <<<"$out")"
  check_eq "read-only log in the user's folder: the log as it was" "$(printf %s "$old")" "$(cat "$QVR_LOG_NAME")"
  cd "$WORK"
else
  echo "skipped the owner tests: they need root and setpriv"
fi

# ---- without /proc: kills during rewrites leave one file at most, cleared next ----
if unshare -m true 2>/dev/null; then
  mkdir noproc
  left=$(unshare -m bash -c "
    mount -t tmpfs tmpfs /proc || exit 90
    cd '$WORK/noproc'
    for i in \$(seq 1 $QVR_LOG_LINES); do printf '14:03:%02d 06/15/92 OLD%02d\r\n' \$((i % 60)) \$i; done >'$QVR_LOG_NAME'
    for run in \$(seq 1 60); do
      '$DISK/cptest' W X Z </dev/null >/dev/null 2>&1 &
      pid=\$!
      sleep 0.00\$((RANDOM % 10))
      kill -KILL \$pid 2>/dev/null
      wait \$pid 2>/dev/null
    done
    ls -A | grep -vxF '$QVR_LOG_NAME' | grep -vxE '\.$LOG_NAME_RE\.[0-9a-f]{8}\.new' | wc -l
    ls -A | grep -cxE '\.$LOG_NAME_RE\.[0-9a-f]{8}\.new'
    '$DISK/cptest' w </dev/null >/dev/null 2>&1
    ls -A | tr '\n' ' '" 2>&1)
  if [[ $? -eq 90 ]]; then
    echo "skipped the test without /proc: this machine refuses to mount over it"
  else
    check_eq "60 kills without /proc: no other file left" "0" "$(sed -n 1p <<<"$left")"
    check_match "60 kills without /proc: one leftover at most (each run clears the last)" '^[01]$' \
      "$(sed -n 2p <<<"$left")"
    check_eq "the next run clears the leftover" "$QVR_LOG_NAME " "$(tail -1 <<<"$left")"
  fi
else
  echo "skipped the test without /proc: this machine refuses private mount namespaces"
fi
finish
