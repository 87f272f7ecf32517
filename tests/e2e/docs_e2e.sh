#!/usr/bin/env bash
# The README and the manual pages state figures that the code defines: each is checked
# against the code here (through the facts the build takes from it), so a change in
# the code that the documents do not follow fails.
source "$(dirname "$0")/lib.sh"
SOURCE=$(cd "${2:?usage: $0 DISK SOURCE_DIR}" && pwd)

# The error log's size.
# How often `text` stands in `file`, its lines joined (a sentence may wrap anywhere).
count_in() { tr '\n' ' ' <"$1" | tr -s ' ' | grep -oF -- "$2" | wc -l; }
check_eq "README: the log keeps the ring's lines" 1 "$(count_in "$SOURCE/README.md" "the newest $QVR_LOG_LINES kept.")"
check_eq "cptest(1): the log keeps the ring's lines" 1 \
  "$(count_in "$SOURCE/docs/man/cptest.1" "the newest $QVR_LOG_LINES lines kept.")"
check_eq "cplog(1): the pieces of a long line" 1 \
  "$(count_in "$SOURCE/docs/man/cplog.1" "A line longer than $QVR_LOG_LINE_LIMIT characters is shown in pieces of $QVR_LOG_LINE_LIMIT;")"
check_eq "cptest(1) names the log" 1 "$(grep -cxF ".B $QVR_LOG_NAME" "$SOURCE/docs/man/cptest.1")"
finish
