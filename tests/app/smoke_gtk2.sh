#!/usr/bin/env bash
# Smoke test of the GTK 2 test program under Xvfb: open an LXB file through the
# menu (the file dialogs are answered through the widget layer's test hook,
# LXWIDGETS_DIALOG_ANSWERS), check the title and the picture on the screen below
# the tool bar, pick a transparent colour with the mouse, save, and close.
#
#   smoke_gtk2.sh <lxbitmaptest-gtk2> <smoke.lxb>
set -uo pipefail

. "$(dirname "$0")/gui_lib.sh"

lxb_written() { [ "$(head -c 3 "$1")" = LXB ]; }

if [ "${1:-}" = "--inner" ]; then
  # Runs inside xvfb-run.
  prog=$2 work=$3
  start_program "$prog" "$work"
  wait_title "$wid" "LxBitmap Test" 200

  # Datei > Oeffnen...
  menu_item 1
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
  # (Away from the button: GTK 2 lightens the icon of a button under the pointer.)
  xdotool mousemove $((ix + 300)) $((iy - 15))
  poll pick_armed_shown "$work/armed.png" "$work/open.png" "$ix" $((iy - 29))
  xdotool mousemove $((ix + 25)) $((iy + 25)) click 1
  wait_pixel "$work/pick.png" $((ix + 25)) $((iy + 25)) EDECEB "picked colour shows the background"
  expect_pixel "$work/pick.png" $((ix + 60)) $((iy + 10)) 00FF00 "other colours after the pick"
  # The pick released the tool button from code, which must not have armed it again:
  # a further click picks nothing.
  xdotool mousemove $((ix + 60)) $((iy + 10)) click 1
  # Nothing is to change on the screen, so there is nothing to wait for: the
  # program has this long to pick wrongly.
  sleep 0.4
  import -window root "$work/again.png" || fail "screenshot failed"
  expect_pixel "$work/again.png" $((ix + 60)) $((iy + 10)) 00FF00 "a click after the pick"

  # Datei > Speichern unter...
  menu_item 3
  poll lxb_written "$work/saved.lxb"
  [ "$(head -c 3 "$work/saved.lxb" 2>/dev/null)" = "LXB" ] || fail "the save wrote no LXB file"
  grep -q 'dialog "Vorhandene Datei öffnen" answered' "$work/stderr" || fail "the open dialog was not shown"
  grep -q 'dialog "Datei sichern als" answered' "$work/stderr" || fail "the save dialog was not shown"

  close_program "$work"
  echo "smoke test passed"
  exit 0
fi

prog=${1:?program}
fixture=${2:?fixture}
need_tools
[ -x "$prog" ] || fail "no program at $prog"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub"
cp "$fixture" "$work/sub/smoke.lxb"
printf 'ok %s\nok %s\n' "$work/sub/smoke.lxb" "$work/saved.lxb" >"$work/answers"
export LXWIDGETS_DIALOG_ANSWERS="$work/answers"
run_under_xvfb 40 "$prog" "$work"
