# Shared by the GTK 2 program's script tests: sourced, not run.
# They run twice: the outer call checks the tools and starts an X server with
# run_under_xvfb, which calls the script again with --inner inside it.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need_tools() {
  local tool
  for tool in xvfb-run xdotool import convert timeout /usr/bin/python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh installs it)"
  done
}

# Starts the program (stderr into $work/stderr) and waits for its window (10 s,
# or the given tenths of a second): sets pid, wid and the window's X, Y, WIDTH, HEIGHT.
start_program() {  # prog work [tenths]
  touch "$2/xvfb-started"
  "$1" 2>"$2/stderr" &
  pid=$!
  wid=""
  for _ in $(seq "${3:-100}"); do
    kill -0 "$pid" 2>/dev/null || fail "the program ended at start: $(cat "$2/stderr")"
    wid=$(xdotool search --name '^LxBitmap Test' 2>/dev/null | head -1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no window appeared within $((${3:-100} / 10)) s"
  trap 'kill "$pid" 2>/dev/null' EXIT
  eval "$(xdotool getwindowgeometry --shell "$wid")"
}

# Closes the window as a window manager would (xdotool windowclose destroys the X
# window under the program, whose next drawing request then fails) and expects the
# program to end by itself with status 0.
close_program() {  # work
  /usr/bin/python3 "$(dirname "$0")/xclose.py" "$wid" || fail "could not ask the window to close"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end after its window closed"
  wait "$pid"
  local rc=$?
  trap - EXIT
  [ "$rc" -eq 0 ] || fail "the program ended with status $rc: $(cat "$1/stderr")"
}

# Runs "$0 --inner prog work" under a fresh X server of 1280x1024 and exits with its status.
# xvfb-run -a can lose the race for a display number to another server starting at
# the same moment: try again when the server did not come up. -noreset: by default
# the server resets whenever its last client disconnects, and a client connecting
# during the reset (the program starting while xdotool polls for its window) is refused.
run_under_xvfb() {  # seconds prog work
  local attempt rc
  unset DISPLAY
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"  # GTK keeps its allocations to the end
  for attempt in 1 2 3; do
    timeout -k 5 "$1" xvfb-run -a -s "-noreset -screen 0 1280x1024x24" bash "$0" --inner "$2" "$3" 2>"$3/xvfb-run.err"
    rc=$?
    [ "$rc" -eq 124 ] && { cat "$3/xvfb-run.err" >&2; fail "timed out (Xvfb or the program hung)"; }
    [ -e "$3/xvfb-started" ] && break
    echo "Xvfb did not start (attempt $attempt): $(cat "$3/xvfb-run.err")" >&2
    sleep 1
  done
  [ -e "$3/xvfb-started" ] || fail "Xvfb could not be started"
  cat "$3/xvfb-run.err" >&2
  exit "$rc"
}
