#!/usr/bin/env bash
# The GTK 2 program's own file chooser under Xvfb and openbox, without the test
# hook: the first "Vorhandene Datei öffnen" starts in the working folder, where a
# name typed opens that file; a full path typed into the location bar opens that
# one; GTK prints no criticals or warnings on the way and writes no list of
# recently used files into the home folder.
#
#   dialog_gtk2.sh <lxbitmaptest-gtk2>
set -uo pipefail

. "$(dirname "$0")/gui_lib.sh"

# Waits for the dialog of that title to have the focus; sets dwid.
wait_dialog() {  # title
  dwid=""
  for _ in $(seq 100); do
    dwid=$(xdotool search --name "^$1" 2>/dev/null | head -1)
    [ -n "$dwid" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$dwid" ] && break
    sleep 0.1
  done
  [ -n "$dwid" ] || fail "the dialog \"$1\" did not appear"
  sleep 0.5  # the chooser lists its folder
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
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm=$!
  trap 'kill "$wm" 2>/dev/null' EXIT
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start: $(cat "$work/openbox.log")"

  cd "$work/sub" || fail "no working folder"
  HOME=$work/home start_program "$prog" "$work"
  cd "$OLDPWD" || fail "cannot go back"
  trap 'kill "$pid" "$wm" 2>/dev/null' EXIT
  wait_title "$wid" "LxBitmap Test" 50

  # The first dialog: a name typed is found in the working folder.
  menu_item 1
  wait_dialog "Vorhandene Datei"
  xdotool type --delay 80 "here.bmp"
  sleep 0.3
  xdotool key Return
  wait_title "$wid" "LxBitmap Test: here.bmp 24" 100
  wait_gone "$dwid"

  # The location bar: a full path typed.
  menu_item 1
  wait_dialog "Vorhandene Datei"
  xdotool key ctrl+l
  sleep 0.3
  xdotool type --delay 80 "$work/other/there.png"
  sleep 0.3
  xdotool key Return
  wait_title "$wid" "LxBitmap Test: there.png 24" 100
  wait_gone "$dwid"

  close_program "$work"
  kill "$wm" 2>/dev/null
  grep -E 'CRITICAL|WARNING' "$work/stderr" && fail "GTK complained"
  find "$work/home" -name '*recently-used*' | grep . && fail "GTK wrote a list of recently used files"
  echo "dialog test passed"
  exit 0
fi

prog=$(realpath "${1:?program}")
need_tools
command -v openbox >/dev/null || fail "openbox is not installed (scripts/deps.sh installs it)"
command -v xprop >/dev/null || fail "xprop is not installed (scripts/deps.sh installs x11-utils)"
[ -x "$prog" ] || fail "no program at $prog"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub" "$work/other" "$work/home"
convert -size 40x30 gradient:red-blue -type TrueColor "BMP3:$work/sub/here.bmp" || fail "cannot make the BMP"
convert -size 30x20 gradient:green-blue "PNG24:$work/other/there.png" || fail "cannot make the PNG"
unset LXWIDGETS_DIALOG_ANSWERS
run_under_xvfb 60 "$prog" "$work"
