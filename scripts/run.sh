#!/usr/bin/env bash
# Installs what is missing, builds the library and the GTK 2 test program and starts it
# (under xvfb-run when there is no display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build/release" -j "$(nproc)"
prog="$root/build/release/app/lxbitmaptest-gtk2"
if [ ! -x "$prog" ]; then
  echo "Library built; the test program is not part of this build yet."
  exit 0
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$prog" "$@"
fi
exec "$prog" "$@"
