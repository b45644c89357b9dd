#!/usr/bin/env bash
# The GTK 2 program's own file chooser under Xvfb and openbox, without the test
# hook: the first "Vorhandene Datei öffnen" starts in the working folder, where a
# name typed opens that file; a full path typed into the location bar opens that
# one; "Datei sichern als" keeps a filter selected when it proposes a file:
# that of the file's type (an LXB file saved before), or else the first (a PSD
# opened, which cannot be saved as such); GTK prints no criticals or warnings on
# the way and writes no list of recently used files into the home folder.
# "Datei sichern als" proposes the picture on the screen, never one that failed
# to open (too large to show), so that Return, Return writes over the file of the
# picture shown. After an open of a name in a folder the user may not read (as an
# ordinary user: run as root, the program runs as "nobody" for this step), the
# next dialog starts in a folder the user can list and takes names typed. What
# the file chooser showed is read through a GTK module (gtk2probe.c).
#
#   dialog_gtk2.sh <lxbitmaptest-gtk2> <libgtk2probe.so>
set -uo pipefail

. "$(dirname "$0")/gui_lib.sh"

# Waits for the dialog of that title to have the focus; sets dwid.
wait_dialog() {  # title
  dwid=""
  for _ in $(seq 100); do
    dwid=$(xdotool search --name "^$1" 2>/dev/null | head -1)
    [ -n "$dwid" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$dwid" ] && break
    sleep 0.1
  done
  [ -n "$dwid" ] || fail "the dialog \"$1\" did not appear"
  # The chooser lists its folder in the background, and a name typed meanwhile
  # may be completed from a list half read: no window or title tells when it is
  # done.
  sleep 0.5
}

# Opens "Datei sichern als", waits for its folder to load and cancels it with
# Esc; the probe module then tells which filter the dialog showed and which file
# it proposed.
save_dialog_shows() {  # filter file what
  local before line
  before=$(grep -c '^gtk2probe: dialog "Datei sichern als"' "$work/stderr")
  menu_item 3
  wait_dialog "Datei sichern als"
  # GTK drops a filter that hides the proposed file once the folder is listed,
  # which nothing on the screen but the filter's name tells.
  sleep 1
  xdotool key Escape
  wait_gone "$dwid"
  line=$(grep '^gtk2probe: dialog "Datei sichern als"' "$work/stderr" | sed -n "$((before + 1))p")
  [ -n "$line" ] || fail "$3: the probe module wrote nothing (is it loaded?)"
  [ "$line" = "gtk2probe: dialog \"Datei sichern als\" filter \"$1\" file \"$2\"" ] ||
    fail "$3: $line (expected filter \"$1\" and file \"$2\")"
  echo "$3: filter \"$1\", file \"$2\""
}

lxb_written() { [ "$(head -c 3 "$1")" = LXB ]; }

newer() { [ "$1" -nt "$2" ]; }

# "Vorhandene Datei öffnen" with a name typed into the location bar (a full path,
# or one in the folder shown).
open_location() {  # name
  menu_item 1
  wait_dialog "Vorhandene Datei"
  xdotool key ctrl+l
  sleep 0.3  # the location bar opens inside the dialog's window
  xdotool type --delay 80 "$1"
  sleep 0.3  # (the completion, as above)
  xdotool key Return
  wait_gone "$dwid"
}

# A window besides the main window and the dialog dwid is active: the question a
# dialog asks.
question_active() {
  local active
  active=$(xdotool getactivewindow 2>/dev/null) || return 1
  [ -n "$active" ] && [ "$active" != "$dwid" ] && [ "$active" != "$wid" ]
}

if [ "${1:-}" = "--inner" ]; then
  prog=$2 work=$3
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm=$!
  trap 'kill "$wm" 2>/dev/null' EXIT
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start: $(cat "$work/openbox.log")"

  cd "$work/sub" || fail "no working folder"
  HOME=$work/home GTK_MODULES=$LX_GTK2PROBE start_program "$prog" "$work"
  cd "$OLDPWD" || fail "cannot go back"
  trap 'kill "$pid" "$wm" 2>/dev/null' EXIT
  wait_title "$wid" "LxBitmap Test" 50

  # The first dialog: a name typed is found in the working folder.
  menu_item 1
  wait_dialog "Vorhandene Datei"
  xdotool type --delay 80 "here.bmp"
  sleep 0.3  # the completion of the name typed comes in the background, unseen
  xdotool key Return
  wait_title "$wid" "LxBitmap Test: here.bmp 24" 100
  wait_gone "$dwid"

  # A picture too large to show (a sparse run-length BMP of 10000 x 149760
  # pixels): the message box. "Datei sichern als" proposes the picture on the
  # screen; Return, then Return on the question, writes it over its own file,
  # never over the refused one.
  open_location "sparse.bmp"
  expect_message_box "the sparse BMP"
  touch -d '2001-01-01' "$work/sub/here.bmp"
  menu_item 3
  wait_dialog "Datei sichern als"
  xdotool key Return
  poll question_active || fail "Save As asked nothing before replacing a file"
  xdotool key Return
  wait_gone "$dwid"
  poll newer "$work/sub/here.bmp" "$work/stamp" || fail "Save As did not write the picture shown over its file"
  cmp -s "$work/sub/sparse.bmp" "$sparse" || fail "Save As wrote over the picture too large to show"

  # The location bar: a full path typed.
  open_location "$work/other/there.png"
  wait_title "$wid" "LxBitmap Test: there.png 24" 100

  # A picture whose type the save dialog does not offer (a PSD): "Datei sichern
  # als" proposes its name with a filter still selected, the first; cancelled.
  open_location "$work/other/layers.psd"
  wait_title "$wid" "LxBitmap Test: layers.psd 24" 100
  save_dialog_shows "Unterstuetze Formate" "layers.psd" "the save dialog after opening a PSD"

  # Saved as an LXB file, the name typed; the next "Datei sichern als" proposes
  # that file with its own type's filter.
  menu_item 3
  wait_dialog "Datei sichern als"
  xdotool key ctrl+a
  xdotool type --delay 80 "saved.lxb"
  sleep 0.3  # (the completion, as above)
  xdotool key Return
  wait_gone "$dwid"
  poll lxb_written "$work/other/saved.lxb"
  [ "$(head -c 3 "$work/other/saved.lxb" 2>/dev/null)" = "LXB" ] || fail "the save wrote no LXB file"
  save_dialog_shows "LXB" "saved.lxb" "the save dialog after saving an LXB file"

  close_program "$work"
  grep -E 'CRITICAL|WARNING' "$work/stderr" && fail "GTK complained"
  find "$work/home" -name '*recently-used*' | grep . && fail "GTK wrote a list of recently used files"

  # As an ordinary user (root reads every folder): a name typed into a folder
  # that user may not read gives the box; the next dialog starts in a folder the
  # user can list (the chooser given that folder reports "Could not read the
  # contents" in a box of its own, which takes the keys typed) and takes a full
  # name typed; after the same again, a name typed alone opens from there.
  if ! ordinary_user_program "$work" "$prog"; then
    echo "skipped: the dialogs as an ordinary user: $user_skip"
  else
    cd "$work/user" || fail "no working folder"
    start_program "$work/as-user" "$work"
    cd "$OLDPWD" || fail "cannot go back"
    trap 'kill "$pid" "$wm" 2>/dev/null' EXIT
    wait_title "$wid" "LxBitmap Test" 50
    open_location "$work/user/locked/x.bmp"
    expect_message_box "a name in a folder the user may not read"
    open_location "$work/user/good.bmp"
    wait_title "$wid" "LxBitmap Test: good.bmp 24" 100
    open_location "$work/user/locked/x.bmp"
    expect_message_box "a name in a folder the user may not read, again"
    open_location "other.bmp"
    wait_title "$wid" "LxBitmap Test: other.bmp 24" 100
    close_program "$work"
  fi
  kill "$wm" 2>/dev/null
  echo "dialog test passed"
  exit 0
fi

prog=$(realpath "${1:?program}")
LX_GTK2PROBE=$(realpath "${2:?probe module}")
export LX_GTK2PROBE
need_tools
command -v openbox >/dev/null || fail "openbox is not installed (scripts/deps.sh installs it)"
command -v xprop >/dev/null || fail "xprop is not installed (scripts/deps.sh installs x11-utils)"
[ -x "$prog" ] || fail "no program at $prog"
work=$(mktemp -d)
trap '[ -n "${LX_KEEP_WORK:-}" ] || { unlock_ordinary_user "$work"; rm -rf "$work"; }' EXIT
mkdir "$work/sub" "$work/other" "$work/home"
convert -size 40x30 gradient:red-blue -type TrueColor "BMP3:$work/sub/here.bmp" || fail "cannot make the BMP"
convert -size 30x20 gradient:green-blue "PNG24:$work/other/there.png" || fail "cannot make the PNG"
convert -size 30x20 xc:orange -depth 8 "$work/other/layers.psd" || fail "cannot make the PSD"
sparse=$(realpath "$(dirname "$0")/../data/bmp/hostile/rle8_sparse.bmp")
export sparse
cp "$sparse" "$work/sub/sparse.bmp" || fail "cannot copy the sparse BMP"
touch -d '2001-01-02' "$work/stamp"
prepare_ordinary_user "$work" "$prog"
unset LXWIDGETS_DIALOG_ANSWERS
run_under_xvfb 150 "$prog" "$work"
