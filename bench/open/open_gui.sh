#!/usr/bin/env bash
# Opening a 12-megapixel JPEG in the GTK 2 (or GTK 1.2) test program under Xvfb:
# the time from choosing "Oeffnen..." (the dialog answered through the widget
# layer's test hook) to the picture's pixels on the screen, and the growth of the
# program's resident size, set beside the decode alone as lxopen measures it.
#
#   open_gui.sh <lxbitmaptest-gtk2 or -gtk1> <lxopen> [picture.jpg]
# Without a picture, a photo-like 4000 x 3000 JPEG (quality 90, 4:2:0) is made
# with ImageMagick.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tests=$here/../../tests/app

if [ "${1:-}" = "--inner" ]; then
  prog=$2 picture=$3 work=$4
  "$prog" 2>"$work/stderr" &
  pid=$!
  wid=""
  for _ in $(seq 100); do
    wid=$(xdotool search --name '^LxBitmap Test' 2>/dev/null | head -1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "no window" >&2; kill "$pid"; exit 1; }
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  # The image area's pixel 100 pixels in, below the menu and the tool bar.
  px=$((X + 100)) py=$((Y + 200))
  "$tests/xpixel.py" until "$px" "$py" EDECEB 10 >/dev/null || { echo "the window is not drawn" >&2; kill "$pid"; exit 1; }
  before=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  xdotool mousemove $((X + 20)) $((Y + 10)) click 1
  sleep 0.5
  xdotool key Down
  sleep 0.2
  start=$(date +%s%N)
  xdotool key Return
  "$tests/xpixel.py" until "$px" "$py" EDECEB 60 not >/dev/null || { echo "the picture did not appear" >&2; kill "$pid"; exit 1; }
  end=$(date +%s%N)
  name=$(xdotool getwindowname "$wid")
  peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  echo "gui $(((end - start) / 1000000)) $(((peak - before) / 1024)) $name"
  /usr/bin/python3 "$tests/xclose.py" "$wid"
  wait "$pid"
  exit 0
fi

prog=${1:?program} lxopen=${2:?lxopen}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
picture=${3:-}
if [ -z "$picture" ]; then
  picture=$work/photo.jpg
  convert -seed 11 -size 4000x3000 plasma:fractal -attenuate 0.3 +noise Gaussian -sampling-factor 2x2 -quality 90 \
    "$picture" || exit 1
fi
"$lxopen" "$picture" 5 | tee "$work/lxopen.txt" || exit 1
decode=$(awk '/^decode alone/ {print $3}' "$work/lxopen.txt")
bitmap=$(head -1 "$work/lxopen.txt" | sed 's/.* \([0-9.]*\) MB decoded.*/\1/')
printf 'ok %s\n' "$picture" >"$work/answers"
export LXWIDGETS_DIALOG_ANSWERS="$work/answers"
best=""
for run in 1 2 3; do
  line=$(timeout 120 xvfb-run -a -s "-noreset -screen 0 1280x1024x24" bash "$0" --inner "$prog" "$picture" "$work" | grep '^gui ')
  [ -n "$line" ] || { echo "run $run failed: $(cat "$work/stderr")" >&2; exit 1; }
  echo "run $run: ${line#gui }"
  set -- $line
  if [ -z "$best" ] || [ "$2" -lt "${best%% *}" ]; then best="$2 $3"; fi
done
set -- $best
echo "$(basename "$prog"): menu choice to the painted picture $1 ms (decode alone $decode ms, ratio $(echo "scale=2; $1 / $decode" | bc));" \
  "resident size +$2 MB ($(echo "scale=2; $2 / $bitmap" | bc) x the $bitmap MB bitmap)"
