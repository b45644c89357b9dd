#!/usr/bin/env bash
# The animation in the GTK 2 or GTK 1.2 test program under Xvfb: "Animated GIF
# abspielen..." plays a GIF of red, green, blue and red frames below the tool bar,
# "Animation Stop" stops it (its worker thread ends); a GIF with delays of 0.5, 1,
# 0.2 and 1.5 s shows each frame for its own delay, the last one too; an
# animation starts on an empty image area (nothing of a larger one before it
# stays); a GIF without delays plays without keeping a core busy; Tab and the
# space bar stop it as well; a damaged GIF ends with a message and the image
# control back; and closing the window while it plays ends the program.
#
#   anim.sh <lxbitmaptest-gtk2 or lxbitmaptest-gtk1>
set -uo pipefail

. "$(dirname "$0")/gui_lib.sh"

# After a stop (how, for the messages): the worker thread ends (fewer than
# $running threads), and the image control (empty: the form's colour) covers the
# frames again.
expect_stopped() {  # how
  local threads shown=""
  for _ in $(seq 100); do
    threads=$(own_threads)
    [ "$threads" -lt "$running" ] && break
    sleep 0.1
  done
  [ "$threads" -lt "$running" ] || fail "the animation thread still runs after $1 ($threads threads, $running while playing)"
  kill -0 "$pid" 2>/dev/null || fail "the program ended after $1"
  for _ in $(seq 100); do
    import -window root "$work/stopped.png" || fail "screenshot failed"
    shown=$(column "$work/stopped.png" $((X + 10)) $((client + 45)) 1)
    [ "$shown" = EDECEB ] && break
    sleep 0.1
  done
  [ "$shown" = EDECEB ] || fail "the image control does not cover the frames after $1 (colour $shown)"
}

# While the 60 x 40 animation plays: the whole image area shows only its frames,
# in their place (40 pixels below the client area's top), and the form's colour
# around them; nothing of what an animation before it drew.
expect_clean_area() {  # what
  local shown="" i around inside
  for i in $(seq 100); do
    import -window root "$work/area.png" || fail "screenshot failed"
    shown=$(pixel "$work/area.png" $((X + 10)) $((client + 45)))
    case "$shown" in FF0000 | 00FF00 | 0000FF | FF00FF) break ;; esac
    sleep 0.1
  done
  case "$shown" in FF0000 | 00FF00 | 0000FF | FF00FF) ;; *) fail "$1: no frame appeared (colour $shown)" ;; esac
  # Right of the frames, and below them, to the bottom of the window.
  around=$( (area_colours "$work/area.png" $((X + 60)) $((client + 29)) $((WIDTH - 60)) $((Y + HEIGHT - client - 29))
    area_colours "$work/area.png" "$X" $((client + 80)) 60 $((Y + HEIGHT - client - 80))
    area_colours "$work/area.png" "$X" $((client + 29)) 60 11) | sort -u | tr '\n' ' ')
  [ "$around" = "EDECEB " ] || fail "$1: the image area around the frames shows $around(the form's colour EDECEB only expected)"
  inside=$(area_colours "$work/area.png" "$X" $((client + 40)) 60 40 | grep -vxE 'FF0000|00FF00|0000FF|FF00FF|FFFF00' | tr '\n' ' ')
  [ -z "$inside" ] || fail "$1: the frames' area shows $inside"
}

if [ "${1:-}" = "--inner" ]; then
  prog=$2 work=$3
  start_program "$prog" "$work"

  # Datei > Animated GIF abspielen...
  menu_item 2

  # Column 10 of the window: the first frame row is the first coloured row, 40
  # pixels below the client area's top. Then each frame colour must show there
  # (polled at once, not by screenshots, which a loaded machine makes too slowly
  # to catch frames of 0.2 s).
  top=""
  for _ in $(seq 150); do
    import -window root "$work/shot.png" || fail "screenshot failed"
    top=$(column "$work/shot.png" $((X + 10)) "$Y" 150 | grep -n -m1 -E '^(FF0000|00FF00|0000FF)$' | cut -d: -f1)
    [ -n "$top" ] && break
    sleep 0.1
  done
  [ -n "$top" ] || fail "no frame appeared"
  top=$((top - 1))
  "$(dirname "$0")/xpixel.py" watch $((X + 10)) $((Y + top + 5)) 10 8 >"$work/frames.txt" || fail "cannot watch the screen"
  for c in FF0000 00FF00 0000FF; do
    grep -q " $c\$" "$work/frames.txt" || fail "frame $c was not seen: $(tr '\n' ' ' <"$work/frames.txt")"
  done
  # The tool bar (29 pixels) lies between the client top and the frames: the
  # button "Animation Stop" sits in it, 27 pixels above the frames' top.
  client=$((Y + top - 40))
  running=$(own_threads)
  xdotool mousemove $((X + 90)) $((client + 13)) click 1
  expect_stopped "Stop"

  # A larger animation (160 x 100, orange and cyan), stopped; the next one, smaller,
  # starts on an empty image area.
  menu_item 2
  wait_pixel "$work/large.png" $((X + 150)) $((client + 130)) 00FFFF "the larger animation"
  xdotool mousemove $((X + 90)) $((client + 13)) click 1
  expect_stopped "Stop of the larger animation"

  # Each frame stays for its own delay: red 0.5 s, lime 1 s, blue 0.2 s, magenta
  # 1.5 s (the last one too, before the next pass), timed by polling one pixel.
  menu_item 2
  "$(dirname "$0")/xpixel.py" watch $((X + 10)) $((client + 45)) 15 13 >"$work/timing.txt" || fail "cannot watch the screen"
  expect_clean_area "after a larger animation"
  xdotool mousemove $((X + 90)) $((client + 13)) click 1
  # Nothing of the larger animation (orange, cyan) showed, not even before the first
  # frame. (A slow start may show the toolkit's own background for a moment.)
  stale=$(awk '$2 ~ /^(FFA500|00FFFF)$/' "$work/timing.txt" | tr '\n' ' ')
  [ -z "$stale" ] || fail "the last animation's pixels showed: $stale"
  # From the pass after the first magenta frame (whole passes only): each colour
  # with the time it stayed, up to the last change seen.
  awk '{ t[NR] = $1; c[NR] = $2 } END { for (i = 1; i <= NR && c[i] != "FF00FF"; i++) {}
       for (i++; i < NR; i++) print c[i], t[i + 1] - t[i] }' "$work/timing.txt" >"$work/shown.txt"
  for frame in FF0000:500 00FF00:1000 0000FF:200 FF00FF:1500; do
    colour=${frame%:*} delay=${frame#*:}
    times=$(awk -v c="$colour" '$1 == c { print $2 }' "$work/shown.txt")
    [ -n "$times" ] || fail "frame $colour was not seen in full: $(tr '\n' ' ' <"$work/timing.txt")"
    # Painting takes its turn in the event loop, so one frame may be late (and the
    # next one then short) on a loaded machine: each frame must have stayed for its
    # delay at least once, within a margin that no other frame's delay fits into.
    ok=""
    for t in $times; do
      [ "$t" -ge $((delay - 80)) ] && [ "$t" -le $((delay + 350)) ] && ok=1
    done
    [ -n "$ok" ] || fail "frame $colour stayed $(echo $times) ms, its delay is $delay ms (all: $(tr '\n' ' ' <"$work/shown.txt"))"
  done
  echo "frames shown for (ms): $(tr '\n' ' ' <"$work/shown.txt")"

  # Frames without a delay follow each other, without keeping a core busy.
  menu_item 2
  playing=""
  for _ in $(seq 100); do
    playing=$("$(dirname "$0")/xpixel.py" watch $((X + 10)) $((client + 45)) 0.5 | wc -l)
    [ "$playing" -ge 5 ] && break
    sleep 0.1
  done
  [ "$playing" -ge 5 ] || fail "the animation without delays does not play"
  # No faster than a frame every 10 ms: at most about 100 changes in a second.
  changes=$(($("$(dirname "$0")/xpixel.py" watch $((X + 10)) $((client + 45)) 1 | wc -l) - 1))
  echo "frames without delay: $changes changes in a second"
  [ "$changes" -le 110 ] || fail "frames without delay follow each other $changes times a second"
  ticks=$(getconf CLK_TCK)
  cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
  c0=$(cpu) t0=$(date +%s%N)
  sleep 2  # the span over which the program's processor time is measured
  c1=$(cpu) t1=$(date +%s%N)
  busy=$(((c1 - c0) * 1000 * 100 / ticks / ((t1 - t0) / 1000000)))
  echo "playing frames without delay: $busy % of a core"
  [ "$busy" -le 40 ] || fail "playing frames without delay keeps a core $busy % busy"

  # The keyboard: the Tab key stops at "Animation Stop" alone (the pick button
  # never takes the focus), so Tab and the space bar stop the animation. (GTK 1.2
  # leaves the focus nowhere after the last stop; its next Tab starts again at
  # the first.) The keys go to the window under the pointer.
  running=$(own_threads)
  xdotool mousemove $((X + 300)) $((client + 200))
  # The server delivers the keys after the move, to the window then under the
  # pointer; nothing on the screen tells when GTK has taken the focus it gives
  # with the pointer's entering.
  sleep 0.2
  case "$prog" in
    *gtk1*) xdotool key Tab Tab space ;;
    *) xdotool key Tab space ;;
  esac
  expect_stopped "Tab and space"

  # A damaged GIF (its second frame cut off): the message, as an open shows it,
  # and the image control back; the worker thread has ended.
  menu_item 2
  expect_message_box "the damaged animation"
  expect_stopped "the damaged animation"

  menu_item 2
  for _ in $(seq 100); do
    [ "$(own_threads)" -ge "$running" ] && break
    sleep 0.1
  done

  # The window closes while the frames run: the program stops the worker before
  # the window goes and ends cleanly.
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
/usr/bin/convert -size 60x40 -delay 50 xc:red -delay 100 xc:lime -delay 20 xc:blue -delay 150 xc:magenta -loop 0 \
  "$work/timing.gif" || fail "cannot make the GIF"
/usr/bin/convert -size 60x40 xc:red xc:lime -set delay 0 -loop 0 "$work/fast.gif" || fail "cannot make the GIF"
/usr/bin/convert -size 160x100 xc:orange xc:cyan -set delay 20 -loop 0 "$work/large.gif" || fail "cannot make the GIF"
# The animation of red, green, blue and red cut in its second frame.
head -c $(($(stat -c %s "$work/anim.gif") * 3 / 8)) "$work/anim.gif" >"$work/damaged.gif"
printf 'ok %s\n' "$work/anim.gif" "$work/large.gif" "$work/timing.gif" "$work/fast.gif" "$work/damaged.gif" \
  "$work/fast.gif" >"$work/answers"
export LXWIDGETS_DIALOG_ANSWERS="$work/answers"
run_under_xvfb 90 "$prog" "$work"
