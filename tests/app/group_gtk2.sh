#!/usr/bin/env bash
# The GTK 2 program in a memory control group of 512 MB, made for the test below the
# test's own group (as root; version 1, or version 2 where the group hands the memory
# controller down): a 15000 x 15000 RGB PNG of some 700 KB (a 675 MB bitmap) ends in
# the message box without the group killing the program, and a 3000 x 3000 one still
# shows. Ends with status 77 (skipped) where no group can be made.
#
#   group_gtk2.sh <lxbitmaptest-gtk2>
set -uo pipefail

. "$(dirname "$0")/gui_lib.sh"

# An RGB PNG of black pixels, its rows deflated one at a time.
make_png() {  # width height file
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys, zlib
w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
z = zlib.compressobj(9)
row = bytes(1 + 3 * w)
idat = b"".join(z.compress(row) for _ in range(h)) + z.flush()
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", idat) + chunk(b"IEND", b""))
PY
}

# How often the group's limit killed a process of it.
oom_kills() { awk '$1 == "oom_kill" {print $2}' "$group/$events" 2>/dev/null; }

if [ "${1:-}" = "--inner" ]; then
  prog=$2 work=$3
  export LXWIDGETS_DIALOG_ANSWERS=$work/answers
  printf 'ok %s\nok %s\n' "$work/huge.png" "$work/ordinary.png" >"$work/answers"
  # The program joins the group before it starts.
  printf '#!/bin/sh\necho $$ > "%s/cgroup.procs" || exit 3\nexec "%s"\n' "$group" "$prog" >"$work/ingroup.sh"
  chmod +x "$work/ingroup.sh"
  start_program "$work/ingroup.sh" "$work"
  wait_title "$wid" "LxBitmap Test" 200
  menu_item 1
  expect_message_box "the 15000 x 15000 PNG"
  kill -0 "$pid" 2>/dev/null || fail "the program ended after the 15000 x 15000 PNG"
  grep -q 'Picture too large to show: 15000 x 15000 pixels' "$work/stderr" || fail "another message: $(tail -n 1 "$work/stderr")"
  [ "$(oom_kills)" = 0 ] || fail "the group killed a process ($(oom_kills) times)"
  menu_item 1
  wait_title "$wid" "LxBitmap Test: ordinary.png 24" 200
  close_program "$work"
  echo "the group's peak usage: $(cat "$group/$peak" 2>/dev/null) bytes"
  exit 0
fi

prog=${1:?program}
need_tools
[ "$(id -u)" -eq 0 ] || { echo "not root: no control group can be made"; exit 77; }
v1=$(awk -F: '(","$2",") ~ /,memory,/ {print $3}' /proc/self/cgroup)
v2=$(awk -F: '$1 == "0" && $2 == "" {print $3}' /proc/self/cgroup)
v2root=/sys/fs/cgroup
[ -e "$v2root/cgroup.controllers" ] || v2root=/sys/fs/cgroup/unified
if [ -n "$v1" ] && [ -e "/sys/fs/cgroup/memory$v1/memory.limit_in_bytes" ]; then
  parent=/sys/fs/cgroup/memory${v1%/} limit=memory.limit_in_bytes events=memory.oom_control peak=memory.max_usage_in_bytes
elif [ -n "$v2" ] && grep -qw memory "$v2root${v2%/}/cgroup.subtree_control" 2>/dev/null; then
  parent=$v2root${v2%/} limit=memory.max events=memory.events peak=memory.peak
else
  echo "no memory controller to make a group with"
  exit 77
fi
export group=$parent/lxbitmap-gtk2-$$ events peak
mkdir "$group" || { echo "cannot make a group in $parent"; exit 77; }
work=$(mktemp -d)
cleanup() {
  # The group goes once its processes have.
  for _ in $(seq 50); do rmdir "$group" 2>/dev/null && break; sleep 0.1; done
  rm -rf "$work"
}
trap cleanup EXIT
echo $((512 << 20)) >"$group/$limit" || fail "cannot set the group's limit"
make_png 15000 15000 "$work/huge.png"
make_png 3000 3000 "$work/ordinary.png"
(run_under_xvfb 120 "$prog" "$work")
