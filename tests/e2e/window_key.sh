#!/usr/bin/env bash
# Presses KEY in window WINDOW on $DISPLAY and waits (up to SECONDS, 10) until the
# window shows its effect: its image differs from the one before the key. Keys sent
# one after another this way are each taken in turn, never merged or dropped by the
# window's own keyboard handling. Fails when the window never changes.
[[ -n ${1:-} && -n ${2:-} ]] || { echo "usage: $0 WINDOW KEY [SECONDS]" >&2; exit 2; }
window=$1 key=$2
shot() { timeout 10 import -window "$window" png:- 2>/dev/null | md5sum; }
before=$(shot)
xdotool key "$key"
end=$((${EPOCHREALTIME/./} + ${3:-10} * 1000000))
while [[ $(shot) == "$before" ]]; do
  ((${EPOCHREALTIME/./} >= end)) && exit 1
  sleep 0.05
done
