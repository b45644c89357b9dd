#!/usr/bin/env bash
# The GTK 1.2 program's own file selection dialogs under Xvfb, without the test
# hook: a name typed into "Vorhandene Datei öffnen" opens that file (its extension
# in capitals), closing the dialog from outside or with Esc cancels it, and "Datei
# sichern als" saves under the name typed there. Names beyond ASCII, typed, are
# the files' UTF-8 names; F10 opens the menu; a save onto an existing file asks
# first, and replaces it only when told to. A click on a row of the folder list
# selects it, a double click enters its folder, and a picture opens from there by
# a double click in the file list. Names beyond ASCII are shown in Latin-1, with
# '?' for the letters it lacks, alike in the folder list, the file list, the
# "Selection:" label, the folder drop-down and the window title (each compared
# with the same text typed into the entry), and open the file they stand for.
# "Datei sichern als" proposes the picture on the screen, never a file that
# failed to open or loaded no pixels. After an open of a name in a folder that
# is not there, the next dialog starts in the last folder that exists and takes
# names typed; after one in a folder the user may not read (as an ordinary user:
# run as root, the program runs as "nobody" for this step), in a folder the user
# can list.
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
  wait_viewable "$dwid" "the dialog \"$1\""
  geometry=$(xdotool getwindowgeometry --shell "$dwid")
  (
    eval "$geometry"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 10))
  )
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
  wait_viewable "$qwid" "the question \"$1\""
  geometry=$(xdotool getwindowgeometry --shell "$qwid")
  (
    eval "$geometry"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 5))
  )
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

# "Vorhandene Datei öffnen" with the name typed in place of the one proposed.
open_typed() {  # name
  menu_item 1
  wait_dialog "Vorhandene Datei"
  xdotool key ctrl+u
  xdotool type --delay 20 "$1"
  xdotool key Return
  wait_gone "$dwid"
}

newer() { [ "$1" -nt "$2" ]; }

size_of() { identify -format '%wx%h' "$1" 2>/dev/null; }
has_size() { [ "$(size_of "$1")" = "$2" ]; }

# The parts of the file selection dwid, as "x y w h" on the screen: DIRS and FILES
# where the rows of its folder and file lists are drawn, ENTRY the entry's text,
# LABEL the strip above the entry where "Selection:" is, HISTORY the inside of the
# folder drop-down (without its arrow). The rows and the entry's text are the three
# largest windows two levels below the dialog's; the drop-down is its topmost child.
selection_parts() {
  local tree lists
  tree=$(xwininfo -tree -id "$dwid") || fail "the dialog is gone"
  # "  0x1234 (has no name): ()  176x147+2+31  +17+101" as "x y w h" on the screen.
  parts_at() {  # indentation
    echo "$tree" | awk -v lead="^$1 0x" '$0 ~ lead {
      split($(NF-1), g, /[x+]/); split($NF, a, /[+]/); print a[2], a[3], g[1], g[2] }'
  }
  lists=$(parts_at "       " | awk '{ print $3 * $4, $0 }' | sort -rn | cut -d' ' -f2-)
  DIRS=$(echo "$lists" | head -2 | sort -n | head -1)
  FILES=$(echo "$lists" | head -2 | sort -n | tail -1)
  ENTRY=$(echo "$lists" | sed -n 3p)
  LABEL=$(echo "$ENTRY" | awk '{ print $1 - 2, $2 - 32, $3 + 4, 28 }')
  HISTORY=$(parts_at "    " | sort -k2,2n | head -1 | awk '{ print $1 + 4, $2 + 4, $3 - 30, $4 - 8 }')
  [ -n "$DIRS" ] && [ -n "$FILES" ] && [ -n "$ENTRY" ] && [ -n "$HISTORY" ] || fail "the parts of the dialog were not found"
}

# The text of the area "x y w h" of a screenshot, black on white and cut to its
# ink, into out.
text_of() {  # shot "x y w h" out
  local x y w h
  read -r x y w h <<<"$2"
  convert "$1" -crop "${w}x$h+$x+$y" +repage -colorspace gray -threshold 50% -trim +repage "$3" ||
    fail "cannot crop the screenshot"
}

# Row n (from 0) of the list in the area "x y w h" of a screenshot without a row
# selected, as the area "x y w h" of its text on the screen: the rows are the bands
# of lines with ink.
row_area() {  # shot "x y w h" n
  local x y w h
  read -r x y w h <<<"$2"
  convert "$1" -crop "${w}x$h+$x+$y" +repage -colorspace gray -threshold 50% -scale "1x$h!" -depth 8 txt:- |
    awk -F'[,:]' -v n="$3" -v x="$x" -v y="$y" -v w="$w" 'NR > 1 {
      ink = $0 !~ /#FFFFFF/
      if (ink && !inside) { top = $2; inside = 1 }
      if (!ink && inside) { if (band++ == n) { print x, y + top - 1, w, $2 - top + 2; exit } inside = 0 } }'
}

# The middle of the left half of row n, as "x y" on the screen.
row_at() {  # shot "x y w h" n
  row_area "$@" | awk '{ print $1 + int($3 / 4), $2 + int($4 / 2) }'
}

# The row of a list at that place, clicked once or twice.
click_row() {  # "x y" clicks
  local x y
  read -r x y <<<"$1"
  [ -n "$y" ] || fail "the row to click was not found"
  xdotool mousemove "$x" "$y" click --repeat "$2" --delay 80 1
  kill -0 "$pid" 2>/dev/null || fail "the program ended when a row was clicked: $(cat "$work/stderr")"
}

# The text typed into the entry and the area "x y w h" show the same: compared as
# screenshots once the entry has no cursor (the focus elsewhere, in a list),
# taken until they do (the dialog redraws when its event loop comes round to it).
expect_shown() {  # "x y w h" what
  for _ in $(seq 100); do
    import -window root "$work/shown.png" || fail "screenshot failed"
    text_of "$work/shown.png" "$1" "$work/shown-area.png"
    text_of "$work/shown.png" "$ENTRY" "$work/shown-typed.png"
    [ "$(size_of "$work/shown-area.png")" = "$(size_of "$work/shown-typed.png")" ] &&
      [ "$(compare -metric AE "$work/shown-area.png" "$work/shown-typed.png" null: 2>&1)" = 0 ] && return 0
    sleep 0.1
  done
  fail "$2 is not shown as the text typed"
}

# Takes screenshots into shot until the list in the area "x y w h" shows row n.
wait_rows() {  # shot "x y w h" n what
  for _ in $(seq 100); do
    import -window root "$1" || fail "screenshot failed"
    [ -n "$(row_area "$1" "$2" "$3")" ] && return 0
    sleep 0.1
  done
  fail "$4"
}

# Types text into the dialog's entry in place of what it held, then gives the
# focus to a row of the folder list (a click on a row selects it and nothing else).
type_entry() {  # text row
  local x y w h
  read -r x y w h <<<"$ENTRY"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  # The entry takes the focus when GTK handles the click; nothing on the screen
  # tells when (its cursor blinks).
  sleep 0.2
  xdotool key ctrl+u
  xdotool type --delay 20 "$1"
  click_row "$2" 1
}

if [ "${1:-}" = "--inner" ]; then
  prog=$2 work=$3
  # The letters beyond ASCII that the names typed below hold.
  bind_keysyms adiaeresis odiaeresis udiaeresis ssharp
  start_program "$prog" "$work"
  wait_title "$wid" "LxBitmap Test" 200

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

  # Esc cancels too. (The dialog shown again tells that the program has done
  # whatever the close before made it do.)
  menu_item 1
  wait_dialog "Vorhandene Datei"
  [ "$(xdotool getwindowname "$wid")" = "LxBitmap Test: typed.PNG 24" ] || fail "the cancelled dialog changed the title"
  xdotool key Escape
  wait_gone "$dwid"
  [ "$(xdotool getwindowname "$wid")" = "LxBitmap Test: typed.PNG 24" ] || fail "the dialog cancelled with Esc changed the title"

  # A file that fails to open (damaged): the message box. "Datei sichern als"
  # then proposes the picture on the screen: Return, then Return on the question,
  # writes it over its own file, never over the damaged one.
  open_typed "$work/sub/damaged.png"
  expect_message_box "the damaged PNG"
  # A file that loads no pixels (a BMP named as a Photo CD) is refused alike.
  open_typed "$work/sub/renamed.pcd"
  expect_message_box "the BMP named .pcd"
  grep -q '^No picture loaded from ' "$work/stderr" || fail "the BMP named .pcd: another box"
  [ "$(xdotool getwindowname "$wid")" = "LxBitmap Test: typed.PNG 24" ] || fail "the BMP named .pcd changed the title"
  touch -d '2001-01-01' "$work/sub/typed.PNG"
  menu_item 3
  wait_dialog "Datei sichern als"
  xdotool key Return
  wait_question "Datei sichern als"
  xdotool key Return
  wait_gone "$dwid"
  poll newer "$work/sub/typed.PNG" "$work/stamp" || fail "Save As did not write the picture shown over its file"
  cmp -s "$work/sub/damaged.png" "$work/damaged.orig" || fail "Save As wrote over the file that failed to open"
  [ "$(size_of "$work/sub/typed.PNG")" = "40x30" ] || fail "Save As wrote no PNG of the picture shown"

  # The save dialog proposes the picture's file; its name is replaced by one typed,
  # beyond ASCII: the file has that name in UTF-8.
  saved="$work/bild ö ü.png"
  menu_item 3
  wait_dialog "Datei sichern als"
  xdotool key ctrl+u
  xdotool type --delay 20 "$saved"
  xdotool key Return
  poll has_size "$saved" 40x30
  [ "$(size_of "$saved")" = "40x30" ] || fail "the save wrote no PNG of the picture under its name: $(ls "$work" | tr "\n" " ")"
  wait_gone "$dwid"

  # F10 opens the menu; a name typed beyond ASCII opens its file.
  xdotool mousemove --window "$wid" 200 200
  # The keys go to the window under the pointer, after the move; nothing on the
  # screen tells when GTK has taken the focus it gives with the pointer's entering.
  sleep 0.2
  open_menu xdotool key F10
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
  xdotool key ctrl+u
  xdotool type --delay 20 "$saved"
  xdotool key Return
  wait_question "Datei sichern als"
  xdotool key Escape
  wait_gone "$qwid"
  xdotool getwindowname "$dwid" >/dev/null 2>&1 || fail "the dialog closed when the question was cancelled"
  [ "$(size_of "$saved")" = "40x30" ] || fail "the file was replaced without asking"
  xdotool mousemove --window "$dwid" 100 10
  # (The keys go to the window under the pointer: as for F10 above.)
  sleep 0.2
  xdotool key Return
  wait_question "Datei sichern als"
  xdotool key Return
  wait_gone "$dwid"
  poll has_size "$saved" 20x10
  [ "$(size_of "$saved")" = "20x10" ] || fail "the file was not replaced"

  # Esc closes the save dialog as well.
  menu_item 3
  wait_dialog "Datei sichern als"
  xdotool key Escape
  wait_gone "$dwid"

  # The folder list: rows "./", "../" and "Ordner ü/" in sub, where the picture
  # opened last is. A click on a row selects it; the folder's name is shown as it
  # is typed.
  menu_item 1
  wait_dialog "Vorhandene Datei"
  selection_parts
  wait_rows "$work/dialog.png" "$DIRS" 2 "the folder list does not show three rows"
  here=$(row_at "$work/dialog.png" "$DIRS" 0)
  folder=$(row_at "$work/dialog.png" "$DIRS" 2)
  type_entry "Ordner ü/" "$here"
  expect_shown "$(row_area "$work/dialog.png" "$DIRS" 2)" "the folder \"Ordner ü/\""
  click_row "$(row_at "$work/dialog.png" "$DIRS" 1)" 1
  # A double click enters it: its files, its path in the label and the drop-down.
  click_row "$folder" 2
  type_entry "Selection: $work/sub/Ordner ü" "$here"
  expect_shown "$LABEL" "the label of the folder entered"
  selection_parts  # the drop-down is as wide as its text
  type_entry "$work/sub/Ordner ü" "$here"
  expect_shown "$HISTORY" "the drop-down of the folder entered"
  # Rows "bild.bmp" and "日本 €.bmp", the second as "?? ?.bmp"; a double click opens it.
  wait_rows "$work/folder.png" "$FILES" 1 "the file list does not show two files"
  type_entry "?? ?.bmp" "$here"
  row=$(row_at "$work/folder.png" "$FILES" 1)
  click_row "$(row_at "$work/folder.png" "$FILES" 0)" 1
  type_entry "?? ?.bmp" "$here"
  expect_shown "$(row_area "$work/folder.png" "$FILES" 1)" "the file \"日本 €.bmp\""
  click_row "$row" 2
  wait_latin1_title "$wid" "LxBitmap Test: ?? ?.bmp 24"
  wait_gone "$dwid"

  # The name proposed next is the one opened, shown the same way: it opens that
  # file (replaced meanwhile by one of 4 bits).
  convert -size 20x10 gradient:red-green -type Palette "BMP3:$work/sub/Ordner ü/日本 €.bmp" ||
    fail "cannot make the BMP"
  menu_item 1
  wait_dialog "Vorhandene Datei"
  xdotool key Return
  wait_latin1_title "$wid" "LxBitmap Test: ?? ?.bmp 4"
  wait_gone "$dwid"

  # A name typed into a folder that is not there: the message box. The next
  # dialog starts in the last folder that exists, that of the picture opened
  # before, where a name typed alone opens; after the same again, a full name
  # typed opens.
  open_typed "$work/gone/x.bmp"
  expect_message_box "a name in a missing folder"
  open_typed "bild.bmp"
  wait_latin1_title "$wid" "LxBitmap Test: bild.bmp 24"
  open_typed "$work/gone/x.bmp"
  expect_message_box "a name in a missing folder, again"
  open_typed "$work/sub/grün weiß ä.bmp"
  wait_latin1_title "$wid" "LxBitmap Test: grün weiß ä.bmp 24"

  close_program "$work"

  # As an ordinary user (root reads every folder): a name typed into a folder
  # that user may not read gives the box; the next dialog starts in a folder the
  # user can list and takes a full name typed, and after the same again, a name
  # typed alone opens from the folder of the picture opened before.
  if ! ordinary_user_program "$work" "$prog"; then
    echo "skipped: the dialogs as an ordinary user: $user_skip"
  else
    start_program "$work/as-user" "$work"
    wait_title "$wid" "LxBitmap Test" 200
    open_typed "$work/user/locked/x.bmp"
    expect_message_box "a name in a folder the user may not read"
    open_typed "$work/user/good.bmp"
    wait_title "$wid" "LxBitmap Test: good.bmp 24" 100
    open_typed "$work/user/locked/x.bmp"
    expect_message_box "a name in a folder the user may not read, again"
    open_typed "other.bmp"
    wait_title "$wid" "LxBitmap Test: other.bmp 24" 100
    close_program "$work"
  fi
  echo "dialog test passed"
  exit 0
fi

prog=${1:?program}
need_tools
[ -x "$prog" ] || fail "no program at $prog"
work=$(mktemp -d)
trap 'unlock_ordinary_user "$work"; rm -rf "$work"' EXIT
mkdir "$work/sub"
convert -size 40x30 gradient:red-blue "PNG24:$work/sub/typed.PNG" || fail "cannot make the PNG"
convert -size 20x10 gradient:green-blue -type TrueColor "BMP3:$work/sub/grün weiß ä.bmp" || fail "cannot make the BMP"
mkdir "$work/sub/Ordner ü"
convert -size 30x20 gradient:yellow-blue -type TrueColor "BMP3:$work/sub/Ordner ü/bild.bmp" || fail "cannot make the BMP"
cp "$work/sub/Ordner ü/bild.bmp" "$work/sub/Ordner ü/日本 €.bmp"
head -c 100 /dev/zero >"$work/sub/damaged.png"
convert -size 64x48 gradient:red-blue -type TrueColor "BMP3:$work/sub/renamed.pcd" || fail "cannot make the BMP"
cp "$work/sub/damaged.png" "$work/damaged.orig"
touch -d '2001-01-02' "$work/stamp"
prepare_ordinary_user "$work" "$prog"
unset LXWIDGETS_DIALOG_ANSWERS
run_under_xvfb 150 "$prog" "$work"
