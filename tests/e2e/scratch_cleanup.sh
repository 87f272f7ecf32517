#!/usr/bin/env bash
# Clears up after the end-to-end tests: ends every process one of them started that
# is still running (a test killed at its time limit cannot do it itself) and removes
# their scratch folders. Such a process carries QVR_E2E_TMP=<folder> in its
# environment, as the tests themselves do; one started with an empty environment
# (env -i, a chroot) is known by its current folder, its program file or an argument
# inside the scratch folders (the folder itself or its /tmp stand-in, scratch_lib.sh).
# What such a process started goes with it.
# This script and the processes above it (the test runner) are never ended.
set -u
[[ -n ${1:-} ]] || { echo "usage: $0 SCRATCH_FOLDER" >&2; exit 2; }
folder=$1
source "$(dirname "$0")/scratch_lib.sh"
alt=$(e2e_private_fallback "$folder")
roots=("$folder")
own_alt=
if e2e_own_folder "$alt"; then
  own_alt=yes
  roots+=("$alt")
fi

# Each process's parent.
declare -A parent
for dir in /proc/[0-9]*; do
  { read -r stat <"$dir/stat"; } 2>/dev/null || continue
  stat=${stat##*) }  # past the command's name, which may hold blanks and parentheses
  read -r _ ppid _ <<<"$stat"
  parent[${dir#/proc/}]=$ppid
done
# This shell and its ancestors.
declare -A spared
pid=$$
while [[ -n $pid && $pid != 0 && -z ${spared[$pid]:-} ]]; do
  spared[$pid]=1
  pid=${parent[$pid]:-}
done

inside() {  # path: whether it is one of the roots or below one
  local root
  for root in "${roots[@]}"; do
    [[ $1 == "$root" || $1 == "$root"/* ]] && return 0
  done
  return 1
}

# The processes that carry the folder in their environment, and those whose current
# folder or program file is inside (each list read in one go).
declare -A belongs
for file in $(grep -lzxF "QVR_E2E_TMP=$folder" /proc/[0-9]*/environ 2>/dev/null); do
  file=${file#/proc/}
  belongs[${file%/environ}]=1
done
while IFS= read -r -d '' link && IFS= read -r -d '' target; do
  link=${link#/proc/}
  inside "${target% (deleted)}" && belongs[${link%/*}]=1
done < <(find /proc/[0-9]*/cwd /proc/[0-9]*/exe -maxdepth 0 -printf '%p\0%l\0' 2>/dev/null)
# Those with an argument inside.
for pid in "${!parent[@]}"; do
  [[ -n ${belongs[$pid]:-} ]] && continue
  while IFS= read -r -d '' arg; do
    inside "$arg" && { belongs[$pid]=1; break; }
  done 2>/dev/null <"/proc/$pid/cmdline"
done

# The processes that belong to a test, then everything they started.
declare -A doomed
for pid in "${!parent[@]}"; do
  [[ -z ${spared[$pid]:-} && -n ${belongs[$pid]:-} ]] && doomed[$pid]=1
done
grew=1
while ((grew)); do
  grew=0
  for pid in "${!parent[@]}"; do
    if [[ -z ${doomed[$pid]:-} && -z ${spared[$pid]:-} && -n ${doomed[${parent[$pid]}]:-} ]]; then
      doomed[$pid]=1
      grew=1
    fi
  done
done
# Named before any goes: afterwards /proc has nothing of them.
declare -A name
for pid in "${!doomed[@]}"; do
  name[$pid]=$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)
done
for pid in "${!doomed[@]}"; do
  kill -KILL "$pid" 2>/dev/null && echo "ended a leftover process $pid: ${name[$pid]% }"
done
rm -rf "$folder"
[[ -n $own_alt ]] && rm -rf "$alt"
exit 0
