#!/usr/bin/env bash
# Smoke test of the GTK 2 test program under Xvfb: open an LXB file through the
# menu (the file dialogs are answered through the widget layer's test hook,
# LXWIDGETS_DIALOG_ANSWERS), check the title and the picture on the screen below
# the tool bar, pick a transparent colour with the mouse, save, and close.
#
#   smoke_gtk2.sh <lxbitmaptest-gtk2> <smoke.lxb>
set -uo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# One pixel of a screenshot as RRGGBB.
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-Fa-f]\{6\}' | tail -1 | tr -d '#' | tr a-f A-F; }

expect_pixel() {  # shot x y RRGGBB what
  local got
  got=$(pixel "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$5: pixel ($2, $3) is $got, expected $4"
}

# Takes screenshots into shot until pixel (x, y) has the colour (the program
# repaints when its event loop comes round to it, later on a loaded machine).
wait_pixel() {  # shot x y RRGGBB what
  local i got
  for i in $(seq 100); do
    import -window root "$1" || fail "screenshot failed"
    got=$(pixel "$1" "$2" "$3")
    [ "$got" = "$4" ] && return 0
    sleep 0.1
  done
  fail "$5: pixel ($2, $3) is $got, expected $4"
}

wait_title() {  # window title timeout-tenths
  local i name
  for i in $(seq "$3"); do
    name=$(xdotool getwindowname "$1" 2>/dev/null)
    [ "$name" = "$2" ] && return 0
    sleep 0.1
  done
  fail "window title is \"$name\", expected \"$2\""
}

if [ "${1:-}" = "--inner" ]; then
  # Runs inside xvfb-run.
  prog=$2 work=$3
  touch "$work/xvfb-started"
  "$prog" 2>"$work/stderr" &
  pid=$!
  wid=""
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || fail "the program ended at start: $(cat "$work/stderr")"
    wid=$(xdotool search --name '^LxBitmap Test' 2>/dev/null | head -1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no window appeared within 10 s"
  trap 'kill "$pid" 2>/dev/null' EXIT
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  sleep 0.3
  wait_title "$wid" "LxBitmap Test" 20

  # Datei > Oeffnen...
  xdotool mousemove $((X + 20)) $((Y + 10)) click 1
  sleep 0.4
  xdotool key Down Return
  wait_title "$wid" "LxBitmap Test: smoke.lxb 24" 100

  # Where the client area starts: the first green row of column 60 is the image's top (client y 29).
  top=""
  for _ in $(seq 100); do
    import -window root "$work/open.png" || fail "screenshot failed"
    top=$(convert "$work/open.png" -crop "1x150+$((X + 60))+$Y" -depth 8 txt:- | grep -m1 -i '#00FF00' | sed 's/^0,\([0-9]*\):.*/\1/')
    [ -n "$top" ] && break
    sleep 0.1
  done
  [ -n "$top" ] || fail "the picture is not on the screen"
  menu=$((top - 29))
  [ "$menu" -ge 10 ] && [ "$menu" -le 50 ] || fail "the picture starts $top pixels below the window's top: not below the tool bar"
  iy=$((Y + top)) ix=$X
  expect_pixel "$work/open.png" $((ix + 60)) $((iy + 10)) 00FF00 "upper half"
  expect_pixel "$work/open.png" $((ix + 60)) $((iy + 70)) FF00FF "lower half"
  expect_pixel "$work/open.png" $((ix + 25)) $((iy + 25)) 000000 "black square"
  expect_pixel "$work/open.png" $((ix + 119)) $((iy + 79)) FF00FF "last pixel"
  expect_pixel "$work/open.png" $((ix + 200)) $((iy + 10)) EDECEB "beside the picture"

  # The pick: the tool button, then a click on the black square.
  xdotool mousemove $((ix + 12)) $((iy - 29 + 13)) click 1
  sleep 0.3
  xdotool mousemove $((ix + 25)) $((iy + 25)) click 1
  wait_pixel "$work/pick.png" $((ix + 25)) $((iy + 25)) EDECEB "picked colour shows the background"
  expect_pixel "$work/pick.png" $((ix + 60)) $((iy + 10)) 00FF00 "other colours after the pick"
  # The pick released the tool button from code, which must not have armed it again:
  # a further click picks nothing.
  xdotool mousemove $((ix + 60)) $((iy + 10)) click 1
  sleep 0.4
  import -window root "$work/again.png" || fail "screenshot failed"
  expect_pixel "$work/again.png" $((ix + 60)) $((iy + 10)) 00FF00 "a click after the pick"

  # Datei > Speichern unter...
  xdotool mousemove $((X + 20)) $((Y + 10)) click 1
  sleep 0.4
  xdotool key Down Down Down Return
  for _ in $(seq 100); do
    [ -s "$work/saved.lxb" ] && break
    sleep 0.1
  done
  [ "$(head -c 3 "$work/saved.lxb" 2>/dev/null)" = "LXB" ] || fail "the save wrote no LXB file"
  grep -q 'dialog "Vorhandene Datei öffnen" answered' "$work/stderr" || fail "the open dialog was not shown"
  grep -q 'dialog "Datei sichern als" answered' "$work/stderr" || fail "the save dialog was not shown"

  # Close the window as a window manager would: the program ends by itself.
  /usr/bin/python3 "$(dirname "$0")/xclose.py" "$wid" || fail "could not ask the window to close"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end after its window closed"
  wait "$pid"
  rc=$?
  trap - EXIT
  [ "$rc" -eq 0 ] || fail "the program ended with status $rc: $(cat "$work/stderr")"
  echo "smoke test passed"
  exit 0
fi

prog=${1:?program}
fixture=${2:?fixture}
for tool in xvfb-run xdotool import convert timeout /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh installs it)"
done
[ -x "$prog" ] || fail "no program at $prog"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub"
cp "$fixture" "$work/sub/smoke.lxb"
printf 'ok %s\nok %s\n' "$work/sub/smoke.lxb" "$work/saved.lxb" >"$work/answers"
export LXWIDGETS_DIALOG_ANSWERS="$work/answers"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"  # GTK keeps its allocations to the end
unset DISPLAY
# xvfb-run -a can lose the race for a display number to another server starting
# at the same moment: try again when the server did not come up. -noreset: by
# default the server resets whenever its last client disconnects, and a client
# connecting during the reset (the program starting while xdotool polls for its
# window) is refused.
for attempt in 1 2 3; do
  timeout -k 5 40 xvfb-run -a -s "-noreset -screen 0 1280x1024x24" bash "$0" --inner "$prog" "$work" 2>"$work/xvfb-run.err"
  rc=$?
  [ "$rc" -eq 124 ] && fail "timed out (Xvfb or the program hung)"
  [ -e "$work/xvfb-started" ] && break
  echo "Xvfb did not start (attempt $attempt): $(cat "$work/xvfb-run.err")" >&2
  sleep 1
done
[ -e "$work/xvfb-started" ] || fail "Xvfb could not be started"
cat "$work/xvfb-run.err" >&2
exit "$rc"
