#!/usr/bin/env bash
# Smoke test of a GTK test program (GTK 1.2 or GTK 2) under Xvfb with files made by
# ImageMagick: it opens a BMP, a PNG and a JPEG through the menu (the dialogs are
# answered through the widget layer's test hook, LXWIDGETS_DIALOG_ANSWERS), shows
# each in the title and in the image area with the pixels ImageMagick decodes (the
# JPEG within a small difference of the two decoders' rounding), picks a transparent
# colour with the mouse (the pick button showing its icon whole, released and
# armed), saves the shown JPEG as a BMP with the shown pixels, shows
# the errors of a damaged JPEG, of the sparse run-length BMPs of the hostile folder
# (too large to show, the program's peak memory bounded) and of a save into a file in
# the message box while the JPEG stays the picture (on the screen, for the pick and
# for a save), and
# ends with status 0 when its window is closed.
#
#   smoke.sh <lxbitmaptest-gtk1 or lxbitmaptest-gtk2>
set -uo pipefail

. "$(dirname "$0")/gui_lib.sh"

# The file saved is a BMP with the pixels of the area at (x, y) of the screenshot.
saved_shows() {  # file shot x y
  [ "$(head -c 2 "$1")" = BM ] && [ "$(area_difference "$2" "$3" "$4" "$1")" -eq 0 ]
}

if [ "${1:-}" = "--inner" ]; then
  prog=$2 work=$3
  read -r -a hostile <<<"$hostile_list"
  start_program "$prog" "$work"
  wait_title "$wid" "LxBitmap Test" 200

  # The BMP, with a black square at (20, 20)-(39, 39) on a plasma.
  menu_item 1
  wait_title "$wid" "LxBitmap Test: pick.bmp 24" 100
  # Where the image area starts: the BMP's left edge in the screenshot's first
  # columns, below the menu bar and the 29-pixel tool bar.
  convert "$work/sub/pick.bmp" -crop 6x80+0+0 +repage "$work/edge.png"
  at=""
  for _ in $(seq 50); do
    import -window root "$work/bmp.png" || fail "screenshot failed"
    convert "$work/bmp.png" -crop "6x200+$X+$Y" +repage "$work/strip.png"
    at=$(compare -metric AE -subimage-search "$work/strip.png" "$work/edge.png" null: 2>&1 | grep -o '@ 0,[0-9]*$' | sed 's/.*,//')
    [ -n "$at" ] && [ "$(area_difference "$work/bmp.png" "$X" $((Y + at)) "$work/sub/pick.bmp")" -eq 0 ] && break
    at=""
    sleep 0.1
  done
  [ -n "$at" ] || fail "the BMP is not on the screen with its own pixels"
  menu=$((at - 29))
  [ "$menu" -ge 10 ] && [ "$menu" -le 50 ] || fail "the picture starts $at pixels below the window's top: not below the tool bar"
  ix=$X iy=$((Y + at))
  expect_pixel "$work/bmp.png" $((ix + 200)) $((iy + 10)) EDECEB "beside the picture"

  # The pick button shows its icon whole, released and armed.
  expect_pick_icon "$work/bmp.png" "$ix" $((iy - 29)) "the released pick button"

  # The pick: the tool button, then a click on the black square.
  xdotool mousemove $((ix + 12)) $((iy - 29 + 13)) click 1
  # (Away from the button: GTK 2 lightens the icon of a button under the pointer.)
  xdotool mousemove $((ix + 300)) $((iy - 15))
  poll pick_armed_shown "$work/armed.png" "$work/bmp.png" "$ix" $((iy - 29))
  expect_pick_icon "$work/armed.png" "$ix" $((iy - 29)) "the armed pick button"
  xdotool mousemove $((ix + 25)) $((iy + 25)) click 1
  wait_pixel "$work/pick.png" $((ix + 30)) $((iy + 30)) EDECEB "the picked colour shows the background"
  expect_pixel "$work/pick.png" $((ix + 60)) $((iy + 50)) "$(pixel "$work/sub/pick.bmp" 60 50)" "other colours after the pick"

  # The PNG (an indexed one: shown in its palette's colours).
  menu_item 1
  wait_title "$wid" "LxBitmap Test: pal.png 8" 100
  wait_area "$work/png.png" "$ix" "$iy" "$work/sub/pal.png" 0 "the PNG"

  # The JPEG.
  menu_item 1
  wait_title "$wid" "LxBitmap Test: photo.jpg 24" 100
  wait_area "$work/jpg.png" "$ix" "$iy" "$work/sub/photo.jpg" 3 "the JPEG"

  # Datei > Speichern unter...: the picture as shown, in a BMP.
  menu_item 3
  poll saved_shows "$work/saved.bmp" "$work/jpg.png" "$ix" "$iy"
  [ "$(head -c 2 "$work/saved.bmp" 2>/dev/null)" = "BM" ] || fail "the save wrote no BMP file"
  [ "$(area_difference "$work/jpg.png" "$ix" "$iy" "$work/saved.bmp")" -eq 0 ] || fail "the saved BMP differs from the picture shown"
  [ "$(grep -c 'dialog "Vorhandene Datei öffnen" answered "ok' "$work/stderr")" -eq 3 ] || fail "the open dialog was not shown three times"
  grep -q 'dialog "Datei sichern als" answered "ok' "$work/stderr" || fail "the save dialog was not shown"

  # A damaged JPEG: its error in the message box; the JPEG stays the picture on
  # the screen, in the title, for the pick and for a save.
  menu_item 1
  expect_message_box "the damaged JPEG"
  [ "$(xdotool getwindowname "$wid")" = "LxBitmap Test: photo.jpg 24" ] || fail "the failed open changed the title"
  wait_area "$work/kept.png" "$ix" "$iy" "$work/sub/photo.jpg" 3 "the JPEG after the failed open"
  xdotool mousemove $((ix + 12)) $((iy - 29 + 13)) click 1
  xdotool mousemove $((ix + 300)) $((iy - 15))
  poll pick_armed_shown "$work/armed.png" "$work/kept.png" "$ix" $((iy - 29))
  xdotool mousemove $((ix + 5)) $((iy + 5)) click 1
  wait_pixel "$work/kept.png" $((ix + 5)) $((iy + 5)) EDECEB "the pick on the JPEG"
  expect_pixel "$work/kept.png" $((ix + 100)) $((iy + 80)) "$(pixel "$work/jpg.png" $((ix + 100)) $((iy + 80)))" \
    "the JPEG's other colours after the pick"
  # The sparse run-length BMPs of the hostile folder load in a few MB but claim
  # tens of thousands of pixels a side: each ends in the box, too large to show,
  # within the memory bound, and the JPEG stays.
  for f in "${hostile[@]}"; do
    menu_item 1
    expect_message_box "$f"
    tail -n 1 "$work/stderr" | grep -q 'Picture too large to show: ' || fail "$f: not refused as too large to show"
    [ "$(xdotool getwindowname "$wid")" = "LxBitmap Test: photo.jpg 24" ] || fail "$f changed the title"
  done
  peak=$(awk '/^VmHWM:/ { print int($2 / 1024) }' "/proc/$pid/status")
  limit=${LX_PEAK_LIMIT_MB:-256}
  [ "$limit" = 0 ] || [ "$peak" -le "$limit" ] ||
    fail "the program's peak memory is $peak MB after the hostile files (at most $limit MB)"
  echo "peak memory after the hostile files: $peak MB"
  wait_pixel "$work/kept2.png" $((ix + 100)) $((iy + 80)) "$(pixel "$work/jpg.png" $((ix + 100)) $((iy + 80)))" \
    "the JPEG after the hostile files"
  # A save into a folder that cannot be written (a path through a file): the
  # message box, no file; then a save that works writes the JPEG.
  menu_item 3
  expect_message_box "the save into a file"
  [ -d "$work/file" ] && fail "the failed save made a folder"
  menu_item 3
  poll saved_shows "$work/saved2.bmp" "$work/jpg.png" "$ix" "$iy"
  [ "$(area_difference "$work/jpg.png" "$ix" "$iy" "$work/saved2.bmp")" -eq 0 ] || fail "the save after the failed open did not write the JPEG"

  close_program "$work"
  echo "smoke test passed"
  exit 0
fi

prog=${1:?program}
need_tools
[ -x "$prog" ] || fail "no program at $prog"
work=$(mktemp -d)
trap '[ -n "${LX_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir "$work/sub"
convert -seed 7 -size 120x80 plasma:fractal -fill black -draw "rectangle 20,20 39,39" -type TrueColor \
  "BMP3:$work/sub/pick.bmp" || fail "cannot make the BMP"
convert -seed 3 -size 100x70 plasma:fractal -colors 200 "PNG8:$work/sub/pal.png" || fail "cannot make the PNG"
# Full-resolution chroma: the comparison does not depend on how each decoder upsamples.
convert -seed 5 -size 128x96 plasma:fractal -sampling-factor 1x1 -quality 85 "$work/sub/photo.jpg" || fail "cannot make the JPEG"
head -c 1500 "$work/sub/photo.jpg" >"$work/sub/damaged.jpg"
touch "$work/file"
hostile_dir=$(cd "$(dirname "$0")/../data/bmp/hostile" && pwd)
hostile=(rle8_end_only.bmp rle4_sparse.bmp rle8_sparse.bmp rle8_runs_every_row.bmp)
export hostile_list="${hostile[*]}"
printf 'ok %s\n' "$work/sub/pick.bmp" "$work/sub/pal.png" "$work/sub/photo.jpg" "$work/saved.bmp" "$work/sub/damaged.jpg" \
  "${hostile[@]/#/$hostile_dir/}" "$work/file/x.bmp" "$work/saved2.bmp" >"$work/answers"
export LXWIDGETS_DIALOG_ANSWERS="$work/answers"
run_under_xvfb 100 "$prog" "$work"
