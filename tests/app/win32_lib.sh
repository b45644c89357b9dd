# Shared by the Win32 program's script tests under wine and Xvfb: sourced, not
# run. They use the GTK programs' helpers (gui_lib.sh) with a launcher that
# starts the program under wine in a prefix of its own (the unit tests use
# another one), so that the program's wine server and desktop process belong to
# this test's X server alone.

. "$(dirname "$0")/gui_lib.sh"

wine_run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run.sh"

# A Windows name (drive Z: is the root folder in a wine prefix) for a file of this system.
windows_name() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

# Writes the launcher "$work/program" (the program under wine) and makes the
# prefix, outside the time limit of the X server's run.
prepare_wine() {  # exe prefix work
  [ -e "$1" ] || fail "no program at $1"
  for tool in wine wineserver flock openbox xprop; do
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
  [ -s "$1/prefix" ] || return 0
  WINEPREFIX=$(cat "$1/prefix") wineserver -k 2>/dev/null || true
}

# The program's threads (wine's and its own), while it runs.
thread_count() { ls "/proc/$pid/task" 2>/dev/null | wc -l; }

# Starts openbox as the window manager and waits for it. wine's X11 driver waits
# for a window manager to withdraw a window it hides, up to 2 s: without one the
# program's close, which hides its window, took 2 s under a bare Xvfb (measured:
# ShowWindow(SW_HIDE) 2004 ms, the rest of the close 20 ms; under openbox the hide
# takes 1-2 ms and the whole close some 50 ms from the request to the process's end).
# Windows, like every desktop, has its window management: the test has one too.
start_window_manager() {  # work
  openbox --sm-disable >"$1/openbox.log" 2>&1 &
  wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  fail "openbox did not start: $(cat "$1/openbox.log")"
}

# start_program for the Win32 program under the window manager: the window's
# position from its client area (xdotool's geometry includes the frame).
start_win32_program() {  # work
  start_program "$1/program" "$1" 400
  trap 'kill "$pid" "$wm" 2>/dev/null' EXIT
  wait_title "$wid" "LxBitmap Test" 100
  client_geometry
}
