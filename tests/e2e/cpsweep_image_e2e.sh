#!/usr/bin/env bash
# cpsweep's bootable image: written, booted in qemu-system-i386 and Bochs (and DOSBox
# where installed), judged; a run resumed where it stopped; and the cross-check that
# proves the runner exact: qemu-system-i386 and qemu-x86_64 share one x87 emulation,
# so the runner under the one and --record under the other give the same outcomes,
# case for case.
source "$(dirname "$0")/lib.sh"
sweep="$DISK/cpsweep"
boot="$(dirname "$0")/../../tools/boot_image.sh"
cases=400

# The runner's layout, as the image's own boot sector and header give it.
runner_sectors() { od -An -tu2 -j11 -N2 "$1" | tr -d ' '; }
header_at() {  # file offset_in_header bytes: the header's little-endian number there
  local base=0
  [[ "$(dd if="$1" bs=1 skip=3 count=8 2>/dev/null | tr -d '\0')" == CPSWRUN* ]] && base=$(($(runner_sectors "$1") * 512))
  od -An -tu"$3" -j$((base + $2)) -N"$3" "$1" | tr -d ' '
}
set_header() {  # file offset_in_header value (32 bits)
  local base=$(($(runner_sectors "$1") * 512)) v=$3
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))" |
    dd of="$1" bs=1 seek=$((base + $2)) conv=notrunc 2>/dev/null
}
# The outcome records: the bytes a case's outcome occupies, all cases in order.
outcomes() {  # file
  local base=0
  [[ "$(dd if="$1" bs=1 skip=3 count=8 2>/dev/null | tr -d '\0')" == CPSWRUN* ]] && base=$(runner_sectors "$1")
  local lba n
  lba=$(header_at "$1" 28 4)
  n=$(header_at "$1" 20 4)
  dd if="$1" bs=512 skip="$lba" 2>/dev/null | head -c $((n * 128))
}

# ---- Writing ------------------------------------------------------------------------------
out=$("$sweep" --image "$WORK/small.img" --cases $cases --seed 3); status=$?
check_eq "image: status" 0 "$status"
check_match "image: a floppy, its cases named" "a 1.44 MB floppy image with [0-9]+ cases \(seed 3\)" "$out"
check_match "image: what fits where" "a floppy image holds up to [0-9]+ cases, a hard-disk image up to [0-9]+" "$out"
check_eq "image: 1.44 MB" 1474560 "$(stat -c %s "$WORK/small.img")"
check_eq "image: boot signature" "55aa" "$(od -An -tx1 -j510 -N2 "$WORK/small.img" | tr -d ' ')"

"$sweep" --judge "$WORK/small.img" >/dev/null 2>"$WORK/err"; status=$?
check_eq "judge before booting: status" 2 "$status"
check_contains "judge before booting: says so" "holds no outcomes yet" "$(cat "$WORK/err")"
"$sweep" --judge "$WORK/nothing.img" >/dev/null 2>"$WORK/err"; status=$?
check_eq "judge of a missing file: status" 2 "$status"
head -c 4096 /dev/urandom >"$WORK/noise"
"$sweep" --judge "$WORK/noise" >/dev/null 2>"$WORK/err"; status=$?
check_eq "judge of another file: status" 2 "$status"
check_contains "judge of another file: says so" "is not a cpsweep image or recording" "$(cat "$WORK/err")"
"$sweep" --image "$WORK/x.img" --judge "$WORK/x.img" >/dev/null 2>"$WORK/err"; status=$?
check_eq "image and judge together: usage error" 2 "$status"

# Only a new or a regular file is written: a device (one of our own, where mknod is
# allowed), a FIFO, a link or a name ending in / is refused and left as it was, and no
# temporary file stays behind.
mkdir "$WORK/out" && echo "an image" >"$WORK/out/target"
ln -s target "$WORK/out/link"
mkfifo "$WORK/out/fifo"
mknod "$WORK/out/device" c 1 7 2>/dev/null
listing() { ls -la --time-style=+ "$WORK/out"; }
before=$(listing)
for target in link fifo device sub/ target/; do
  [[ -e "$WORK/out/$target" || -L "$WORK/out/$target" || "$target" == */ ]] || continue
  for mode in --image --record; do
    "$sweep" $mode "$WORK/out/$target" --cases 100 >/dev/null 2>"$WORK/err"; status=$?
    check_eq "$mode $target: refused" 2 "$status"
    check_contains "$mode $target: named" "$WORK/out/$target is " "$(cat "$WORK/err")"
  done
done
[[ -e "$WORK/out/device" ]] && check_contains "a device: written to a file, then dd" "copy it to the device with dd" \
  "$("$sweep" --image "$WORK/out/device" 2>&1)"
check_eq "refused targets: all as they were, nothing left behind" "$before" "$(listing)"
check_eq "the link's file untouched" "an image" "$(cat "$WORK/out/target")"
"$sweep" --record "$WORK/out/huge.rec" --cases 99999999999999 >/dev/null 2>"$WORK/err"; status=$?
check_eq "record of too many cases: refused" 2 "$status"
check_contains "record of too many cases: the limit said" "a recording holds at most 2064352" "$(cat "$WORK/err")"
check_eq "record of too many cases: nothing written" "$before" "$(listing)"
"$sweep" --judge "$WORK/small.img" --seed 4 >/dev/null 2>"$WORK/err"; status=$?
check_eq "judge with --seed: usage error" 2 "$status"
check_contains "judge with --seed: named" "'--seed' does not go with --judge" "$(cat "$WORK/err")"
"$sweep" --judge --all "$WORK/small.img" >/dev/null 2>"$WORK/err"; status=$?
check_eq "judge with an option for its file: usage error" 2 "$status"
check_contains "judge with an option for its file: named" "--judge needs a file" "$(cat "$WORK/err")"

# More cases than a floppy holds: a hard-disk image of whole cylinders.
floppy=$(grep -o 'a floppy image holds up to [0-9]*' <<<"$out" | grep -o '[0-9]*$')
out=$("$sweep" --image "$WORK/hd.img" --cases $((floppy + 2000)) --only FADD,FSQRT); status=$?
check_eq "hard disk: status" 0 "$status"
check_match "hard disk: its geometry" "a hard-disk image of [0-9]+ bytes \([0-9]+ cylinders, 16 heads, 63 sectors\)" "$out"
check_eq "hard disk: whole cylinders" 0 $(($(stat -c %s "$WORK/hd.img") % (16 * 63 * 512)))

# ---- qemu-system-i386, and the cross-check with qemu-x86_64 ---------------------------------
if ! command -v qemu-system-i386 >/dev/null; then
  echo "skipped: qemu-system-i386 not installed (apt-get install qemu-system-x86)"
  exit 77
fi
cp "$WORK/small.img" "$WORK/qemu.img"
"$boot" qemu "$WORK/qemu.img" 120 >/dev/null; status=$?
check_eq "qemu: the runner finishes" 0 "$status"
check_eq "qemu: the header says done" 2 "$(header_at "$WORK/qemu.img" 158 1)"
"$sweep" --judge "$WORK/qemu.img" >"$WORK/qemu.txt" 2>"$WORK/err"; status=$?
check_eq "qemu: judged, its x87 departs" 1 "$status"
check_match "qemu: the processor the runner saw" "^cpsweep: the x87 unit \(CPUID [A-Za-z]+, family [0-9]+, model [0-9]+" "$(grep '^cpsweep: ' "$WORK/qemu.txt")"
check_contains "qemu: recorded by the runner" "recorded by the boot runner on $WORK/qemu.img (started 1 time)" "$(cat "$WORK/qemu.txt")"
# Every case judged but the ones the report names as skipped (the state images, the
# unmasked exceptions).
skipped_in() { grep '^skipped ' "$1" | grep -o '([0-9]* cases)' | tr -dc '0-9\n' | awk '{ n += $1 } END { print n + 0 }'; }
skipped=$(skipped_in "$WORK/qemu.txt")
check_match "qemu: the state images left to a native sweep" '^[1-9]' "${skipped:-0}"
check_match "qemu: every other case judged" $'\nall +'"$(($(header_at "$WORK/qemu.img" 20 4) - ${skipped:-0}))"' ' "$(cat "$WORK/qemu.txt")"
# The README's first qemu difference: C1 is not set when FADD rounds up.
json=$("$sweep" --judge "$WORK/qemu.img" --json --all)
check_match "qemu: json names the runner's processor" '^\{"program":"cpsweep","recording":"[^"]*","recorded_by":"boot runner","processor":"CPUID ' "$json"
check_match "qemu: C1 not set on rounding up" '"unit":"[0-9A-F:]+ sw&[0-9A-F]{4}=0020","reference":"[0-9A-F:]+ sw&[0-9A-F]{4}=0220"' "$json"

if ! command -v qemu-x86_64 >/dev/null; then
  echo "qemu-x86_64 not installed: cross-check skipped"
elif ldd "$sweep" | grep -q 'libasan'; then
  echo "sanitized build: cross-check skipped (the release build runs it)"
else
  qemu-x86_64 "$sweep" --record "$WORK/qemu-user.rec" --cases $cases --seed 3 >/dev/null; status=$?
  check_eq "cross-check: recorded under qemu-x86_64" 0 "$status"
  outcomes "$WORK/qemu.img" >"$WORK/system.out"
  outcomes "$WORK/qemu-user.rec" >"$WORK/user.out"
  check_eq "cross-check: outcomes of every case" $(($(header_at "$WORK/qemu.img" 20 4) * 128)) "$(stat -c %s "$WORK/user.out")"
  if cmp -s "$WORK/system.out" "$WORK/user.out"; then
    pass
  else
    fail "cross-check: qemu-system-i386's runner and qemu-x86_64 differ in cases:"
    cmp -l "$WORK/system.out" "$WORK/user.out" | awk '{print int(($1 - 1) / 128) + 1}' | uniq | head >&2
  fi
  # And the same judgement of both.
  "$sweep" --judge "$WORK/qemu-user.rec" --json --all | grep -o '"departures":.*' >"$WORK/user.dep"
  grep -o '"departures":.*' <<<"$json" >"$WORK/system.dep"
  check_eq "cross-check: the same departures" "$(cat "$WORK/user.dep")" "$(cat "$WORK/system.dep")"
fi

# This machine's own unit, recorded and judged: agrees everywhere.
"$sweep" --record "$WORK/native.rec" --cases $cases --seed 3 >"$WORK/rec.txt"; status=$?
check_eq "record: status" 0 "$status"
check_contains "record: says where" "outcomes of the x87 unit" "$(cat "$WORK/rec.txt")"
"$sweep" --judge "$WORK/native.rec" >"$WORK/native.txt"; status=$?
check_eq "record: this unit agrees" 0 "$status"
check_contains "record: recorded by --record" "recorded by cpsweep --record, unit x87" "$(cat "$WORK/native.txt")"

# The hard-disk image boots too.
"$boot" qemu "$WORK/hd.img" 120 >/dev/null; status=$?
check_eq "hard disk: the runner finishes in qemu" 0 "$status"
"$sweep" --judge "$WORK/hd.img" >"$WORK/hd.txt"; status=$?
check_eq "hard disk: judged, qemu departs" 1 "$status"
skipped=$(skipped_in "$WORK/hd.txt")
check_match "hard disk: every case judged" $'\nall +'"$(($(header_at "$WORK/hd.img" 20 4) - ${skipped:-0}))"' ' "$(cat "$WORK/hd.txt")"

# ---- Resuming -------------------------------------------------------------------------------------
# A run stopped after its first batch: booted again, the runner does the rest only.
cp "$WORK/small.img" "$WORK/resume.img"
set_header "$WORK/resume.img" 32 1
"$boot" qemu "$WORK/resume.img" 120 >/dev/null
check_eq "resume: every batch done" "$(header_at "$WORK/resume.img" 16 4)" "$(header_at "$WORK/resume.img" 32 4)"
"$sweep" --judge "$WORK/resume.img" >"$WORK/resume.txt" 2>"$WORK/err"
check_contains "resume: the first batch was not run again" "not run: 32 cases (the run stopped after batch" "$(cat "$WORK/resume.txt")"
check_contains "resume: said on standard error too" "32 cases not run yet" "$(cat "$WORK/err")"
# A finished image booted again runs nothing and counts the start.
before=$(outcomes "$WORK/qemu.img" | md5sum)
"$boot" qemu "$WORK/qemu.img" 120 >/dev/null
check_eq "booted again: outcomes kept" "$before" "$(outcomes "$WORK/qemu.img" | md5sum)"
check_eq "booted again: two starts" 2 "$(header_at "$WORK/qemu.img" 156 2)"

# ---- Bochs -----------------------------------------------------------------------------------------
if ! command -v bochs >/dev/null || [[ ! -f /usr/share/bochs/BIOS-bochs-latest ]]; then
  echo "skipped: bochs not installed (apt-get install bochs bochsbios vgabios bochs-term)"
  finish
  exit $(( $? == 0 ? 77 : 1 ))
fi
# Its differences need their operands: FRNDINT's fixed cases hold the pseudo-denormals.
"$sweep" --image "$WORK/bochs.img" --only FRNDINT,FISTTP,F2XM1 --cases 600 >/dev/null
"$boot" bochs "$WORK/bochs.img" 300 >/dev/null; status=$?
check_eq "bochs: the runner finishes" 0 "$status"
"$sweep" --judge "$WORK/bochs.img" --all >"$WORK/bochs.txt"; status=$?
check_eq "bochs: judged, its x87 departs" 1 "$status"
check_contains "bochs: FISTTP skipped, its CPUID has no SSE3" "skipped FISTTP m16, FISTTP m32, FISTTP m64 (" "$(cat "$WORK/bochs.txt")"
check_match "bochs: F2XM1 beyond its bound" $'\nF2XM1 +[0-9]+ +[0-9]+ +[1-9][0-9]* +max ulp' "$(cat "$WORK/bochs.txt")"
check_match "bochs: FRNDINT leaves a pseudo-denormal as it is" $'\nFRNDINT [a-z]+ cw=[0-9A-F]+ sw=[0-9A-F]+ top=[0-7] st0=[08]000:8000000000000000 [^|]*\\| [08]000:8000000000000000 sw&[0-9A-F]+=0000 ' "$(cat "$WORK/bochs.txt")"

# ---- DOSBox, where installed -------------------------------------------------------------------------
if command -v dosbox >/dev/null; then
  cp "$WORK/small.img" "$WORK/dosbox.img"
  "$boot" dosbox "$WORK/dosbox.img" 120 >/dev/null; status=$?
  check_eq "dosbox: the runner finishes" 0 "$status"
  "$sweep" --judge "$WORK/dosbox.img" --all >"$WORK/dosbox.txt"; status=$?
  check_eq "dosbox: judged, its x87 departs" 1 "$status"
  check_contains "dosbox: FCOMI skipped, a 486 has no CMOV" "skipped FCOMI, FUCOMI" "$(cat "$WORK/dosbox.txt")"
  check_match "dosbox: pi to a double's precision" $'\nFLDPI nearest cw=037F [^|]*\\| 4000:C90FDAA22168C000 ' "$(cat "$WORK/dosbox.txt")"
else
  echo "dosbox not installed: its run skipped"
fi
finish
