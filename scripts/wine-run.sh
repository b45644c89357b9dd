#!/usr/bin/env bash
# Runs a Windows program under wine in a prefix of its own, made on first use:
#
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#   wine-run.sh PREFIX --init          only makes the prefix
#
# The cross build's tests run through it (CMake's cross-compiling emulator), so
# nothing is written to the user's own ~/.wine. Making a prefix takes a few
# seconds; it happens once, under a lock, however many programs start at the same
# time, and shows no window: no display, and no offer to install Mono or Gecko.
set -euo pipefail

prefix=${1:?prefix folder}
shift
mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# mscoree and mshtml would offer to download Mono and Gecko; winemenubuilder
# would write menu entries and file associations into the user's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

for tool in wine wineboot wineserver flock; do
  command -v "$tool" >/dev/null || { echo "wine-run.sh: $tool is not installed (scripts/deps.sh installs wine)" >&2; exit 127; }
done

if [ ! -e "$prefix/.lx-ready" ]; then
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -e "$prefix/.lx-ready" ]; then
    rm -rf "$prefix"
    if ! (unset DISPLAY WAYLAND_DISPLAY; timeout 300 wineboot -i && timeout 120 wineserver -w) >"$prefix.log" 2>&1; then
      echo "wine-run.sh: could not make the wine prefix $prefix:" >&2
      cat "$prefix.log" >&2
      exit 1
    fi
    touch "$prefix/.lx-ready"
  fi
  flock -u 9
  exec 9>&-
fi

[ "${1:-}" = "--init" ] && exit 0
# One wine server for a run of many short programs: a server that ends while
# the next program connects to it fails that program ("cannot connect"), so it
# stays 30 s after its last program (it answers 2 when one runs already). The
# first program of a server starts wine's service processes, which live as long
# as the server and hold that program's output open (a test runner reading it
# would wait for them): a program without output starts them.
exec 9>"$prefix.lock"
flock 9
if wineserver -p30 </dev/null >/dev/null 2>&1; then
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
fi
flock -u 9
exec 9>&-
exec wine "$@"
