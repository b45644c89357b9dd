#!/usr/bin/env bash
# Smoke test of the Win32 test program under wine, Xvfb and openbox: it starts with its
# title; opens a PNG, a JPEG and a BMP (the last under a name beyond ASCII)
# through its open dialog, answered through the widget layer's test hook
# (LXWIDGETS_DIALOG_ANSWERS) with Windows file names; after each, the title names
# the file and the screenshot of the image area below the tool bar equals the
# reference pixels; the hourglass shows while a large picture loads, with the
# mouse moving, and a click on the menu bar right after it opens the menu, as one
# soon after another click does; it saves a PNG under a name beyond ASCII; picks a transparent
# colour with the mouse, the pick button showing its icon whole and looking
# pressed while it is armed; and
# ends with status 0 when its window is closed.
#
#   smoke_win32.sh <lxbitmaptest-win32.exe> <wine prefix>
set -uo pipefail

. "$(dirname "$0")/win32_lib.sh"

W=120 H=80

# Differing pixels between the screenshot's picture at (x, y) and a reference.
differing() {  # shot x y reference fuzz
  convert "$1" -crop "${W}x${H}+$2+$3" +repage "$work/crop.png" || fail "cannot crop the screenshot"
  compare -metric AE -fuzz "$5" "$work/crop.png" "$4" null: 2>&1 | sed 's/ .*//'
}

# Opens the file through the menu (its answer is next in the script) and checks
# the title and the picture on the screen.
open_and_check() {  # title reference fuzz what
  menu_item 1
  wait_title "$wid" "$1" 150
  local i diff=""
  for i in $(seq 50); do
    import -window root "$work/shot.png" || fail "screenshot failed"
    diff=$(differing "$work/shot.png" "$ix" "$iy" "$2" "$3")
    [ "$diff" = 0 ] && break
    sleep 0.1
  done
  [ "$diff" = 0 ] || fail "$4: $diff pixels of the image area differ from the reference"
  [ "$(pixel "$work/shot.png" $((ix + W + 20)) $((iy + 10)))" = EDECEB ] || fail "$4: the form's colour does not show beside the picture"
}

# Takes a screenshot into shot: the pick button (the tool bar's top-left corner at
# (x, y)) shows its icon whole.
pick_icon_shown() {  # shot x y
  import -window root "$1" && /usr/bin/python3 "$(dirname "$0")/xicon.py" "$1" "$2" "$3" 28 29 >/dev/null
}

if [ "${1:-}" = "--inner" ]; then
  work=$3
  start_window_manager "$work"
  # wine starts its desktop process first: slower than a native program.
  start_win32_program "$work"

  # The first picture shows where the image area starts: its top row is the
  # first one of the PNG's upper colour (yellow) in column 60, 29 pixels (the
  # tool bar) below the top of the client area, which lies below the menu bar.
  menu_item 1
  wait_title "$wid" "LxBitmap Test: bild.png 24" 150
  top=""
  for _ in $(seq 100); do
    import -window root "$work/first.png" || fail "screenshot failed"
    top=$(column "$work/first.png" $((X + 60)) "$Y" 150 | grep -n -m1 '^FFFF00$' | cut -d: -f1)
    [ -n "$top" ] && break
    sleep 0.1
  done
  [ -n "$top" ] || fail "the picture is not on the screen"
  top=$((top - 1))
  menu=$((top - 29))
  [ "$menu" -ge 10 ] && [ "$menu" -le 50 ] || fail "the picture starts $top pixels below the window's top: not below the tool bar"
  ix=$X iy=$((Y + top))
  diff=$(differing "$work/first.png" "$ix" "$iy" "$work/ref-png.png" 0)
  [ "$diff" = 0 ] || fail "PNG: $diff pixels of the image area differ from the reference"

  # JPEG: the decoders of ImageMagick and the library may differ by a step or two.
  open_and_check "LxBitmap Test: foto.jpg 24" "$work/ref-jpg.png" 2% "JPEG"
  open_and_check "LxBitmap Test: $bmp_name 24" "$work/ref-bmp.png" 0 "BMP"

  # A large picture: while it loads (the pointer moving over the window) the
  # hourglass shows, and the arrow again after.
  xdotool mousemove --window "$wid" 20 10
  # The cursor that this learns is the one to come back: there is no known
  # picture to wait for, only the moment wine has set the window's own.
  sleep 0.3
  arrow=$("$(dirname "$0")/xcursor.py" shape) || fail "cannot read the cursor"
  "$(dirname "$0")/xcursor.py" watch 60 wiggle >"$work/cursor.txt" &
  watcher=$!
  menu_item 1
  wait_title "$wid" "LxBitmap Test: gross.png 24" 300
  for _ in $(seq 50); do
    [ "$(tail -n 1 "$work/cursor.txt" | cut -d' ' -f2)" = "$arrow" ] && break
    sleep 0.1
  done
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  cut -d' ' -f2 "$work/cursor.txt" | grep -qvx "$arrow" || fail "no busy cursor while the picture loaded: $(tr '\n' ' ' <"$work/cursor.txt")"
  [ "$(tail -n 1 "$work/cursor.txt" | cut -d' ' -f2)" = "$arrow" ] || fail "the arrow did not come back after the load: $(tr '\n' ' ' <"$work/cursor.txt")"
  echo "cursor pictures seen during the load: $(cut -d' ' -f2 "$work/cursor.txt" | sort -u | wc -l), the arrow among them"

  # A click on the menu bar soon after the one that opened a menu, closed by the
  # keyboard meanwhile, opens the menu too: the system reports it as a double
  # click (a user who opens a picture that loads quickly and goes to the menu
  # again at once). The two clicks come at a quick hand's pace.
  open_menu xdotool mousemove --window "$wid" 20 10 click 1 sleep 0.15 key Escape Escape sleep 0.1 click 1
  xdotool key Escape Escape
  poll no_popup || fail "the menu stays open after Escape"
  open_and_check "LxBitmap Test: $bmp_name 24" "$work/ref-bmp.png" 0 "BMP again"

  # Datei > Speichern unter...: the BMP's picture as a PNG file.
  menu_item 3
  saved="$work/$saved_name"
  for _ in $(seq 100); do
    [ -s "$saved" ] && break
    sleep 0.1
  done
  [ -s "$saved" ] || fail "the save wrote no file named $saved_name: $(ls "$work")"
  [ "$(compare -metric AE "$saved" "$work/ref-bmp.png" null: 2>&1 | sed 's/ .*//')" = 0 ] || fail "the saved PNG differs from the picture"

  # The pick: the tool button, then a click on the black square, which then
  # shows the form's colour through the mask; the other colours stay.
  # The button (at (1, 2) of the tool bar, left of "Animation Stop") shows its
  # icon whole; it looks pressed while the pick is armed, its icon still whole,
  # and released again after it.
  button="28x29+$ix+$((iy - 29))"
  xdotool mousemove $((ix + 200)) $((iy + 60))
  poll pick_icon_shown "$work/released.png" "$ix" $((iy - 29))
  expect_pick_icon "$work/released.png" "$ix" $((iy - 29)) "the released pick button"
  convert "$work/released.png" -crop "$button" +repage "$work/button-up.png" || fail "cannot crop the screenshot"
  xdotool mousemove $((ix + 12)) $((iy - 29 + 13)) click 1
  # A moment for the button to take the click before the pointer leaves it
  # (wine's own button tracking; nothing on the screen shows it until then).
  sleep 0.1
  xdotool mousemove $((ix + 200)) $((iy + 60))
  armed=0
  for _ in $(seq 50); do
    import -window root "$work/armed.png" || fail "screenshot failed"
    convert "$work/armed.png" -crop "$button" +repage "$work/button-down.png" || fail "cannot crop the screenshot"
    armed=$(compare -metric AE "$work/button-down.png" "$work/button-up.png" null: 2>&1 | sed 's/ .*//')
    [ "$armed" -gt 100 ] && break
    sleep 0.1
  done
  # (A focus rectangle alone changes some 35 pixels.)
  [ "$armed" -gt 100 ] || fail "the armed pick button looks like the released one ($armed pixels differ)"
  echo "the armed pick button differs from the released one in $armed pixels"
  expect_pick_icon "$work/armed.png" "$ix" $((iy - 29)) "the armed pick button"
  xdotool mousemove $((ix + 20)) $((iy + 20)) click 1
  wait_pixel "$work/pick.png" $((ix + 20)) $((iy + 20)) EDECEB "picked colour shows the background"
  [ "$(pixel "$work/pick.png" $((ix + 60)) $((iy + 10)))" = 0000FF ] || fail "other colours after the pick"
  released=""
  for _ in $(seq 50); do
    import -window root "$work/after.png" || fail "screenshot failed"
    convert "$work/after.png" -crop "$button" +repage "$work/button-after.png" || fail "cannot crop the screenshot"
    released=$(compare -metric AE "$work/button-after.png" "$work/button-up.png" null: 2>&1 | sed 's/ .*//')
    [ "$released" = 0 ] && break
    sleep 0.1
  done
  [ "$released" = 0 ] || fail "the pick button does not look released after the pick ($released pixels differ)"

  grep -q 'dialog "Vorhandene Datei öffnen" answered' "$work/stderr" || fail "the open dialog was not shown"
  grep -q 'dialog "Datei sichern als" answered' "$work/stderr" || fail "the save dialog was not shown"
  close_program "$work"
  stop_wine "$work"
  kill "$wm" 2>/dev/null
  echo "Win32 smoke test passed"
  exit 0
fi

exe=${1:?program}
prefix=${2:?wine prefix}
need_tools
work=$(mktemp -d)
trap 'stop_wine "$work"; [ -n "${LX_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir "$work/sub"
bmp_name="bild-äöü.bmp"
saved_name="gespeichert-é.png"
export bmp_name saved_name

# 120 x 80 pictures: an upper and a lower colour and a 16 x 16 black square at
# (16, 16), all on the JPEG's 8 x 8 blocks.
picture() {  # out upper lower
  convert -size ${W}x${H} "xc:$2" -fill "$3" -draw "rectangle 0,40 119,79" -fill black -draw "rectangle 16,16 31,31" \
    -type TrueColor "$1" || fail "cannot make $1"
}
picture "$work/ref-jpg-src.png" red cyan
convert "$work/ref-jpg-src.png" -quality 95 -sampling-factor 1x1 "$work/sub/foto.jpg" || fail "cannot make the JPEG"
convert "$work/sub/foto.jpg" -depth 8 "$work/ref-jpg.png" || fail "cannot decode the JPEG"
picture "$work/ref-png.png" yellow magenta
convert "$work/ref-png.png" "PNG24:$work/sub/bild.png" || fail "cannot make the PNG"
# Large enough that its load takes a while: 3000 x 2000 pixels.
convert -size 3000x2000 gradient:red-blue -type TrueColor "PNG24:$work/sub/gross.png" || fail "cannot make the large PNG"
picture "$work/ref-bmp.png" blue lime
convert "$work/ref-bmp.png" -type TrueColor "BMP3:$work/sub/$bmp_name" || fail "cannot make the BMP"
{
  printf 'ok %s\n' "$(windows_name "$work/sub/bild.png")"
  printf 'ok %s\n' "$(windows_name "$work/sub/foto.jpg")"
  printf 'ok %s\n' "$(windows_name "$work/sub/$bmp_name")"
  printf 'ok %s\n' "$(windows_name "$work/sub/gross.png")"
  printf 'ok %s\n' "$(windows_name "$work/sub/$bmp_name")"
  printf 'ok %s\n' "$(windows_name "$work/$saved_name")"
} >"$work/answers"
export LXWIDGETS_DIALOG_ANSWERS="$work/answers"
prepare_wine "$exe" "$prefix" "$work"
stop_wine "$work"
run_under_xvfb 120 "$work/program" "$work"
