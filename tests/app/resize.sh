#!/usr/bin/env bash
# The GTK 2 or GTK 1.2 test program under a window manager (openbox, started here
# inside Xvfb): the window shrinks below its first size and grows again, any number
# of times, with the picture cut at the window's edge and the image control growing
# with the window; then, in the program started anew without the dialog hook, the
# real open and save dialogs are shown and closed, and closing the window ends the
# program promptly (close_program's limit).
#
#   resize.sh <lxbitmaptest-gtk2 or lxbitmaptest-gtk1>
set -uo pipefail

. "$(dirname "$0")/gui_lib.sh"

# Waits until the window's client area has the size.
wait_size() {  # width height what
  local i
  for i in $(seq 100); do
    client_geometry
    [ "$WIDTH" = "$1" ] && [ "$HEIGHT" = "$2" ] && return 0
    sleep 0.1
  done
  fail "$3: the window is ${WIDTH}x$HEIGHT, expected ${1}x$2"
}

resize() {  # width height what
  xdotool windowsize "$wid" "$1" "$2"
  wait_size "$@"
}

# The picture is a 1100 x 850 gradient: red to blue downwards, brighter green rightwards.
# What a screenshot shows at the edges, as "name=ok" or "name=RRGGBB" words: the
# client area's last column and row are on the picture where the window is smaller
# than it; where the window is larger, the picture's last column and row are there
# and beyond them the form's colour.
edges() {  # shot
  local right=$((X + WIDTH - 1)) bottom=$((Y + HEIGHT - 1))
  on_picture() { [ "$(pixel "$1" "$2" "$3")" != EDECEB ] && echo "$4=ok" || echo "$4=EDECEB"; }
  background() { local c; c=$(pixel "$1" "$2" "$3"); [ "$c" = EDECEB ] && echo "$4=ok" || echo "$4=$c"; }
  if [ $((right - ix)) -lt 1100 ]; then
    on_picture "$1" "$right" $((iy + 20)) right-edge
  else
    on_picture "$1" $((ix + 1099)) $((iy + 20)) last-column
    background "$1" "$right" $((iy + 20)) right-of-picture
  fi
  if [ $((bottom - iy)) -lt 850 ]; then
    on_picture "$1" $((ix + 20)) "$bottom" bottom-edge
  else
    on_picture "$1" $((ix + 20)) $((iy + 849)) last-row
    background "$1" $((ix + 20)) "$bottom" below-picture
  fi
}

# Takes screenshots until the edges are as they should be (the program repaints
# what a resize uncovered when its event loop comes round to it).
check_picture_edges() {  # what
  local shot=$work/edges.png found
  # The window may have moved: the picture's corner keeps its place in the client area.
  ix=$X iy=$((Y + top))
  for _ in $(seq 100); do
    import -window root "$shot" || fail "screenshot failed"
    found=$(edges "$shot" | tr '\n' ' ')
    echo "$found" | grep -q '=[0-9A-F]' || return 0
    sleep 0.1
  done
  fail "$1 to ${WIDTH}x$HEIGHT: $found"
}

if [ "${1:-}" = "--inner" ]; then
  prog=$2 work=$3
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm=$!
  trap 'kill "$wm" 2>/dev/null' EXIT
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start: $(cat "$work/openbox.log")"

  start_program "$prog" "$work"
  trap 'kill "$pid" "$wm" 2>/dev/null' EXIT
  wait_title "$wid" "LxBitmap Test" 50
  wait_size 899 678 "the first size"
  menu_item 1
  wait_title "$wid" "LxBitmap Test: big.png 24" 100
  # The picture's top-left corner: red, below the menu bar and the tool bar.
  client_geometry
  iy=""
  for _ in $(seq 50); do
    import -window root "$work/open.png" || fail "screenshot failed"
    iy=$(column "$work/open.png" $((X + 2)) "$Y" 120 | grep -n -m1 '^FF0000$' | cut -d: -f1)
    [ -n "$iy" ] && break
    sleep 0.1
  done
  [ -n "$iy" ] || fail "the picture is not on the screen"
  top=$((iy - 1))

  resize 400 300 "shrunk"
  check_picture_edges "shrunk"
  resize 1150 900 "enlarged"
  check_picture_edges "enlarged"
  resize 300 160 "shrunk after enlarging"
  check_picture_edges "shrunk after enlarging"
  resize 1000 800 "enlarged again"
  check_picture_edges "enlarged again"
  close_program "$work"

  # The real dialogs, each closed as a window manager closes it; then the window.
  LXWIDGETS_DIALOG_ANSWERS="" start_program "$prog" "$work"
  trap 'kill "$pid" "$wm" 2>/dev/null' EXIT
  wait_title "$wid" "LxBitmap Test" 50
  for item in 1 3 1; do
    case $item in 1) title="Vorhandene Datei" ;; 3) title="Datei sichern als" ;; esac
    menu_item "$item"
    dwid=""
    for _ in $(seq 100); do
      dwid=$(xdotool search --name "^$title" 2>/dev/null | head -1)
      [ -n "$dwid" ] && break
      sleep 0.1
    done
    [ -n "$dwid" ] || fail "the dialog \"$title\" did not appear"
    wait_viewable "$dwid" "the dialog \"$title\""
    /usr/bin/python3 "$(dirname "$0")/xclose.py" "$dwid" || fail "could not ask the dialog to close"
    for _ in $(seq 100); do
      xdotool getwindowname "$dwid" >/dev/null 2>&1 || break
      sleep 0.1
    done
    xdotool getwindowname "$dwid" >/dev/null 2>&1 && fail "the dialog \"$title\" is still there"
  done
  [ "$(xdotool getwindowname "$wid")" = "LxBitmap Test" ] || fail "a closed dialog changed the title"
  close_program "$work"
  kill "$wm" 2>/dev/null
  echo "resize test passed"
  exit 0
fi

prog=${1:?program}
need_tools
command -v openbox >/dev/null || fail "openbox is not installed (scripts/deps.sh installs it)"
command -v xprop >/dev/null || fail "xprop is not installed (scripts/deps.sh installs x11-utils)"
[ -x "$prog" ] || fail "no program at $prog"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub"
convert -size 1100x850 gradient:red-blue -type TrueColor "PNG24:$work/sub/big.png" || fail "cannot make the PNG"
printf 'ok %s\n' "$work/sub/big.png" >"$work/answers"
export LXWIDGETS_DIALOG_ANSWERS="$work/answers"
run_under_xvfb 80 "$prog" "$work"
