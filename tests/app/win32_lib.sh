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
  [ -s "$1/prefix" ] || return 0
  WINEPREFIX=$(cat "$1/prefix") wineserver -k 2>/dev/null || true
}

# The program's threads (wine's and its own), while it runs.
thread_count() { ls "/proc/$pid/task" 2>/dev/null | wc -l; }
