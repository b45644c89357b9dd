#!/usr/bin/env bash
# The animation in the Win32 test program under wine, Xvfb and openbox: "Animated GIF
# abspielen..." plays a GIF of red, green, blue and red frames (0.2 s each)
# below the tool bar, "Animation Stop" stops it (its worker thread ends and the
# image control covers the frames again); after a larger animation the next one
# starts on an empty image area; a damaged GIF ends with a message and the image
# control back; and closing the window while an animation plays ends the
# program with status 0.
#
#   anim_win32.sh <lxbitmaptest-win32.exe> <wine prefix>
set -uo pipefail

. "$(dirname "$0")/win32_lib.sh"

# "Animation Stop" in the tool bar; the worker thread ends (fewer than $running
# threads), and the image control (empty: the form's colour) covers the frames.
stop_and_expect_stopped() {  # what
  xdotool mousemove $((X + 90)) $((client + 13)) click 1
  expect_stopped "$1"
}

expect_stopped() {  # what
  local threads=$running shown=""
  for _ in $(seq 100); do
    threads=$(thread_count)
    [ "$threads" -lt "$running" ] && break
    sleep 0.1
  done
  [ "$threads" -lt "$running" ] || fail "$1: the animation thread still runs ($threads threads, $running while playing)"
  kill -0 "$pid" 2>/dev/null || fail "the program ended after $1"
  for _ in $(seq 100); do
    import -window root "$work/stopped.png" || fail "screenshot failed"
    shown=$(column "$work/stopped.png" $((X + 10)) $((client + 45)) 1)
    [ "$shown" = EDECEB ] && break
    sleep 0.1
  done
  [ "$shown" = EDECEB ] || fail "$1: the image control does not cover the frames (colour $shown)"
}

if [ "${1:-}" = "--inner" ]; then
  work=$3
  start_window_manager "$work"
  # wine starts its desktop process first: slower than a native program.
  start_win32_program "$work"

  # Datei > Animated GIF abspielen...
  menu_item 2

  # Watch column 10 of the window: each frame colour must show, 40 pixels below
  # the client area's top (the first frame row is the first coloured row). Counted
  # in screenshots, not seconds: a screenshot takes seconds on a busy machine, and
  # the green and blue frames show a quarter of the time each.
  seen=""
  for _ in $(seq 200); do
    import -window root "$work/shot.png" || fail "screenshot failed"
    col=$(column "$work/shot.png" $((X + 10)) "$Y" 150)
    for c in FF0000 00FF00 0000FF; do
      if echo "$col" | grep -q "^$c\$" && ! echo "$seen" | grep -q "$c"; then
        seen="$seen $c"
        row=$(echo "$col" | grep -n -m1 "^$c\$" | cut -d: -f1)
        top=$((row - 1))
      fi
    done
    [ "$(echo $seen | wc -w)" -eq 3 ] && break
    sleep 0.1
  done
  [ "$(echo $seen | wc -w)" -eq 3 ] || fail "frames seen:$seen"
  # The client area starts below the menu bar; the frames 40 pixels below its top.
  client=$((Y + top - 40))
  [ $((client - Y)) -ge 10 ] && [ $((client - Y)) -le 50 ] || fail "the frames start $top pixels below the window's top, not 40 below the client area"

  running=$(thread_count)
  stop_and_expect_stopped "Stop"

  # A larger animation (160 x 100, orange and cyan), stopped; the next one, smaller,
  # starts on an empty image area: only its frames (and the yellow of their area)
  # and the form's colour around them show.
  menu_item 2
  wait_pixel "$work/large.png" $((X + 150)) $((client + 130)) 00FFFF "the larger animation"
  running=$(thread_count)
  stop_and_expect_stopped "Stop of the larger animation"
  menu_item 2
  shown=""
  for _ in $(seq 100); do
    import -window root "$work/area.png" || fail "screenshot failed"
    shown=$(pixel "$work/area.png" $((X + 10)) $((client + 45)))
    case "$shown" in FF0000 | 00FF00 | 0000FF) break ;; esac
    sleep 0.1
  done
  case "$shown" in FF0000 | 00FF00 | 0000FF) ;; *) fail "the animation after the larger one does not play (colour $shown)" ;; esac
  around=$( (area_colours "$work/area.png" $((X + 60)) $((client + 29)) $((WIDTH - 60)) $((Y + HEIGHT - client - 29))
    area_colours "$work/area.png" "$X" $((client + 80)) 60 $((Y + HEIGHT - client - 80))
    area_colours "$work/area.png" "$X" $((client + 29)) 60 11) | sort -u | tr '\n' ' ')
  [ "$around" = "EDECEB " ] || fail "the image area around the frames shows $around(the form's colour EDECEB only expected)"
  inside=$(area_colours "$work/area.png" "$X" $((client + 40)) 60 40 | grep -vxE 'FF0000|00FF00|0000FF|FFFF00' | tr '\n' ' ')
  [ -z "$inside" ] || fail "the frames' area shows $inside"
  running=$(thread_count)
  stop_and_expect_stopped "Stop after the larger animation"

  # A damaged GIF (cut in its second frame): the message box, as an open shows
  # it, then the image control back and the worker thread ended.
  running=$(thread_count)
  menu_item 2
  box=""
  for _ in $(seq 150); do
    box=$(xdotool search --name '^LxBitmap Test$' 2>/dev/null | grep -vx "$wid" | head -1)
    [ -n "$box" ] && break
    sleep 0.1
  done
  [ -n "$box" ] || fail "the damaged animation: no message box"
  wait_viewable "$box" "the damaged animation: the message box"
  /usr/bin/python3 "$(dirname "$0")/xclose.py" "$box" || fail "could not ask the message box to close"
  for _ in $(seq 100); do
    xdotool getwindowname "$box" >/dev/null 2>&1 || break
    sleep 0.1
  done
  xdotool getwindowname "$box" >/dev/null 2>&1 && fail "the damaged animation: the message box is still there"
  echo "the damaged animation: the message box said: $(tail -n 1 "$work/stderr")"
  running=$((running + 1))  # the worker of the damaged animation, if it still ran
  expect_stopped "the damaged animation"

  # Play again and close the window while the frames run: the program stops the
  # worker before the window goes and ends cleanly.
  menu_item 2
  playing=""
  for _ in $(seq 100); do
    import -window root "$work/again.png" || fail "screenshot failed"
    playing=$(column "$work/again.png" $((X + 10)) $((client + 45)) 1)
    case "$playing" in FF0000 | 00FF00 | 0000FF) break ;; esac
    sleep 0.1
  done
  case "$playing" in FF0000 | 00FF00 | 0000FF) ;; *) fail "the second animation does not play (colour $playing)" ;; esac

  close_program "$work"
  stop_wine "$work"
  kill "$wm" 2>/dev/null
  echo "Win32 animation test passed"
  exit 0
fi

exe=${1:?program}
prefix=${2:?wine prefix}
need_tools
work=$(mktemp -d)
trap 'stop_wine "$work"; [ -n "${LX_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
convert -size 60x40 xc:red xc:lime xc:blue xc:red -set delay 20 -loop 0 "$work/anim.gif" || fail "cannot make the GIF"
convert -size 160x100 xc:orange xc:cyan -set delay 20 -loop 0 "$work/large.gif" || fail "cannot make the GIF"
head -c $(($(stat -c %s "$work/anim.gif") * 3 / 8)) "$work/anim.gif" >"$work/damaged.gif"
for f in anim large anim damaged anim; do printf 'ok %s\n' "$(windows_name "$work/$f.gif")"; done >"$work/answers"
export LXWIDGETS_DIALOG_ANSWERS="$work/answers"
prepare_wine "$exe" "$prefix" "$work"
stop_wine "$work"
run_under_xvfb 90 "$work/program" "$work"
