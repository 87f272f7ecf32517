#!/usr/bin/env bash
# Boots an image `cpsweep --image` wrote in a PC emulator, headless, and waits until
# the runner has written its last outcome (or stopped), then ends the emulator.
#
#   tools/boot_image.sh qemu|bochs|dosbox IMAGE [SECONDS]
#
# Prints the seconds the run took; exit status 0 when the runner finished or
# stopped, 1 when it was still running after SECONDS (default 600), 2 when the
# emulator could not be started. The image keeps whatever the runner wrote, so
# running it again resumes an unfinished run.
set -u
emulator=${1:?usage: $0 qemu|bochs|dosbox IMAGE [SECONDS]}
image=${2:?usage: $0 qemu|bochs|dosbox IMAGE [SECONDS]}
limit=${3:-600}
image=$(cd "$(dirname "$image")" && pwd)/$(basename "$image")
[[ -f "$image" ]] || { echo "boot_image: no image $image" >&2; exit 2; }

work=$(mktemp -d /tmp/boot-image.XXXXXX)
pid=
cleanup() {
  # The emulator runs in a process group of its own: end that group alone.
  [[ -n "$pid" ]] && kill -- "-$pid" 2>/dev/null
  [[ -n "$pid" ]] && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

size=$(stat -c %s "$image")
floppy=0
((size == 1474560)) && floppy=1
cylinders=$((size / (16 * 63 * 512)))

# The runner's header sits right behind the runner, whose sector count is at offset 11
# of the boot sector; byte 158 of the header is the run's state (2 done, 3 stopped).
runner_sectors=$(od -An -tu2 -j11 -N2 "$image" | tr -d ' ')
state() { od -An -tu1 -j$((runner_sectors * 512 + 158)) -N1 "$image" | tr -d ' '; }
# Byte 156 counts the runner's starts: a finished image booted again is waited for
# until this start has been counted and the run is done again.
starts() { od -An -tu2 -j$((runner_sectors * 512 + 156)) -N2 "$image" | tr -d ' '; }
starts_before=$(starts)

case "$emulator" in
  qemu)
    command -v qemu-system-i386 >/dev/null || { echo "boot_image: qemu-system-i386 not installed" >&2; exit 2; }
    if ((floppy)); then drive=(-drive "file=$image,format=raw,if=floppy" -boot a)
    else drive=(-drive "file=$image,format=raw,if=ide" -boot c); fi
    setsid qemu-system-i386 -display none -monitor none -serial none "${drive[@]}" >"$work/log" 2>&1 &
    pid=$!
    ;;
  bochs)
    command -v bochs >/dev/null || { echo "boot_image: bochs not installed" >&2; exit 2; }
    {
      echo "megs: 16"
      echo "romimage: file=/usr/share/bochs/BIOS-bochs-latest"
      echo "vgaromimage: file=/usr/share/vgabios/vgabios.bin"
      if ((floppy)); then
        echo "floppya: 1_44=\"$image\", status=inserted"
        echo "boot: floppy"
      else
        echo "ata0-master: type=disk, path=\"$image\", mode=flat, cylinders=$cylinders, heads=16, spt=63"
        echo "boot: disk"
      fi
      echo "display_library: term"
      echo "log: $work/bochs.log"
      echo "panic: action=fatal"
      echo "clock: sync=none"
    } >"$work/bochsrc"
    # Debian's Bochs starts at its debugger's prompt: "c" continues. Its text display
    # needs a terminal: script gives it a pseudo-terminal.
    echo c >"$work/rc"
    # -unlock: a run this script ended leaves its image locked.
    TERM=xterm setsid script -qec "bochs -q -unlock -f '$work/bochsrc' -rc '$work/rc'" /dev/null >"$work/log" 2>&1 </dev/null &
    pid=$!
    ;;
  dosbox)
    command -v dosbox >/dev/null || { echo "boot_image: dosbox not installed" >&2; exit 2; }
    if ((!floppy)); then
      # After imgmount 2 ... and boot -l c, DOSBox 0.74's disk services reach no hard
      # disk (drive 80h answers neither its geometry nor a read).
      echo "boot_image: DOSBox 0.74 boots floppy images only: use --cases within a floppy" >&2
      exit 2
    fi
    {
      echo "[sdl]"
      echo "output=surface"
      echo "[cpu]"
      echo "cycles=max"
      echo "[autoexec]"
      echo "boot \"$image\""
    } >"$work/dosbox.conf"
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy setsid dosbox -conf "$work/dosbox.conf" -noconsole \
      >"$work/log" 2>&1 </dev/null &
    pid=$!
    ;;
  *) echo "boot_image: no emulator named $emulator (qemu, bochs, dosbox)" >&2; exit 2 ;;
esac

start=$(date +%s.%N)
deadline=$(( $(date +%s) + limit ))
while :; do
  s=$(state)
  if [[ ("$s" == 2 || "$s" == 3) && $(starts) -gt $starts_before ]]; then
    awk -v now="$(date +%s.%N)" -v start="$start" 'BEGIN { printf "%.1f\n", now - start }'
    exit 0
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "boot_image: $emulator ended before the runner finished:" >&2
    tail -5 "$work/log" >&2
    exit 2
  fi
  if (( $(date +%s) >= deadline )); then
    echo "boot_image: the runner was still running after $limit s" >&2
    exit 1
  fi
  sleep 0.2
done
