#!/usr/bin/env bash
# cpsweep as built: a short agreeing run, usage errors, the JSON and JUnit reports in
# real parsers, reports that cannot be written, shards run through GNU parallel and
# joined, a departure replayed, the progress bar on a terminal, under valgrind and
# qemu-x86_64 the emulator differences the README names, and the self-contained
# build under qemu-x86_64 with an empty root.
source "$(dirname "$0")/lib.sh"
sweep="$DISK/cpsweep"

out=$("$sweep" --cases 50k 2>"$WORK/err"); status=$?
check_eq "short run: status" 0 "$status"
check_match "short run: every case agrees" $'\nall +[0-9]+ +([0-9]+) +0\n?$' "$out"
if grep -q 'GenuineIntel' /proc/cpuinfo; then
  check_contains "short run: the golden table beside it" "bit for bit against $DISK/cpsweep-GenuineIntel.golden" "$out"
else
  check_contains "short run: another vendor, ulps only" "transcendentals judged in ulps only" "$out"
fi
check_eq "short run: nothing on standard error off a terminal" "" "$(cat "$WORK/err")"

"$sweep" --cases 10 --frobnicate >/dev/null 2>"$WORK/err"; status=$?
check_eq "unknown option: status" 2 "$status"
check_contains "unknown option: named" "unknown option '--frobnicate'" "$(cat "$WORK/err")"

json=$("$sweep" --cases 20k --only FPREM1,FLD --json); status=$?
check_eq "json: status" 0 "$status"
check_match "json: one object" '^\{"program":"cpsweep".*\]\}$' "$(tr -d '\n' <<<"$json")"

# Reports for programs: valid JSON and JUnit XML whatever the paths (a golden table in
# a folder whose name holds a quote, a backslash and a tab), read by real parsers.
odd="$WORK/odd\"dir\\	x"
mkdir -p "$odd" && cp "$DISK/cpsweep-GenuineIntel.golden" "$odd/table.golden"
"$sweep" --cases 20k --only FSIN,FADD --golden "$odd/table.golden" --json --junit "$odd/junit.xml" >"$WORK/odd.json"; status=$?
check_eq "odd path: status" 0 "$status"
check_eq "odd path: JSON parses, path intact" "$odd/table.golden" \
  "$(python3 -c 'import json,sys; g=json.load(open(sys.argv[1]))["golden"]; print(g[g.index("/"):])' "$WORK/odd.json")"
junit_vs_json() {  # junit.xml report.json: test cases and failures, then forms and departing forms
  python3 -c '
import json, sys, xml.etree.ElementTree as E
t = E.parse(sys.argv[1]); r = json.load(open(sys.argv[2]))
names = [c.get("name") for c in t.findall(".//testcase")]
failing = [c.get("name") for c in t.findall(".//testcase") if c.find("failure") is not None]
print(names == [f["name"] for f in r["instructions"]],
      failing == [f["name"] for f in r["instructions"] if f["departing"]], len(failing))' "$1" "$2"
}
check_eq "odd path: JUnit parses, one test case a form, none failing" "True True 0" "$(junit_vs_json "$odd/junit.xml" "$WORK/odd.json")"
"$sweep" --cases 20k --only FDIV,FSQRT --unit double-only --junit "$WORK/fail.xml" --json >"$WORK/fail.json"; status=$?
check_eq "departing: status" 1 "$status"
check_eq "departing: JSON status and departures" "1 True" \
  "$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["status"], len(r["departures"]) > 0)' "$WORK/fail.json")"
check_match "departing: a failure for each departing form" '^True True [1-9]' "$(junit_vs_json "$WORK/fail.xml" "$WORK/fail.json")"

# A report that cannot be written, and numbers out of range: status 2 and a message.
"$sweep" --cases 10k >/dev/full 2>"$WORK/err"; status=$?
check_eq "full disk: status" 2 "$status"
check_contains "full disk: said" "cannot write the report: No space left on device" "$(cat "$WORK/err")"
"$sweep" --cases 10k --junit /dev/full >/dev/null 2>"$WORK/err"; status=$?
check_eq "full disk, JUnit: status" 2 "$status"
"$sweep" --cases 10k --junit "$WORK/no/such/dir/j.xml" >/dev/null 2>"$WORK/err"; status=$?
check_eq "JUnit in a missing folder: status" 2 "$status"
check_contains "JUnit in a missing folder: said" "cannot write $WORK/no/such/dir/j.xml" "$(cat "$WORK/err")"
"$sweep" --cases 18446744073709552k >/dev/null 2>"$WORK/err"; status=$?
check_eq "overflowing --cases: status" 2 "$status"
check_contains "overflowing --cases: said" "--cases needs a number from 1 to" "$(cat "$WORK/err")"

# A departure's case runs again from the text report, in full.
"$sweep" --cases 20k --only FMUL --unit ignore-precision --seed 4 >"$WORK/dep.txt"
id=$(grep -m1 -o 'case [0-9]*:FMUL[^ ]*' "$WORK/dep.txt" | cut -d' ' -f2)
check_match "replay: a case identifier" '^4:FMUL(_m32|_m64)?:[0-9]+$' "$id"
"$sweep" --case-file "$WORK/dep.txt" --unit ignore-precision >"$WORK/replay.txt"; status=$?
check_eq "replay: status" 1 "$status"
check_contains "replay: the first departure" "case $id:" "$(head -1 "$WORK/replay.txt")"
check_eq "replay: every listed departure again" "$(grep -c ' | case ' "$WORK/dep.txt")" "$(grep -c '^  verdict:   departs' "$WORK/replay.txt")"

# Four shards through GNU parallel, joined: the report of the whole run, for an
# agreeing unit and for a departing one.
if ! command -v parallel >/dev/null; then
  echo "GNU parallel not installed: shard checks skipped"
else
  for unit in x87 double-only; do
    "$sweep" --cases 200k --seed 3 --unit "$unit" --json >"$WORK/whole-$unit.json"; whole_status=$?
    parallel --will-cite -j2 "$sweep" --cases 200k --seed 3 --unit "$unit" --threads 1 --json --shard {}/4 \
      '>' "$WORK/shard-$unit-{}.json" ::: 1 2 3 4
    "$sweep" --merge "$WORK"/shard-"$unit"-{4,2,3,1}.json --json >"$WORK/merged-$unit.json"; status=$?
    check_eq "shards ($unit): merged status as the whole run's" "$whole_status" "$status"
    check_eq "shards ($unit): merged report as the whole run's" "same" "$(python3 -c '
import json, sys
a, b = (json.load(open(f)) for f in sys.argv[1:3])
for r in (a, b):
    del r["seconds"], r["threads"]
print("same" if a == b else "differ")' "$WORK/whole-$unit.json" "$WORK/merged-$unit.json")"
  done
  "$sweep" --merge "$WORK"/shard-x87-{1,2,3}.json >/dev/null 2>"$WORK/err"; status=$?
  check_eq "shards: one missing, status" 2 "$status"
  check_contains "shards: one missing, said" "shard 4/4 is missing" "$(cat "$WORK/err")"
fi

# The self-contained build: no libraries, no root, no environment.
static="$DISK/cpsweep-static"
if [[ ! -x "$static" ]]; then
  echo "no cpsweep-static (a sanitized build): self-contained checks skipped"
else
  check_eq "static: no interpreter, no libraries" "" "$(readelf -l "$static" | grep -i 'interpreter')$(readelf -d "$static" | grep NEEDED)"
  env -i "$static" --cases 50k >"$WORK/static.txt"; status=$?
  check_eq "static, env -i: status" 0 "$status"
  if command -v qemu-x86_64 >/dev/null; then
    mkdir -p "$WORK/empty-root"
    env -i qemu-x86_64 -L "$WORK/empty-root" "$static" --cases 100k --json >"$WORK/static-qemu.json"; status=$?
    check_eq "static under qemu, empty root: runs to its report and departs" 1 "$status"
    check_eq "static under qemu, empty root: the report parses" "AuthenticAMD" \
      "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["vendor"])' "$WORK/static-qemu.json")"
  fi
fi

# Under valgrind, whose x87 lacks FBLD, FBSTP and FTST: those cases are not
# implemented, and the run goes on to its report.
if ! command -v valgrind >/dev/null; then
  echo "valgrind not installed: valgrind checks skipped"
elif ldd "$sweep" | grep -q 'libasan'; then
  echo "sanitized build: valgrind checks skipped"
else
  valgrind -q "$sweep" --cases 5k --only FBLD,FBSTP,FTST,FLD --json >"$WORK/vg.json" 2>"$WORK/vg.err"; status=$?
  check_eq "valgrind: runs to its report and departs" 1 "$status"
  check_eq "valgrind: FBLD, FBSTP, FTST not implemented in every case" "FBLD FBSTP FTST" "$(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
print(" ".join(f["name"] for f in r["instructions"] if f["not_implemented"] and f["not_implemented"] == f["cases"]))' "$WORK/vg.json")"
  check_match "valgrind: the departure names the instruction and its state" \
    '"instruction":"FBLD",.*"kind":"not implemented","signal":"SIGILL","case":"1:FBLD:[0-9]+",.*"state":"cw=[0-9A-F]{4} sw=[0-9A-F]{4} top=' \
    "$(grep -m1 '"instruction":"FBLD"' "$WORK/vg.json")"
fi

# A terminal on standard error: a run longer than a second draws a bar and clears it.
script -qec "$sweep --cases 3M --threads 1 >/dev/null" /dev/null >"$WORK/tty" 2>&1; status=$?
check_eq "terminal: status" 0 "$status"
check_match "terminal: progress bar" '\[#+ *\] +[0-9]+% [0-9]+/[0-9]+ cases' "$(cat "$WORK/tty")"

# The emulator runs the release build; a sanitized build reserves more address space
# than qemu-user gives it.
if ! command -v qemu-x86_64 >/dev/null; then
  echo "qemu-x86_64 not installed: emulator checks skipped"
elif ldd "$sweep" | grep -q 'libasan'; then
  echo "sanitized build: emulator checks skipped (the release build runs them)"
else
  qemu-x86_64 "$sweep" --cases 40k --all --json >"$WORK/qemu.json"; status=$?
  check_eq "qemu: runs to the end and departs" 1 "$status"
  # Each README line about the emulator, seen in the report: counts of departures
  # where the reference sets C1 (FADD), a quotient bit (FPREM1) or rounds an integer
  # source at 24 bits (FIADD m32), and the emulator does not.
  counts=$(awk '
    function hex(s,   i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1; return v }
    function sw(field,   t) { t = $0; sub(".*\"" field "\":\"[^\"]*sw&[0-9A-F]+=", "", t); return hex(substr(t, 1, 4)) }
    function bit(v, b) { return int(v / b) % 2 }
    /^\{"instruction":"FADD",/ { if (bit(sw("reference"), 512) && !bit(sw("unit"), 512)) c1++ }
    /^\{"instruction":"FPREM1",/ { r = sw("reference"); u = sw("unit"); if ((bit(r, 256) || bit(r, 16384)) && !bit(u, 256) && !bit(u, 16384)) q++ }
    /^\{"instruction":"FIADD m32",.*"precision":24,/ { p++ }
    END { printf "%d %d %d", c1, q, p }' "$WORK/qemu.json")
  read -r c1_missing fprem1_codes rounded_source <<<"$counts"
  check_match "qemu: C1 not set on rounding up" '^[1-9]' "$c1_missing"
  check_match "qemu: FPREM1 without quotient bits" '^[1-9]' "$fprem1_codes"
  check_match "qemu: integer sources rounded to the precision control" '^[1-9]' "$rounded_source"
  fld=$(grep -o '"name":"FLD m32"[^]]*' "$WORK/qemu.json" | grep -o '"denormal":{[^}]*}')
  check_match "qemu: no DE for any denormal m32 load" '^"denormal":\{"cases":([0-9]+),"departing":([0-9]+)\}$' "$fld"
  [[ "$fld" =~ \"cases\":([0-9]+),\"departing\":([0-9]+) ]] && check_eq "qemu: every denormal m32 load departs" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
  check_match "qemu: FSIN far beyond its bound" '"name":"FSIN"[^}]*"max_ulps":[0-9.]+e\+' "$(grep -o '"name":"FSIN"[^}]*' "$WORK/qemu.json")"
  check_eq "qemu: another vendor, ulps only" 1 "$(grep -c 'no golden table for AuthenticAMD' "$WORK/qemu.json")"
fi
finish
