#!/usr/bin/env bash
# Installs what is missing, cross-compiles the Win32 test program with MinGW-w64
# and starts it under wine (under xvfb-run when there is no display), in a wine
# prefix of the build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build/win32" -j "$(nproc)" --target lxbitmaptest-win32
run=("$root/scripts/wine-run.sh" "$root/build/win32/wine/program" "$root/build/win32/app/lxbitmaptest-win32.exe" "$@")
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}"
fi
exec "${run[@]}"
