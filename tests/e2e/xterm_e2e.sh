#!/usr/bin/env bash
# The programs in a real xterm under Xvfb, with real key presses: legible on light and
# dark themes, usable on 80 x 24 and when resized.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/xterm_lib.sh"
cd "$WORK"
x_server_start
nodisplay="env -u DISPLAY -u WAYLAND_DISPLAY"

# cpmenu's text screen paints its own colours: the processor line and every item are
# legible, and the highlighted item stands out, on light, dark and all-white themes.
for scheme in light dark white7; do
  x_term_start "$scheme" 25 "$nodisplay $DISK/cpmenu 1"
  if x_wait_for "F10 -- Exit this program"; then
    shot=$(x_shot "cpmenu-$scheme")
    check_legible "$scheme: processor line legible" "$shot" 2 40 24
    check_legible "$scheme: highlighted item legible" "$shot" 8 40 28
    check_legible "$scheme: plain item legible" "$shot" 10 40 28
    read -r _ hi_fg hi_n < <(x_row_colours "$shot" 8 40 28)
    read -r _ lo_fg lo_n < <(x_row_colours "$shot" 10 40 28)
    # Item 1 has 28 characters, item 2 26: ink per character, in hundredths.
    hi_ink=$((hi_n * 100 / 28)) lo_ink=$((lo_n * 100 / 26))
    if (( hi_fg - lo_fg > 12 || lo_fg - hi_fg > 12 || hi_ink * 10 > lo_ink * 12 )); then pass
    else fail "$scheme: highlight stands out (text $hi_fg/$lo_fg, ink $hi_ink/$lo_ink)"; fi
    x_keys F10
    check_eq "$scheme: cpmenu F10" 6 "$(x_status)"
  fi
done

# cpvisual: its frame reads on black on white; it takes the keyboard for its whole run,
# so keys typed during it are neither echoed nor edited nor flow control: the first is
# its closing key, and the run ends by itself at the verdict.
x_term_start light 25 "$DISK/cpvisual w"
if x_wait_for "FSINCOS"; then
  shot=$(x_shot cpvisual-light)
  check_legible "light: cpvisual frame legible" "$shot" 6 22 36
  x_type x
  x_keys BackSpace ctrl+s
  check_eq "keys typed during the run end it at the verdict" 1 "$(x_status 12)"
  check_eq "nothing echoed into the grid, screen cleared" "" "$(x_screen | tr -d ' \n')"
fi
x_term_start dark 25 "$DISK/cpvisual"
if x_wait_for "FSINCOS"; then
  shot=$(x_shot cpvisual-dark)
  check_legible "dark: cpvisual frame legible" "$shot" 6 22 36
  x_keys ctrl+c
  check_eq "Ctrl-C ends cpvisual's run" 130 "$(x_status)"
  check_eq "no ^C in the frame" "" "$(x_screen | grep -F '^C')"
fi

# Keys typed ahead stay for the next program, as the PC's keyboard buffer kept them:
# cptest's closing wait takes "a", cpmenu then finds F10 and ends with 6.
x_term_start dark 25 "sleep 1; $DISK/cptest w; $nodisplay $DISK/cpmenu 1"
x_type a
x_keys F10
check_eq "cptest takes one key, cpmenu the next" 6 "$(x_status 5)"

# Output piped, keyboard the terminal: the keyboard and the terminal's mode belong to
# the pipeline. tee shows the screen as it goes into the pipe, once, and the program
# ends after writing it (a pager: emulators_e2e.sh).
printf '14:03:27 06/15/92 FSQRT\r\n' >"$QVR_LOG_NAME"
x_term_start dark 25 "$DISK/cptest w | tee $WORK/tee.txt; cat"
if x_wait_for "CONFIDENCE TEST ERRORS"; then
  x_keys ctrl+d
  check_eq "cptest | tee ends after writing, cat takes the keys" 0 "$(x_status)"
  check_eq "the box went into the pipe once" 1 "$(grep -c "CONFIDENCE TEST ERRORS" "$WORK/tee.txt")"
fi

# A character set that is not UTF-8: frames through the terminal's line-drawing set
# (xterm's print shows those cells as their VT100 letters), never UTF-8 bytes misread.
XTERM_LOCALE=C x_term_start light 25 "LC_ALL=C $DISK/cptest w"
if x_wait_for "CONFIDENCE TEST ERRORS"; then
  check_match "C locale: the box's top in line drawing" "^       lq+ CONFIDENCE TEST ERRORS q+k *\$" "$(x_row 6)"
  check_match "C locale: its sides" "^       x {67}x *\$" "$(x_row 7)"
  x_keys space
  check_eq "C locale: cptest ends on its key" 1 "$(x_status)"
fi

# qvrmenu's note for an item not on the disk: Ctrl-C there is a key like any other and
# the terminal comes back as it was; a function key is taken whole.
mkdir -p "$WORK/media"
cp -r "$DISK" "$WORK/media/QVR"
keep_mode="before=\$(stty -g); $nodisplay $WORK/media/QVR/qvrmenu; s=\$?; [ \"\$before\" = \"\$(stty -g)\" ] && echo SAME > $WORK/mode; (exit \$s)"
rm -f "$WORK/mode"
x_term_start dark 25 "$keep_mode"
if x_wait_for "F10 -- Exit this program"; then
  x_keys F3
  if x_wait_for "NOT ON THIS DISK"; then
    x_keys ctrl+c
    x_wait_for "F10 -- Exit this program" && pass
    x_keys F6
    x_wait_for "NOT ON THIS DISK" && x_keys F5
    x_wait_for "F10 -- Exit this program" && x_keys F10
    check_eq "qvrmenu ends after Exit" 0 "$(x_status)"
    check_eq "terminal mode as it was" SAME "$(cat "$WORK/mode" 2>/dev/null)"
  fi
fi

# The note takes a function key whole: nothing of F5's sequence is left for the menu
# (here a stand-in that records what it finds waiting).
mkdir -p "$WORK/stand-in"
cp -r "$DISK" "$WORK/stand-in/QVR"
cat >"$WORK/stand-in/QVR/cpmenu" <<SCRIPT
#!/bin/sh
if [ ! -f "$WORK/menu-seen" ]; then touch "$WORK/menu-seen"; exit 2; fi
saved=\$(stty -g); stty -icanon -echo min 0 time 5
dd bs=64 count=1 2>/dev/null | od -An -c | tr -d ' \n' > "$WORK/left"
stty "\$saved"; exit 6
SCRIPT
x_term_start dark 25 "$WORK/stand-in/QVR/qvrmenu"
if x_wait_for "NOT ON THIS DISK"; then
  x_keys F5
  check_eq "qvrmenu ends" 0 "$(x_status)"
  check_eq "nothing of F5 left for the menu" "" "$(cat "$WORK/left" 2>/dev/null || echo missing)"
fi

# A bad DOSDRIVES entry that cpinstal names stays on view after it, until a key.
x_term_start dark 25 "DOSDRIVES='C=relative' $nodisplay $WORK/media/QVR/qvrmenu"
if x_wait_for "F10 -- Exit this program"; then
  x_keys F5
  if x_wait_for "HARD DISK INSTALLATION"; then
    x_keys Escape
    if x_wait_for 'DOSDRIVES entry "C=relative"'; then
      check_eq "the warning on a screen of its own" "" "$(x_screen | grep -F 'HARD DISK INSTALLATION')"
    fi
    x_keys space
    x_wait_for "F10 -- Exit this program" && x_keys F10
    check_eq "qvrmenu ends after the warning" 0 "$(x_status)"
  fi
fi

# ieeetest on xterm's default 80 x 24, black on white: the window follows the cursor, so
# the verdict and the key prompt are on view and legible; growing the terminal while
# the key is awaited redraws the whole 25-row screen at once.
x_term_start light 24 "$DISK/ieeetest"
if x_wait_for "Hit any key to continue"; then
  x_keys space
  if x_wait_for "Hit [F1] to re-run test" 40; then
    screen=$(x_screen)
    check_eq "24 rows: verdict on view" "FLOATING POINT COMPUTATIONAL ERRORS WERE DETECTED" "$(sed -n 23p <<<"$screen" | sed 's/ *$//')"
    check_contains "24 rows: prompt on the last row" "Hit [F1] to re-run test" "$(sed -n 24p <<<"$screen")"
    shot=$(x_shot ieeetest-light-24)
    check_legible "light: ieeetest verdict legible" "$shot" 23 1 49
    x_resize 25
    wait_until 10 x_row_is 4 "Arithmetic :"
    screen=$(x_screen)
    check_eq "resized to 25: row 4 at its place" "Arithmetic :" "$(sed -n 4p <<<"$screen" | sed 's/ *$//')"
    check_eq "resized to 25: verdict on row 24" "FLOATING POINT COMPUTATIONAL ERRORS WERE DETECTED" "$(sed -n 24p <<<"$screen" | sed 's/ *$//')"
    x_resize 24
    x_wait_for "Hit [F1] to re-run test" >/dev/null
    check_contains "shrunk again: prompt still on view" "Hit [F1] to re-run test" "$(x_row 24)"
    x_keys Escape
    check_eq "ieeetest ends" 0 "$(x_status)"
  fi
fi

finish
