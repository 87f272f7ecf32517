#!/usr/bin/env bash
# Clears up after the end-to-end tests: ends every process one of them started that
# is still running (a test killed at its time limit cannot do it itself) and removes
# their scratch folders. Every such process carries QVR_E2E_TMP=<folder> in its
# environment, as the tests themselves do.
set -u
folder=${1:?usage: $0 SCRATCH_FOLDER}
for environ in /proc/[0-9]*/environ; do
  pid=${environ#/proc/}
  pid=${pid%/environ}
  [[ $pid == "$$" ]] && continue
  if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "QVR_E2E_TMP=$folder"; then
    kill -KILL "$pid" 2>/dev/null && echo "ended a leftover process: $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null)"
  fi
done
rm -rf "$folder"
source "$(dirname "$0")/scratch_lib.sh"
alt=$(e2e_private_fallback "$folder")
if [[ -d $alt && ! -L $alt && $(stat -c %u "$alt") == "$(id -u)" ]]; then rm -rf "$alt"; fi
