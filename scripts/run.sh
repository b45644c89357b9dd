#!/usr/bin/env bash
# Installs what is missing, builds the library and the GTK 2 test program and starts it
# (under xvfb-run when there is no display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLX_GTK2=ON
cmake --build "$root/build/release" -j "$(nproc)" --target lxbitmaptest-gtk2
prog="$root/build/release/app/lxbitmaptest-gtk2"
if [ ! -x "$prog" ]; then
  echo "lxbitmaptest-gtk2 was not built: GTK 2 (libgtk2.0-dev) was not found." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$prog" "$@"
fi
exec "$prog" "$@"
