# Helpers for end-to-end tests in a real xterm on a private X server (Xvfb): keys are
# real key presses (xdotool through XTEST), the screen's text comes from xterm's own
# print action, its look from screenshots. Sourced after lib.sh.
for tool in Xvfb xterm xdotool convert import; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

XPID=
XTERM_PID=
XWIN=
export LC_ALL=C.UTF-8

x_cleanup() {
  E2E_STATUS=${E2E_STATUS:-$?}
  [[ -n $XTERM_PID ]] && kill "$XTERM_PID" 2>/dev/null
  [[ -n $XPID ]] && kill "$XPID" 2>/dev/null
  cleanup
}
trap x_cleanup EXIT

# A private X server; DISPLAY is set for xterm and xdotool only.
x_server_start() {
  local fifo=$WORK/displayfd
  mkfifo "$fifo"
  # -noreset: when a test ends the server's only client and starts the next at once,
  # a resetting server would refuse the new one.
  Xvfb -displayfd 3 -noreset $X_NO_REPEAT -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>"$WORK/xvfb.err" &
  XPID=$!
  local number
  read -r -t 20 number <"$fifo" || { echo "skipped: Xvfb did not start: $(tail -3 "$WORK/xvfb.err")"; exit 77; }
  export DISPLAY=":$number"
}

# Starts xterm with `command` (run by sh in $WORK) and waits for its window.
# Schemes: light (xterm's default black on white), dark (white on black), or
# "white7" (dark, and colour 7 as white as colour 15, as some themes have it).
x_term_start() {  # scheme rows command...
  local scheme=$1 rows=$2; shift 2
  XROWS=$rows
  x_term_stop
  local colours=(-fg black -bg white)
  case $scheme in
    dark) colours=(-fg white -bg black) ;;
    white7) colours=(-fg white -bg black -xrm 'XTerm*color7: white') ;;
  esac
  rm -f "$WORK/status" "$WORK/screen.txt"
  # XTERM_LOCALE=C starts it in a character set that is not UTF-8.
  local charset=(-u8)
  [[ ${XTERM_LOCALE-} == C ]] && charset=(+u8 -xrm 'XTerm*locale: false')
  LC_ALL=${XTERM_LOCALE:-C.UTF-8} xterm -geometry "80x$rows+0+0" -bw 0 -b 0 -fn fixed "${charset[@]}" "${colours[@]}" \
    -xrm "XTerm*printerCommand: cat > $WORK/screen.part && mv $WORK/screen.part $WORK/screen.txt" \
    -xrm 'XTerm*printAttributes: 0' \
    -xrm 'XTerm*VT100.translations: #override <Btn3Down>: print()' \
    -e sh -c "trap true INT; cd '$WORK' && $*; echo \$? > '$WORK/status'; sleep 60" 2>>"$WORK/xterm.err" &
  XTERM_PID=$!
  # Up to 20 s: a loaded machine can take seconds to map a window.
  XWIN=
  if ! wait_until 20 x_find_window; then
    fail "xterm showed no window: $(tail -3 "$WORK/xterm.err")"
    return 1
  fi
  # Keys go where the pointer is.
  xdotool mousemove --window "$XWIN" 20 20 >/dev/null 2>&1
}
x_find_window() {
  XWIN=$(xdotool search --onlyvisible --pid "$XTERM_PID" 2>/dev/null | head -1)
  [[ -n $XWIN ]]
}
x_term_stop() {
  [[ -n $XTERM_PID ]] && { kill "$XTERM_PID" 2>/dev/null; wait "$XTERM_PID" 2>/dev/null; }
  XTERM_PID=
}
x_keys() { timeout 20 xdotool key --delay 30 "$@"; }
x_type() { timeout 20 xdotool type --delay 30 "$1"; }

# The text xterm shows, one line per row.
x_screen() {
  rm -f "$WORK/screen.txt"
  timeout 5 xdotool mousemove --window "$XWIN" 20 20 click 3
  wait_until 5 test -f "$WORK/screen.txt" && cat "$WORK/screen.txt"
}
x_row() { x_screen | sed -n "${1}p"; }
x_row_is() { [[ "$(x_row "$1" | sed 's/ *$//')" == "$2" ]]; }
x_shows() { x_screen | grep -qF -- "$1"; }
x_wait_for() {  # text [seconds]
  wait_until "${2:-10}" x_shows "$1" && return 0
  fail "xterm never showed: $1"
  x_screen >&2
  return 1
}
x_status() {  # [seconds]
  wait_until "${1:-10}" test -s "$WORK/status" && { cat "$WORK/status"; return 0; }
  echo "still running"
}
x_resize() { xdotool windowsize --usehints "$XWIN" 80 "$1"; }

# A screenshot of the xterm window; kept under $QVR_SHOTS when that is set.
x_shot() {  # name
  timeout 20 import -window "$XWIN" "$WORK/$1.png"  # bounded: never hang the suite
  [[ -n ${QVR_SHOTS-} ]] && cp "$WORK/$1.png" "$QVR_SHOTS/"
  echo "$WORK/$1.png"
}

# Colours of one character row of a screenshot of the 80-column window:
# "background-luminance text-luminance text-pixels", luminance 0-255. The background is
# the row's most common colour, the text its second most common.
x_row_colours() {  # png row [first-column count]
  local png=$1 row=$2 col=${3:-1} count=${4:-80} width height
  read -r width height < <(identify -format '%w %h\n' "$png")
  local cw=$((width / 80)) ch=$((height / XROWS))  # the font's cell
  convert "$png" -crop "$((count * cw))x${ch}+$(((col - 1) * cw))+$(((row - 1) * ch))" +repage \
    -colorspace Gray -depth 8 -format %c histogram:info:- |
    sort -rn | awk -F'[:()]' '{ n[NR] = $1 + 0; split($3, v, ","); g[NR] = v[1] + 0 }
      END { if (NR < 2) { g[2] = g[1]; n[2] = 0 }; print g[1], g[2], n[2] }'
}
# Whether the text of a row stands out from its background (a luminance gap of 80).
x_row_legible() {  # png row [first-column count]
  local bg fg n
  read -r bg fg n < <(x_row_colours "$@")
  (( n > 0 && (fg - bg > 80 || bg - fg > 80) ))
}
check_legible() {  # name png row [first-column count]
  local name=$1; shift
  if x_row_legible "$@"; then pass; else fail "$name (background, text, pixels: $(x_row_colours "$@"))"; fi
}
