#!/usr/bin/env bash
# Prints the id of the window named NAME on $DISPLAY once it shows a frame (more than
# one colour: a window that is mapped but not yet drawn is one colour). The window is
# found again on each try in case the one it first had is replaced. Waits up to
# SECONDS (10) on the wall clock; fails when none shows a frame by then.
[[ -n ${1:-} ]] || { echo "usage: $0 NAME [SECONDS]" >&2; exit 2; }
name=$1
end=$((${EPOCHREALTIME/./} + ${2:-10} * 1000000))
while :; do
  window=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | tail -1)
  if [[ -n $window ]]; then
    colours=$(timeout 10 import -window "$window" png:- 2>/dev/null | convert png:- -format %k info: 2>/dev/null)
    ((${colours:-0} > 1)) && { echo "$window"; exit 0; }
  fi
  ((${EPOCHREALTIME/./} >= end)) && exit 1
  sleep 0.1
done
