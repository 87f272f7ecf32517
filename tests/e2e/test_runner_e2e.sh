#!/usr/bin/env bash
# scripts/test on a small project of its own: one test that passes, one that fails
# and one that skips, in both presets, and a fuzz run of three targets, one faulting.
# Every count is right, a skip is not a pass, each skip is named with its reason and
# each failure by name, a failure does not stop the run, and the run ends non-zero.
E2E_ARGS="DISK SOURCE_DIR"
source "$(dirname "$0")/lib.sh"
SOURCE=$(cd "$2" && pwd) || e2e_usage
project="$WORK/project"
mkdir -p "$project/scripts"
cp "$SOURCE/scripts/test" "$SOURCE/scripts/build" "$project/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$project/scripts/bootstrap"
printf '#!/bin/sh\necho "fuzz a: no fault"\necho "fuzz b: FAULT"\necho "fuzz c: no fault"\necho "2 passed, 1 failed"\n' >"$project/scripts/fuzz"
chmod +x "$project/scripts/"*
cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(runner NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME skips COMMAND sh -c "echo 'skipped: no widget on this machine'; exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
preset() { printf '{"name": "%s", "configurePreset": "%s"}' "$1" "$1"; }
cat >"$project/CMakePresets.json" <<JSON
{
  "version": 6,
  "configurePresets": [
    {"name": "release", "binaryDir": "\${sourceDir}/build/release"},
    {"name": "debug", "binaryDir": "\${sourceDir}/build/debug"}
  ],
  "buildPresets": [$(preset release), $(preset debug)],
  "testPresets": [$(preset release), $(preset debug)]
}
JSON

out=$("$project/scripts/test" 2>&1)
status=$?
check_eq "status after a failure" 1 "$status"
check_eq "closing line" "4 passed, 3 failed, 2 skipped" "$(tail -n 1 <<<"$out")"
check_eq "each failure named" \
  "failed: release fails (Failed)"$'\n'"failed: debug fails (Failed)"$'\n'"failed: fuzz b" \
  "$(grep '^failed: ' <<<"$out")"
check_eq "each skip named with its reason" \
  "skipped: release skips: no widget on this machine"$'\n'"skipped: debug skips: no widget on this machine" \
  "$(grep '^skipped: ' <<<"$out")"
[[ $failed -eq 0 ]] || printf '%s\n' "$out" >&2
finish
