#!/usr/bin/env bash
# The animation in the Win32 test program under wine, Xvfb and openbox: "Animated GIF
# abspielen..." plays a GIF of red, green, blue and red frames (0.2 s each)
# below the tool bar, "Animation Stop" stops it (its worker thread ends and the
# image control covers the frames again), and closing the window while a second
# animation plays ends the program with status 0.
#
#   anim_win32.sh <lxbitmaptest-win32.exe> <wine prefix>
set -uo pipefail

. "$(dirname "$0")/win32_lib.sh"

if [ "${1:-}" = "--inner" ]; then
  work=$3
  start_window_manager "$work"
  # wine starts its desktop process first: slower than a native program.
  start_win32_program "$work"

  # Datei > Animated GIF abspielen...
  menu_item 2

  # Watch column 10 of the window: each frame colour must show, 40 pixels below
  # the client area's top (the first frame row is the first coloured row).
  seen=""
  end=$((SECONDS + 20))
  while [ "$SECONDS" -lt "$end" ]; do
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

  # "Animation Stop" in the tool bar: the worker thread ends, and the image
  # control (empty: the form's colour) covers the frames again.
  running=$(thread_count)
  xdotool mousemove $((X + 90)) $((client + 13)) click 1
  threads=$running
  for _ in $(seq 100); do
    threads=$(thread_count)
    [ "$threads" -lt "$running" ] && break
    sleep 0.1
  done
  [ "$threads" -lt "$running" ] || fail "the animation thread still runs after Stop ($threads threads, $running while playing)"
  kill -0 "$pid" 2>/dev/null || fail "the program ended after Stop"
  shown=""
  for _ in $(seq 100); do
    import -window root "$work/stopped.png" || fail "screenshot failed"
    shown=$(column "$work/stopped.png" $((X + 10)) $((client + 45)) 1)
    [ "$shown" = EDECEB ] && break
    sleep 0.1
  done
  [ "$shown" = EDECEB ] || fail "the image control does not cover the frames after Stop (colour $shown)"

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
printf 'ok %s\nok %s\n' "$(windows_name "$work/anim.gif")" "$(windows_name "$work/anim.gif")" >"$work/answers"
export LXWIDGETS_DIALOG_ANSWERS="$work/answers"
prepare_wine "$exe" "$prefix" "$work"
stop_wine "$work"
run_under_xvfb 90 "$work/program" "$work"
