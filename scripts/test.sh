#!/usr/bin/env bash
# Installs what is missing (and builds GTK 1.2 once, see deps.sh), then builds and
# runs the whole test suite twice:
# an optimised build, then one with AddressSanitizer and UndefinedBehaviorSanitizer;
# last, the thread tests under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build/release" -j "$jobs"
ctest --test-dir "$root/build/release" -j "$jobs" --output-on-failure --timeout 900

cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLX_SANITIZE=ON -DLX_BENCH=OFF
cmake --build "$root/build/asan" -j "$jobs"
ctest --test-dir "$root/build/asan" -j "$jobs" --output-on-failure --timeout 900 -LE nosan
# The window, widget and animation-thread tests once more under ThreadSanitizer,
# with the GTK 1.2 program where it is built: its event loop runs the calls the
# animation thread synchronises (a report ends the program with a failing status).
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLX_TSAN=ON -DLX_BENCH=OFF -DLX_GTK2=OFF
targets=(test_app test_widgets)
if cmake --build "$root/build/tsan" --target help | grep -qx 'lxbitmaptest-gtk1: phony'; then
  targets+=(lxbitmaptest-gtk1)
fi
cmake --build "$root/build/tsan" -j "$jobs" --target "${targets[@]}"
ctest --test-dir "$root/build/tsan" -j "$jobs" --output-on-failure --timeout 900 -L 'app|widgets'
echo "All tests passed (optimised, ASan+UBSan and ThreadSanitizer builds)."
