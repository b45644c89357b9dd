#!/usr/bin/env bash
# The GTK 1.2 program's own file selection dialogs under Xvfb, without the test
# hook: a name typed into "Vorhandene Datei öffnen" opens that file (its extension
# in capitals), closing the dialog from outside cancels it, and "Datei sichern
# als" saves under the name typed there.
#
#   dialog_gtk1.sh <lxbitmaptest-gtk1>
set -uo pipefail

. "$(dirname "$0")/gui_lib.sh"

# Waits for the dialog of that title and puts the pointer into it (without a
# window manager the keyboard goes to the window under the pointer); sets dwid.
wait_dialog() {  # title
  local geometry
  dwid=""
  for _ in $(seq 100); do
    dwid=$(xdotool search --name "^$1" 2>/dev/null | head -1)
    [ -n "$dwid" ] && break
    sleep 0.1
  done
  [ -n "$dwid" ] || fail "the dialog \"$1\" did not appear"
  geometry=$(xdotool getwindowgeometry --shell "$dwid")
  (
    eval "$geometry"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 10))
  )
  sleep 0.3
}

wait_gone() {  # window
  for _ in $(seq 100); do
    xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the dialog is still there"
}

if [ "${1:-}" = "--inner" ]; then
  prog=$2 work=$3
  start_program "$prog" "$work"
  sleep 0.3
  wait_title "$wid" "LxBitmap Test" 20

  menu_item 1
  wait_dialog "Vorhandene Datei"
  xdotool type --delay 20 "$work/sub/typed.PNG"
  xdotool key Return
  wait_title "$wid" "LxBitmap Test: typed.PNG 24" 100
  wait_gone "$dwid"

  # Closed as a window manager closes it: nothing changes.
  menu_item 1
  wait_dialog "Vorhandene Datei"
  /usr/bin/python3 "$(dirname "$0")/xclose.py" "$dwid" || fail "could not ask the dialog to close"
  wait_gone "$dwid"
  sleep 0.3
  [ "$(xdotool getwindowname "$wid")" = "LxBitmap Test: typed.PNG 24" ] || fail "the cancelled dialog changed the title"

  # The save dialog proposes the opened file; its name is replaced by one typed.
  menu_item 3
  wait_dialog "Datei sichern als"
  xdotool key ctrl+u
  xdotool type --delay 20 "$work/saved.png"
  xdotool key Return
  for _ in $(seq 100); do
    [ -s "$work/saved.png" ] && break
    sleep 0.1
  done
  sleep 0.3
  [ "$(identify -format '%wx%h' "$work/saved.png" 2>/dev/null)" = "40x30" ] || fail "the save wrote no PNG of the picture"
  wait_gone "$dwid"

  close_program "$work"
  echo "dialog test passed"
  exit 0
fi

prog=${1:?program}
need_tools
[ -x "$prog" ] || fail "no program at $prog"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub"
convert -size 40x30 gradient:red-blue "PNG24:$work/sub/typed.PNG" || fail "cannot make the PNG"
unset LXWIDGETS_DIALOG_ANSWERS
run_under_xvfb 60 "$prog" "$work"
