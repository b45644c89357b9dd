# Shared by the Win32 program's script tests under wine and Xvfb: sourced, not
# run. They use the GTK 2 tests' helpers (gtk2_lib.sh) with a launcher that
# starts the program under wine in a prefix of its own (the unit tests use
# another one), so that the program's wine server and desktop process belong to
# this test's X server alone.

. "$(dirname "$0")/gtk2_lib.sh"

wine_run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run.sh"

# One pixel of a screenshot as RRGGBB.
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-Fa-f]\{6\}' | tail -1 | tr -d '#' | tr a-f A-F; }

# The colours in column x of a screenshot, from row y0 over n rows, as RRGGBB lines.
column() { convert "$1" -crop "1x$4+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-Fa-f]\{6\}' | tr -d '#' | tr a-f A-F; }

# A Windows name (drive Z: is the root folder in a wine prefix) for a file of this system.
windows_name() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

# Writes the launcher "$work/program" (the program under wine) and makes the
# prefix, outside the time limit of the X server's run.
prepare_wine() {  # exe prefix work
  [ -e "$1" ] || fail "no program at $1"
  for tool in wine wineserver flock; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh installs it)"
  done
  local exe prefix
  exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
  mkdir -p "$(dirname "$2")"
  prefix="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
  "$wine_run" "$prefix" --init || fail "the wine prefix could not be made"
  printf '#!/bin/sh\nexec "%s" "%s" "%s"\n' "$wine_run" "$prefix" "$exe" >"$3/program"
  chmod +x "$3/program"
  printf '%s\n' "$prefix" >"$3/prefix"
}

# Ends every wine process of the test's prefix (its wine server and desktop
# process outlive the program by a few seconds, holding the X server).
stop_wine() {  # work
  WINEPREFIX=$(cat "$1/prefix") wineserver -k 2>/dev/null || true
}

# The program's threads (wine's and its own), while it runs.
thread_count() { ls "/proc/$pid/task" 2>/dev/null | wc -l; }

# Takes screenshots into shot until pixel (x, y) has the colour (the program
# repaints when its message loop comes round to it, later on a loaded machine).
wait_pixel() {  # shot x y RRGGBB what
  local i got
  for i in $(seq 100); do
    import -window root "$1" || fail "screenshot failed"
    got=$(pixel "$1" "$2" "$3")
    [ "$got" = "$4" ] && return 0
    sleep 0.1
  done
  fail "$5: pixel ($2, $3) is $got, expected $4"
}

wait_title() {  # window title timeout-tenths
  local i name
  for i in $(seq "$3"); do
    name=$(xdotool getwindowname "$1" 2>/dev/null)
    [ "$name" = "$2" ] && return 0
    sleep 0.1
  done
  fail "window title is \"$name\", expected \"$2\""
}

# Opens the menu "Datei" and chooses its n-th item with the keyboard.
choose_menu_item() {  # n
  local keys="" i
  for i in $(seq "$1"); do keys="$keys Down"; done
  xdotool mousemove $((X + 20)) $((Y + 10)) click 1
  sleep 0.5
  # shellcheck disable=SC2086
  xdotool key $keys Return
}
