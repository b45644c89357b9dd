#!/usr/bin/env bash
# The GTK 1.2 program's own file selection dialogs under Xvfb, without the test
# hook: a name typed into "Vorhandene Datei öffnen" opens that file (its extension
# in capitals), closing the dialog from outside or with Esc cancels it, and "Datei
# sichern als" saves under the name typed there. Names beyond ASCII, typed, are
# the files' UTF-8 names; F10 opens the menu; a save onto an existing file asks
# first, and replaces it only when told to.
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

# Waits for a second window of that title besides dwid (the question a dialog
# asks) and puts the pointer into it; sets qwid.
wait_question() {  # title
  local geometry
  qwid=""
  for _ in $(seq 100); do
    qwid=$(xdotool search --name "^$1" 2>/dev/null | grep -vx "$dwid" | head -1)
    [ -n "$qwid" ] && break
    sleep 0.1
  done
  [ -n "$qwid" ] || fail "no question \"$1\" appeared"
  geometry=$(xdotool getwindowgeometry --shell "$qwid")
  (
    eval "$geometry"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 5))
  )
  sleep 0.3
}

# The window's title as UTF-8 (GTK 1.2 sets it in Latin-1).
title_of() { xdotool getwindowname "$1" 2>/dev/null | iconv -f latin1 -t utf-8; }

wait_latin1_title() {  # window title
  local name
  for _ in $(seq 100); do
    name=$(title_of "$1")
    [ "$name" = "$2" ] && return 0
    sleep 0.1
  done
  fail "window title is \"$name\", expected \"$2\""
}

size_of() { identify -format '%wx%h' "$1" 2>/dev/null; }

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

  # Esc cancels too.
  menu_item 1
  wait_dialog "Vorhandene Datei"
  xdotool key Escape
  wait_gone "$dwid"
  [ "$(xdotool getwindowname "$wid")" = "LxBitmap Test: typed.PNG 24" ] || fail "the dialog cancelled with Esc changed the title"

  # The save dialog proposes the opened file; its name is replaced by one typed,
  # beyond ASCII: the file has that name in UTF-8.
  saved="$work/bild ö ü.png"
  menu_item 3
  wait_dialog "Datei sichern als"
  xdotool key ctrl+u
  xdotool type --delay 20 "$saved"
  xdotool key Return
  for _ in $(seq 100); do
    [ -s "$saved" ] && break
    sleep 0.1
  done
  sleep 0.3
  [ "$(size_of "$saved")" = "40x30" ] || fail "the save wrote no PNG of the picture under its name: $(ls "$work" | tr "\n" " ")"
  wait_gone "$dwid"

  # F10 opens the menu; a name typed beyond ASCII opens its file.
  xdotool mousemove --window "$wid" 200 200
  sleep 0.2
  xdotool key F10
  sleep 0.4
  xdotool key Down Return
  wait_dialog "Vorhandene Datei"
  xdotool key ctrl+u
  xdotool type --delay 20 "$work/sub/grün weiß ä.bmp"
  xdotool key Return
  wait_latin1_title "$wid" "LxBitmap Test: grün weiß ä.bmp 24"
  wait_gone "$dwid"

  # Saving onto the file saved before asks first: Esc keeps the file and the
  # dialog, "Replace" (the default) replaces it.
  menu_item 3
  wait_dialog "Datei sichern als"
  xdotool key Return
  wait_question "Datei sichern als"
  xdotool key Escape
  wait_gone "$qwid"
  xdotool getwindowname "$dwid" >/dev/null 2>&1 || fail "the dialog closed when the question was cancelled"
  [ "$(size_of "$saved")" = "40x30" ] || fail "the file was replaced without asking"
  xdotool mousemove --window "$dwid" 100 10
  sleep 0.2
  xdotool key Return
  wait_question "Datei sichern als"
  xdotool key Return
  wait_gone "$dwid"
  for _ in $(seq 100); do
    [ "$(size_of "$saved")" = "20x10" ] && break
    sleep 0.1
  done
  [ "$(size_of "$saved")" = "20x10" ] || fail "the file was not replaced"

  # Esc closes the save dialog as well.
  menu_item 3
  wait_dialog "Datei sichern als"
  xdotool key Escape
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
convert -size 20x10 gradient:green-blue -type TrueColor "BMP3:$work/sub/grün weiß ä.bmp" || fail "cannot make the BMP"
unset LXWIDGETS_DIALOG_ANSWERS
run_under_xvfb 60 "$prog" "$work"
