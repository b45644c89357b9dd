#!/usr/bin/env bash
# Runs a cross-compiled test program under wine (through wine-run.sh) and lends it
# the build machine's shell for the reference decoders it compares with
# (ImageMagick, Pillow, netpbm, ...), which exist on the build machine only:
#
#   wine-test.sh BUILD PREFIX PROGRAM.exe [ARGUMENTS...]
#
# The program's Run() (tests/common/testutil.cpp) writes each command to a folder
# of its own below BUILD/host, named by LX_HOST_COMMANDS; this script runs them
# there one by one with /bin/sh, as popen would, and leaves the output and the
# exit status beside them. The program's temporary folder (LX_TEST_TMPDIR) is in
# BUILD/tmp, so that the files it makes are found by the same name on both sides.
set -euo pipefail

build=${1:?build folder}
prefix=${2:?wine prefix}
shift 2
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$build/host" "$build/tmp"
dir=$(mktemp -d "$build/host/run.XXXXXX")
mkfifo "$dir/.wake"

# Answers requests 1, 2, ... in turn until the program's run ends. Waiting costs
# no process: read on a FIFO nobody writes to returns at its time-out.
serve() {
  local next=1 status
  exec 3<>"$dir/.wake"
  while [ ! -e "$dir/.end" ]; do
    if [ -e "$dir/$next.cmd" ]; then
      status=0
      /bin/sh -c "$(<"$dir/$next.cmd")" </dev/null >"$dir/$next.out" 2>/dev/null || status=$?
      printf '%d\n' "$status" >"$dir/$next.rc"
      next=$((next + 1))
    else
      read -r -t 0.005 -u 3 _ || true
    fi
  done
}
serve </dev/null >/dev/null 2>&1 &
server=$!
cleanup() {
  touch "$dir/.end"
  wait "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

export LX_HOST_COMMANDS=$dir LX_TEST_TMPDIR=$build/tmp
status=0
"$here/wine-run.sh" "$prefix" "$@" || status=$?
exit "$status"
