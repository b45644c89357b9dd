# Shared by the script tests of the GTK 2 and GTK 1.2 programs: sourced, not run.
# They run twice: the outer call checks the tools and starts an X server with
# run_under_xvfb, which calls the script again with --inner inside it.

fail() {
  echo "FAIL: $*" >&2
  # A sanitizer that stopped the program says why.
  if [ -n "${work:-}" ] && grep -q 'Sanitizer' "$work/stderr" 2>/dev/null; then
    cat "$work/stderr" >&2
  fi
  exit 1
}

need_tools() {
  local tool
  for tool in xvfb-run xdotool import convert timeout /usr/bin/python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh installs it)"
  done
}

# Gives each keysym a key of its own in the X server's map before the program
# starts, so that xdotool types such letters with a key the map already has. For
# a letter missing from the map xdotool binds a spare key while it types and takes
# it back at once: a program that reads the key press after that (one busy on a
# loaded machine) finds no letter on the key, and the letter is lost.
bind_keysyms() {  # keysym...
  local free keysym
  command -v xmodmap >/dev/null || fail "xmodmap is not installed (scripts/deps.sh installs it)"
  free=($(xmodmap -pke | awk '$1 == "keycode" && NF <= 3 { print $2 }'))
  [ "${#free[@]}" -ge "$#" ] || fail "no spare keys in the X server's map for: $*"
  for keysym in "$@"; do
    xmodmap -e "keycode ${free[0]} = $keysym" || fail "cannot bind $keysym to a key"
    free=("${free[@]:1}")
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
  # Clicks and keys need it on the screen, not only made.
  wait_viewable "$wid" "the program's window"
  first_popups=""
  first_popups=$(shown_popups)
  eval "$(xdotool getwindowgeometry --shell "$wid")"
}

# Closes the window as a window manager would (xdotool windowclose destroys the X
# window under the program, whose next drawing request then fails) and expects the
# program to end by itself with status 0, within LX_CLOSE_LIMIT_MS milliseconds
# of the request (500 unless set; the sanitizer builds set more).
close_program() {  # work
  local start ms rc limit=${LX_CLOSE_LIMIT_MS:-500}
  start=$(date +%s%N)
  /usr/bin/python3 "$(dirname "$0")/xclose.py" "$wid" || fail "could not ask the window to close"
  for _ in $(seq 1000); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end after its window closed"
  ms=$((($(date +%s%N) - start) / 1000000))
  wait "$pid"
  rc=$?
  trap - EXIT
  [ "$rc" -eq 0 ] || fail "the program ended with status $rc: $(cat "$1/stderr")"
  echo "the program ended $ms ms after its window was asked to close"
  [ "$ms" -le "$limit" ] || fail "closing took $ms ms (at most $limit ms)"
}

# Runs the check (a command that reads what the program shows or writes) every
# 0.1 s until it holds, for at most 20 s (or LX_WAIT_TENTHS tenths of a second):
# the program repaints, writes and answers when its event loop comes round to
# it, later on a loaded machine. Status 1 when the check never held; the caller
# then fails with the check's own message.
poll() {  # command...
  local i
  for i in $(seq "${LX_WAIT_TENTHS:-200}"); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# Waits until the window is mapped and viewable (found by its name, a window may
# not be shown yet).
wait_viewable() {  # window what
  poll viewable "$1" || fail "$2 is not shown"
}

# The override-redirect windows shown at the top level of the screen besides
# those shown when the program started (a window manager's own): the menus that
# popped up (a window manager frames the other windows there).
shown_popups() {
  local w
  for w in $(xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' && echo "$w"
  done | grep -vxF -e "${first_popups:-none}"
}
no_popup() { [ -z "$(shown_popups)" ]; }
a_popup() { [ -n "$(shown_popups)" ]; }

# Runs a command (a click or a key) that opens a menu and waits for the menu to
# be shown, after the one chosen before has gone (a toolkit may show the same
# window again).
open_menu() {  # command...
  poll no_popup || fail "a menu stays open: $(shown_popups | tr '\n' ' ')"
  "$@"
  poll a_popup || fail "the menu did not open"
}

# Runs "$0 --inner prog work" under a fresh X server of 1280x1024 and exits with its status.
# xvfb-run -a can lose the race for a display number to another server starting at
# the same moment: try again when the server did not come up. -noreset: by default
# the server resets whenever its last client disconnects, and a client connecting
# during the reset (the program starting while xdotool polls for its window) is refused.
run_under_xvfb() {  # seconds prog work
  local attempt rc limit
  # The seconds are those of a machine at rest; one whose cores are all busy runs
  # a script several times slower (its screenshots take seconds each): a run
  # counts as hung only past four times that.
  limit=$(($1 * 4))
  unset DISPLAY
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"  # GTK keeps its allocations to the end
  for attempt in 1 2 3; do
    timeout -k 5 "$limit" xvfb-run -a -s "-noreset -screen 0 1280x1024x24" bash "$0" --inner "$2" "$3" 2>"$3/xvfb-run.err"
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

# The window's client area on the screen: sets X, Y, WIDTH, HEIGHT. (Under a
# window manager, which puts the window into a frame of its own, xdotool's
# geometry can be off by the frame's title bar; xwininfo's is not.)
client_geometry() {
  local info
  info=$(xwininfo -id "$wid") || fail "the window is gone"
  X=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
  Y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
  WIDTH=$(echo "$info" | sed -n 's/.*Width: *//p')
  HEIGHT=$(echo "$info" | sed -n 's/.*Height: *//p')
}

# One pixel of a screenshot as RRGGBB.
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-Fa-f]\{6\}' | tail -1 | tr -d '#' | tr a-f A-F; }

expect_pixel() {  # shot x y RRGGBB what
  local got
  got=$(pixel "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$5: pixel ($2, $3) is $got, expected $4"
}

# Takes screenshots into shot until pixel (x, y) has the colour (the program
# repaints when its event loop comes round to it, later on a loaded machine).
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

wait_gone() {  # window: waits until the window (a dialog) is closed
  for _ in $(seq 100); do
    xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the dialog is still there"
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

# The colours in column x of a screenshot, from row y0 over n rows, as RRGGBB lines.
column() { convert "$1" -crop "1x$4+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-Fa-f]\{6\}' | tr -d '#' | tr a-f A-F; }

# The colours in an area of a screenshot, one RRGGBB line each, sorted.
area_colours() {  # shot x y w h
  convert "$1" -crop "$4x$5+$2+$3" +repage -unique-colors -depth 8 txt:- | grep -o '#[0-9A-Fa-f]\{6\}' | tr -d '#' |
    tr a-f A-F | sort -u
}

# The program's own threads: those that carry its name (the library's threads
# do; GLib and Pango name theirs, which come and go as they please).
own_threads() { grep -lxF "$(cat "/proc/$pid/comm")" /proc/"$pid"/task/*/comm 2>/dev/null | wc -l; }

# The largest difference of one colour channel (0 to 255) between the area of a
# screenshot at (x, y) and a reference picture of the same size.
area_difference() {  # shot x y reference
  local size pae
  size=$(identify -format '%wx%h' "$4") || fail "cannot read $4"
  convert "$1" -crop "$size+$2+$3" +repage "$work/area.png" || fail "cannot crop the screenshot"
  pae=$(compare -metric PAE "$work/area.png" "$4" null: 2>&1 | sed 's/ .*//')
  echo $(((${pae%.*} + 128) / 257))
}

# Takes screenshots until the area at (x, y) shows the reference within maxdiff
# per channel.
wait_area() {  # shot x y reference maxdiff what
  local i d
  for i in $(seq 50); do
    import -window root "$1" || fail "screenshot failed"
    d=$(area_difference "$1" "$2" "$3" "$4")
    [ "$d" -le "$5" ] && return 0
    sleep 0.1
  done
  fail "$6: the screen differs from the reference by up to $d per channel (allowed $5)"
}

# The pick button's icon is on the screen whole, every row and column of it, in
# the tool bar left of "Animation Stop" (client x 0 to 27 of the 29 rows of the
# tool bar, whose top-left corner is at (x, y)).
expect_pick_icon() {  # shot x y what
  local found
  found=$(/usr/bin/python3 "$(dirname "$0")/xicon.py" "$1" "$2" "$3" 28 29) ||
    fail "$4: the pick button's icon is not drawn whole: $found"
  echo "$4: the pick button's icon is whole at $found of the tool bar"
}

# How many pixels of the pick button (the tool bar's first 28 x 29, its top-left
# corner at (x, y)) differ between two screenshots.
button_change() {  # shot other x y
  convert "$1" -crop "28x29+$3+$4" +repage "$work/button-a.png" || return 1
  convert "$2" -crop "28x29+$3+$4" +repage "$work/button-b.png" || return 1
  compare -metric AE "$work/button-a.png" "$work/button-b.png" null: 2>&1 | sed 's/ .*//'
}

# Takes a screenshot into shot: the pick button looks armed (unlike in the
# screenshot released, where it was released) and shows its icon whole.
pick_armed_shown() {  # shot released x y
  local changed
  import -window root "$1" || return 1
  changed=$(button_change "$1" "$2" "$3" "$4")
  [ "${changed:-0}" -gt 100 ] && /usr/bin/python3 "$(dirname "$0")/xicon.py" "$1" "$3" "$4" 28 29 >/dev/null
}

# Waits for the message box ("Error") with the error that the program also writes
# to its standard error, then closes it as a window manager would.
expect_message_box() {  # what
  local box=""
  # As long as any wait: a load under a sanitizer, on a busy machine, takes seconds.
  for _ in $(seq "${LX_WAIT_TENTHS:-200}"); do
    box=$(xdotool search --name '^Error$' 2>/dev/null | head -1)
    [ -n "$box" ] && break
    sleep 0.1
  done
  [ -n "$box" ] || fail "$1: no message box"
  wait_viewable "$box" "$1: the message box"
  /usr/bin/python3 "$(dirname "$0")/xclose.py" "$box" || fail "could not ask the message box to close"
  for _ in $(seq 100); do
    xdotool getwindowname "$box" >/dev/null 2>&1 || break
    sleep 0.1
  done
  xdotool getwindowname "$box" >/dev/null 2>&1 && fail "$1: the message box is still there"
  tail -n 1 "$work/stderr" | grep -q '^lxwidgets: dialog' && fail "$1: the program wrote no error"
  echo "$1: the message box said: $(tail -n 1 "$work/stderr")"
}

# Opens the menu "Datei" and chooses its n-th item.
menu_item() {  # n
  local keys=() i
  for i in $(seq "$1"); do keys+=(Down); done
  open_menu xdotool mousemove --window "$wid" 20 10 click 1
  xdotool key "${keys[@]}" Return
}

# The files of the steps run as an ordinary user (root reads every folder): in
# $work/user, the pictures good.bmp and other.bmp (20 x 10, 24 bits) and a folder
# "locked" that user may not read, holding a picture. Run as root, the program
# then runs as "nobody" (setpriv), where that user can reach it and the files:
# sets and exports user ("" to run as this user) and user_skip (why the steps
# cannot run; "" when they can). Called before run_under_xvfb.
prepare_ordinary_user() {  # work prog
  mkdir -p "$1/user/locked"
  convert -size 20x10 gradient:green-blue -type TrueColor "BMP3:$1/user/good.bmp" || fail "cannot make the BMP"
  cp "$1/user/good.bmp" "$1/user/other.bmp"
  cp "$1/user/good.bmp" "$1/user/locked/x.bmp"
  chmod 000 "$1/user/locked"
  export user="" user_skip=""
  [ "$(id -u)" -eq 0 ] || return 0
  if ! command -v setpriv >/dev/null; then
    user_skip="setpriv is not installed"
  elif ! id nobody >/dev/null 2>&1; then
    user_skip="there is no user nobody"
  else
    user=nobody
    chmod 711 "$1"
    chmod 755 "$1/user"
    setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
      sh -c 'test -r "$1" && test -x "$1" && test -r "$2"' - "$2" "$1/user/good.bmp" 2>/dev/null ||
      user_skip="the user $user cannot run $2 or read $1/user (a folder above them is private)"
  fi
}

# The folder "locked" of prepare_ordinary_user opened again, so that the work
# folder can be removed.
unlock_ordinary_user() { chmod 755 "$1/user/locked" 2>/dev/null; }

# Inside the X server: writes $work/as-user, which runs the program as the
# ordinary user with HOME=$work/user (and more variables, as NAME=value), with a
# copy of the X server's cookie that user can read. Status 1, and user_skip set,
# when the steps cannot run; their caller then prints why.
ordinary_user_program() {  # work prog [NAME=value...]
  local work=$1 prog=$2
  shift 2
  [ -z "$user_skip" ] || return 1
  if [ -n "$user" ]; then
    xauth -f "${XAUTHORITY:-$HOME/.Xauthority}" extract "$work/user/xauth" "$DISPLAY" 2>/dev/null &&
      [ -s "$work/user/xauth" ] && chown "$user" "$work/user/xauth" || {
      user_skip="the X server's cookie could not be handed to the user $user"
      return 1
    }
    printf '#!/bin/sh\nexec setpriv --reuid=%s --regid=%s --clear-groups env HOME="%s" XAUTHORITY="%s"' \
      "$user" "$(id -g "$user")" "$work/user" "$work/user/xauth" >"$work/as-user"
  else
    printf '#!/bin/sh\nexec env HOME="%s"' "$work/user" >"$work/as-user"
  fi
  local arg
  for arg in "$@" "$prog"; do printf ' "%s"' "$arg" >>"$work/as-user"; done
  echo >>"$work/as-user"
  chmod 755 "$work/as-user"
}
