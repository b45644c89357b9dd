#!/usr/bin/env bash
# The Win32 program's own file dialogs and message box under wine, Xvfb and
# openbox, without the test hook: after each dialog the keyboard focus is back
# on the control that had it, so that Space reaches it ("Animation Stop" stops
# the animation that "Animated GIF abspielen..." started; the pick button, which
# took the focus with its click, arms the pick after "Oeffnen..." and after the
# message box); and the message box of a short error shows its title whole, the
# same pixels as the main window's title bar. After that file failed to open,
# "Datei sichern als" proposes the picture on the screen: Return, Return writes
# over that picture's file, never over the damaged one. With the folder of the
# file opened last gone, the open dialog starts in the nearest folder above.
#
#   dialog_win32.sh <lxbitmaptest-win32.exe> <wine prefix>
set -uo pipefail

. "$(dirname "$0")/win32_lib.sh"

# Waits for a window of that title besides the main window, active; sets dwid.
wait_dialog() {  # title
  dwid=""
  for _ in $(seq 150); do
    dwid=$(xdotool search --name "^$1\$" 2>/dev/null | grep -vx "$wid" | head -1)
    [ -n "$dwid" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$dwid" ] && break
    sleep 0.1
  done
  [ -n "$dwid" ] || fail "the dialog \"$1\" did not appear"
}

# Waits for a second window of that title besides dwid and the main window,
# active (the question a dialog asks); sets qwid.
wait_question() {  # title
  qwid=""
  for _ in $(seq 150); do
    qwid=$(xdotool search --name "^$1\$" 2>/dev/null | grep -vx -e "$wid" -e "$dwid" | head -1)
    [ -n "$qwid" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$qwid" ] && break
    sleep 0.1
  done
  [ -n "$qwid" ] || fail "no question \"$1\" appeared"
}

newer() { [ "$1" -nt "$2" ]; }

# The main window is active again (the window manager's focus follows the dialog's end).
wait_main_active() {
  for _ in $(seq 100); do
    # The frame drawn active and the focus back on its control come a moment
    # after the window manager marks the window active: nothing tells when.
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$wid" ] && { sleep 0.3; return 0; }
    sleep 0.1
  done
  fail "the main window did not become active again"
}

# "Oeffnen..." (1) or "Animated GIF abspielen..." (2) with the file typed into the dialog.
open_with_dialog() {  # menu item, file
  menu_item "$1"
  wait_dialog "Vorhandene Datei öffnen"
  # The dialog sets the focus on its name box as it starts, which nothing tells
  # from outside; the name's completion too comes unseen.
  sleep 0.5
  xdotool type --delay 40 "$(windows_name "$2")"
  sleep 0.3
  xdotool key Return
  wait_gone "$dwid"
}

# The title bar above a window's client area: sets BX, BY (its top-left corner),
# BW and BH from the frame the window manager put around the window.
title_bar() {  # window
  local info x y w extents
  info=$(xwininfo -id "$1") || fail "the window is gone"
  x=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
  w=$(echo "$info" | sed -n 's/.*Width: *//p')
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  set -- $extents
  [ "$#" -eq 4 ] || fail "the window has no frame"
  BX=$((x - $1)) BY=$((y - $3)) BW=$((w + $1 + $2)) BH=$3
}

# The pick button's look: the tool bar left of "Animation Stop".
button_shot() {  # out
  import -window root "$work/shot.png" || fail "screenshot failed"
  convert "$work/shot.png" -crop "28x29+$X+$Y" +repage "$1" || fail "cannot crop the screenshot"
}

# Space goes to the control with the focus: the pick button arms the pick and looks pressed.
expect_space_arms() {  # what
  local differ=0
  xdotool key space
  for _ in $(seq 50); do
    button_shot "$work/button-now.png"
    differ=$(compare -metric AE "$work/button-now.png" "$work/button-up.png" null: 2>&1 | sed 's/ .*//')
    [ "$differ" -gt 100 ] && break
    sleep 0.1
  done
  [ "$differ" -gt 100 ] || fail "$1: Space did not reach the pick button (it looks released)"
  echo "$1: Space armed the pick"
  # The pick ends with a click in the image area (nothing there to pick).
  xdotool mousemove $((X + 400)) $((Y + 300)) click 1
  for _ in $(seq 50); do
    button_shot "$work/button-now.png"
    [ "$(compare -metric AE "$work/button-now.png" "$work/button-up.png" null: 2>&1 | sed 's/ .*//')" = 0 ] && return 0
    sleep 0.1
  done
  fail "$1: the pick button does not look released after the pick"
}

# The pick button shows its icon whole; its look goes into out.
button_whole() {  # out
  button_shot "$1" && /usr/bin/python3 "$(dirname "$0")/xicon.py" "$1" 0 0 28 29 >/dev/null
}

# How many pixels of the pick button's look differ from its released look.
button_differs() {
  button_shot "$work/button-now.png" && compare -metric AE "$work/button-now.png" "$work/button-up.png" null: 2>&1 | sed 's/ .*//'
}
# (Armed, it looks pressed; released after a click, it may show the focus
# rectangle, some 35 pixels.)
button_armed() { [ "$(button_differs)" -gt 100 ]; }
button_released() { [ "$(button_differs)" -le 100 ]; }

# A screenshot with the message box dwid (its title bar at BX, BY of BW x BH),
# beside the main window's screenshot, shows the main window's title (its bar at
# x, y of w) whole in the box's title bar.
box_title_whole() {  # x y w
  import -window root "$work/box.png" || return 1
  convert "$work/main.png" "$work/box.png" +append "$work/both.png" || return 1
  /usr/bin/python3 "$(dirname "$0")/xtitle.py" "$work/both.png" "$1" "$2" "$3" $((BX + 1280)) "$BY" "$BW" "$BH" >/dev/null
}

if [ "${1:-}" = "--inner" ]; then
  work=$3
  start_window_manager "$work"
  start_win32_program "$work"
  wait_main_active

  # The main window's title bar, active, as openbox shows it.
  title_bar "$wid"
  main_bar="$BX $BY $BW"
  main_height=$BH
  import -window root "$work/main.png" || fail "screenshot failed"

  # The animation, through the dialog; "Animation Stop" has the focus (the
  # form's active control) and stops it at Space.
  open_with_dialog 2 "$work/anim.gif"
  wait_main_active
  # The frames are painted 40 pixels below the top of the client area, which
  # lies below the menu bar: the first row of a frame's colour tells where.
  top=""
  for _ in $(seq 100); do
    import -window root "$work/anim.png" || fail "screenshot failed"
    top=$(column "$work/anim.png" $((X + 10)) "$Y" 150 | grep -n -m1 -E '^(FF0000|00FF00|0000FF)$' | cut -d: -f1)
    [ -n "$top" ] && break
    sleep 0.1
  done
  [ -n "$top" ] || fail "the animation does not play"
  Y=$((Y + top - 1 - 40))  # from here on the client area's top, the tool bar's
  running=$(thread_count)
  xdotool key space
  stopped=""
  for _ in $(seq 100); do
    import -window root "$work/stopped.png" || fail "screenshot failed"
    stopped=$(pixel "$work/stopped.png" $((X + 10)) $((Y + 45)))
    [ "$stopped" = EDECEB ] && [ "$(thread_count)" -lt "$running" ] && break
    sleep 0.1
  done
  [ "$stopped" = EDECEB ] || fail "Space after the dialog did not reach \"Animation Stop\": the animation plays on"
  echo "Space after the dialog stopped the animation"

  # The pick button takes the focus with a click; the pick ends with a click in
  # the image area. After "Oeffnen..." Space arms the pick again.
  xdotool mousemove $((X + 400)) $((Y + 300))
  poll button_whole "$work/button-up.png"
  xdotool mousemove $((X + 12)) $((Y + 15)) click 1
  poll button_armed
  xdotool mousemove $((X + 400)) $((Y + 300)) click 1
  poll button_released
  open_with_dialog 1 "$work/pics/picture.bmp"
  wait_title "$wid" "LxBitmap Test: picture.bmp 24" 100
  wait_main_active
  xdotool mousemove $((X + 400)) $((Y + 300))
  poll button_whole "$work/button-up.png"
  expect_space_arms "after the open dialog"

  # A short error: the message box shows its title whole; after it, Space
  # still reaches the pick button.
  open_with_dialog 1 "$work/pics/damaged.png"
  wait_dialog "LxBitmap Test"
  title_bar "$dwid"
  [ "$BH" -eq "$main_height" ] || fail "the message box's title bar is $BH pixels high, the main window's $main_height"
  set -- $main_bar
  poll box_title_whole "$@"
  found=$(/usr/bin/python3 "$(dirname "$0")/xtitle.py" "$work/both.png" "$1" "$2" "$3" $((BX + 1280)) "$BY" "$BW" "$BH") ||
    fail "the message box of \"$(tail -n 1 "$work/stderr")\": $found"
  echo "the message box of \"$(tail -n 1 "$work/stderr")\": $found"
  xdotool key Return
  wait_gone "$dwid"
  wait_main_active
  expect_space_arms "after the message box"

  # "Datei sichern als" proposes the picture on the screen, never the file that
  # failed to open: Return, then Return on the question (Yes, its default),
  # writes the picture over its own file and leaves the damaged one.
  touch -d '2001-01-01' "$work/pics/picture.bmp"
  menu_item 3
  wait_dialog "Datei sichern als"
  sleep 0.5  # (the focus on the name box, as in open_with_dialog)
  xdotool key Return
  wait_question "Datei sichern als"
  xdotool key Return
  wait_gone "$dwid"
  poll newer "$work/pics/picture.bmp" "$work/stamp" || fail "Save As did not write the picture shown over its file"
  cmp -s "$work/pics/damaged.png" "$work/damaged.orig" || fail "Save As wrote over the file that failed to open"

  # The folder of the file opened last is gone (moved away): "Vorhandene Datei
  # öffnen" starts in the nearest folder above that exists, with no name
  # proposed (the system's dialog starts in the working folder), and a name
  # typed alone opens there.
  mv "$work/pics" "$work/moved"
  menu_item 1
  wait_dialog "Vorhandene Datei öffnen"
  sleep 0.5  # (the focus on the name box, as in open_with_dialog)
  xdotool type --delay 40 "anim.gif"
  sleep 0.3
  xdotool key Return
  wait_gone "$dwid"
  wait_title "$wid" "LxBitmap Test: anim.gif 8" 100

  close_program "$work"
  stop_wine "$work"
  kill "$wm" 2>/dev/null
  echo "Win32 dialog test passed"
  exit 0
fi

exe=${1:?program}
prefix=${2:?wine prefix}
need_tools
work=$(mktemp -d)
trap 'stop_wine "$work"; [ -n "${LX_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
convert -size 60x40 xc:red xc:lime xc:blue xc:red -set delay 20 -loop 0 "$work/anim.gif" || fail "cannot make the GIF"
mkdir "$work/pics"
convert -size 120x80 xc:yellow -type TrueColor "BMP3:$work/pics/picture.bmp" || fail "cannot make the BMP"
# Not a PNG: the shortest of the errors ("Not a PNG file"), narrower than the title.
head -c 100 /dev/zero >"$work/pics/damaged.png"
cp "$work/pics/damaged.png" "$work/damaged.orig"
touch -d '2001-01-02' "$work/stamp"
unset LXWIDGETS_DIALOG_ANSWERS
prepare_wine "$exe" "$prefix" "$work"
stop_wine "$work"
run_under_xvfb 120 "$work/program" "$work"
