#!/usr/bin/env bash
# The animation in the GTK 2 or GTK 1.2 test program under Xvfb: "Animated GIF
# abspielen..." plays a GIF of red, green, blue and red frames (0.2 s each; the
# last frame of a pass shows only briefly, as the next pass starts at once) below
# the tool bar, "Animation Stop" stops it (its worker thread ends), and closing the
# window while a second animation plays ends the program.
#
#   anim.sh <lxbitmaptest-gtk2 or lxbitmaptest-gtk1>
set -uo pipefail

. "$(dirname "$0")/gui_lib.sh"

if [ "${1:-}" = "--inner" ]; then
  prog=$2 work=$3
  start_program "$prog" "$work"
  sleep 0.3

  # Datei > Animated GIF abspielen...
  xdotool mousemove $((X + 20)) $((Y + 10)) click 1
  sleep 0.4
  xdotool key Down Down Return

  # Watch column 10 of the window: each frame colour must show, 40 pixels below
  # the client area's top (the first frame row is the first coloured row).
  seen=""
  end=$((SECONDS + 15))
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
    sleep 0.12
  done
  [ "$(echo $seen | wc -w)" -eq 3 ] || fail "frames seen:$seen"
  # The tool bar (29 pixels) lies between the client top and the frames: the
  # button "Animation Stop" sits in it, 27 pixels above the frames' top.
  client=$((Y + top - 40))
  running=$(own_threads)
  xdotool mousemove $((X + 90)) $((client + 13)) click 1
  # The worker thread ends; the image control (empty: the form's colour) covers the frames again.
  for _ in $(seq 100); do
    threads=$(own_threads)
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
  xdotool mousemove $((X + 20)) $((Y + 10)) click 1
  sleep 0.4
  xdotool key Down Down Return
  playing=""
  for _ in $(seq 100); do
    import -window root "$work/again.png" || fail "screenshot failed"
    playing=$(column "$work/again.png" $((X + 10)) $((client + 45)) 1)
    case "$playing" in FF0000 | 00FF00 | 0000FF) break ;; esac
    sleep 0.1
  done
  case "$playing" in FF0000 | 00FF00 | 0000FF) ;; *) fail "the second animation does not play (colour $playing)" ;; esac

  close_program "$work"
  echo "animation test passed"
  exit 0
fi

prog=${1:?program}
need_tools
[ -x "$prog" ] || fail "no program at $prog"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/convert -size 60x40 xc:red xc:lime xc:blue xc:red -set delay 20 -loop 0 "$work/anim.gif" || fail "cannot make the GIF"
printf 'ok %s\nok %s\n' "$work/anim.gif" "$work/anim.gif" >"$work/answers"
export LXWIDGETS_DIALOG_ANSWERS="$work/answers"
run_under_xvfb 50 "$prog" "$work"
