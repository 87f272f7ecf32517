#!/usr/bin/env bash
# The README and the manual pages state figures that the code defines: each is checked
# against the code here (through the facts the build takes from it, and the golden
# table the disk carries), so a change in the code that the documents do not follow
# fails. A sentence is looked for with the code's figure in it.
E2E_ARGS="DISK SOURCE_DIR"
source "$(dirname "$0")/lib.sh"
SOURCE=$(cd "$2" && pwd) || e2e_usage

# How often `text` stands in `file`, its lines joined (a sentence may wrap anywhere).
count_in() { tr '\n' ' ' <"$1" | tr -s ' ' | grep -oF -- "$2" | wc -l; }
# Passes when the document (a path under the source tree) states `text`.
states() {  # what document text
  if (($(count_in "$SOURCE/$2" "$3") > 0)); then pass; else
    fail "$1"
    printf '  missing: %s\n  in:      %s\n' "$3" "$2" >&2
  fi
}
# A count in words, as the documents write the small ones.
words=(zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen
  fifteen sixteen seventeen eighteen nineteen twenty)
in_words() { if (($1 < ${#words[@]})); then echo "${words[$1]}"; else echo "$1"; fi; }
# A number in groups of three digits: grouped 1000000 " " is "1 000 000".
grouped() {  # number separator
  local n=$1 out=""
  while ((n >= 1000)); do out=$(printf '%s%03d' "$2" $((n % 1000)))$out; n=$((n / 1000)); done
  echo "$n$out"
}
# The millions of a figure that is a whole number of them ("" otherwise: no sentence matches).
millions() { (($1 % 1000000 == 0)) && echo $(($1 / 1000000)); }

# The error log: its name, its size and the pieces of a long line.
states "README: the log keeps the ring's lines" README.md "the newest $QVR_LOG_LINES kept."
states "cptest(1): the log keeps the ring's lines" docs/man/cptest.1 "the newest $QVR_LOG_LINES lines kept."
states "cplog(1): the pieces of a long line" docs/man/cplog.1 \
  "A line longer than $QVR_LOG_LINE_LIMIT characters is shown in pieces of $QVR_LOG_LINE_LIMIT;"
check_eq "cptest(1) names the log" 1 "$(grep -cxF ".B $QVR_LOG_NAME" "$SOURCE/docs/man/cptest.1")"
# The wait for the log's lock.
lock_s=$((QVR_LOCK_WAIT_MS / 1000))
check_eq "the lock wait is whole seconds" "$QVR_LOCK_WAIT_MS" "$((lock_s * 1000))"
states "README: the lock wait" README.md "is waited for at most $lock_s seconds, Ctrl-C ending the wait"
states "cptest(1): the lock wait" docs/man/cptest.1 "is waited for at most $lock_s seconds (Ctrl-C ends the wait)"

# The instruction tests of each class.
states "README: the tests of each class" README.md \
  "runs one check of each of $QVR_TESTS_387 coprocessor instructions ($QVR_TESTS_287 on a 287-class unit)"
states "cptest(1): the tests of each class" docs/man/cptest.1 \
  "$QVR_TESTS_287 coprocessor instructions ($QVR_TESTS_387 on a 387-class unit)"
states "cptest(1): option 2" docs/man/cptest.1 "force a 287-class coprocessor: $QVR_TESTS_287 tests"
states "cptest(1): option 3" docs/man/cptest.1 "force a 387-class coprocessor: $QVR_TESTS_387 tests"

# The visual test's passes and waits, and its run's length in whole seconds, rounded.
states "README: the visual test's passes" README.md "each $(in_words "$QVR_VISUAL_PASSES") times"
states "cpvisual(1): the passes and waits" docs/man/cpvisual.1 \
  "runs every test $(in_words "$QVR_VISUAL_PASSES") times: the name shows yellow while its test runs ($QVR_VISUAL_RUNNING_MS ms), then green for a pass or light red for a failure ($QVR_VISUAL_RESULT_MS ms)."
visual_ms=$((QVR_TESTS_387 * QVR_VISUAL_PASSES * (QVR_VISUAL_RUNNING_MS + QVR_VISUAL_RESULT_MS)))
states "cpvisual(1): a full run's length" docs/man/cpvisual.1 \
  "A full run of $QVR_TESTS_387 tests takes about $(((visual_ms + 500) / 1000)) seconds."
states "cpvisual(1): the pass numbers" docs/man/cpvisual.1 "with the pass (1 to $QVR_VISUAL_PASSES) after the name"

# The IEEE test's operations, vectors and pauses.
states "README: the IEEE test's operations and vectors" README.md \
  "runs $(in_words "$QVR_IEEE_OPERATIONS") operations, $QVR_IEEE_VECTORS test vectors each"
states "ieeetest(1): the operations and vectors" docs/man/ieeetest.1 \
  "runs $(in_words "$QVR_IEEE_OPERATIONS") operations in three groups (Arithmetic, Transcendental, Logical & others), $QVR_IEEE_VECTORS test vectors each,"
states "ieeetest(1): the pause between marks" docs/man/ieeetest.1 "$QVR_IEEE_PAUSE_MS ms apart"
states "ieeetest(1): the vector numbers" docs/man/ieeetest.1 "the vector's number in its row (1 to $QVR_IEEE_VECTORS)"

# The sweep's defaults, and the golden table on the disk: its entries and their seed.
golden="$DISK/cpsweep-GenuineIntel.golden"
golden_cases=$(grep -cvE '^[[:space:]]*(#|$)' "$golden")
golden_seed=$(sed -nE 's/^# recorded by: .*--seed ([0-9]+).*/\1/p' "$golden")
check_match "the golden table names its seed" '^[0-9]+$' "$golden_seed"
states "README: the default sweep's cases" README.md \
  "the default sweep: $(millions "$QVR_SWEEP_CASES") million cases"
states "cpsweep(1): the default cases" docs/man/cpsweep.1 "(default $(millions "$QVR_SWEEP_CASES")M)"
states "cpsweep(1): the departures listed" docs/man/cpsweep.1 \
  "list every departure instead of the first $QVR_SWEEP_DEPARTURES of each instruction."
states "README: the golden table's cases" README.md "$golden_cases cases from seed $golden_seed"
states "README: the golden cases on top" README.md "the golden table's $golden_cases cases come on top"
states "README: the default run's cases" README.md \
  "$((QVR_SWEEP_CASES + golden_cases)) cases ($QVR_SWEEP_CASES swept, $golden_cases of the golden table)"
states "cpsweep(1): the golden table's cases" docs/man/cpsweep.1 "($golden_cases cases made from seed $golden_seed)"
states "cpsweep(1): the golden cases on top" docs/man/cpsweep.1 "The golden table's $golden_cases cases come on top."
# The boot images: the cases a default floppy image holds, the most a hard-disk image
# (and a recording) holds.
floppy=$(grouped "$QVR_IMAGE_FLOPPY_CASES" ,) disk_most=$(grouped "$QVR_IMAGE_DISK_CASES" ,)
states "README: the default image's cases" README.md "# a 1.44 MB floppy image, $floppy cases"
states "README: a floppy image's cases" README.md "A 1.44 MB floppy image holds $floppy cases (the default fills it)"
states "README: a hard-disk image's cases" README.md "up to $disk_most cases"
states "cpsweep(1): a hard-disk image's cases" docs/man/cpsweep.1 \
  "refuses more than a hard-disk image holds ($disk_most)."
states "cpsweep(1): a recording's cases" docs/man/cpsweep.1 "cases as a hard-disk image ($disk_most)"

# The menu's exit item and the graphics mode's character font.
states "README: the menu's items" README.md "| 0-$QVR_MENU_EXIT_ITEM, the chosen item ($QVR_MENU_EXIT_ITEM is Exit,"
states "cpmenu(1): the exit item" docs/man/cpmenu.1 "$QVR_MENU_EXIT_ITEM exit."
states "README: the font beside the program" README.md "- \`$QVR_FONT_NAME\`: the VGA 8x16 character font"
states "README: the system's font" README.md "(else \`$QVR_FONT_DEFAULT\`)"
check_eq "cpmenu(1) names the font" 1 "$(grep -cxF ".B $QVR_FONT_NAME" "$SOURCE/docs/man/cpmenu.1")"
check_eq "cpmenu(1) names the system's font" 1 "$(grep -cxF ".B $QVR_FONT_DEFAULT" "$SOURCE/docs/man/cpmenu.1")"

# Keys, the screen and the installer.
states "README: the wait after Esc" README.md "within $QVR_ESC_TIMEOUT_MS ms after Esc"
states "README: the screen's size" README.md "The screen is the PC's $QVR_SCREEN_COLS x $QVR_SCREEN_ROWS."
states "README: a narrow terminal" README.md "needs $QVR_SCREEN_COLS columns"
states "README: the installer's free space" README.md "no drive with $(millions "$QVR_INSTALL_FREE_BYTES") MB free"
states "cpinstal(1): the free space" docs/man/cpinstal.1 "with at least $(grouped "$QVR_INSTALL_FREE_BYTES" " ") bytes free"
finish
