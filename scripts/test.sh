#!/usr/bin/env bash
# Installs what is missing (and builds GTK 1.2 once, see deps.sh), then builds and
# runs the whole test suite twice:
# an optimised build, then one with AddressSanitizer and UndefinedBehaviorSanitizer;
# last, the thread tests under ThreadSanitizer. Beside the tests, once the optimised
# build is done, every fuzz target is built with clang. Beside them, from the start, the
# Windows build (cross-compiled with MinGW-w64) runs its tests and the Win32
# program's script tests under wine (the reference decoders through the build
# machine's shell, see scripts/wine-test.sh); its output follows at the end.
# LX_WIN32_TESTS=0 leaves the Windows part out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p "$root/build"
win32_log="$root/build/win32-test.log"
win32_pid=""
if [ "${LX_WIN32_TESTS:-1}" != 0 ]; then
  # A session of its own, so that a failure of the native part can end it whole.
  setsid bash -c '
    set -euo pipefail
    start=$SECONDS
    # The layer checks already ran in the native builds.
    cmake -S "$1" -B "$1/build/win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$1/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release -DLX_LINK_CHECK=OFF
    cmake --build "$1/build/win32" -j "$2"
    # Under wine on a machine busy with the other builds a test process now and then dies
    # before it prints anything, or misses a deadline: a test fails only when it fails twice.
    ctest --test-dir "$1/build/win32" -j "$2" --output-on-failure --timeout 900 --repeat until-pass:2
    echo "Windows build and tests under wine: $((SECONDS - start)) s"
  ' win32 "$root" "$jobs" >"$win32_log" 2>&1 </dev/null &
  win32_pid=$!
  trap 'kill -- -$win32_pid 2>/dev/null || true' EXIT
fi

cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build/release" -j "$jobs"

# Every fuzz target built with clang as libFuzzer programs (built only: their seeds
# already replay in the tests), beside the tests, so that none stops compiling unseen.
fuzz_log="$root/build/fuzz-build.log"
setsid bash -c '
  set -euo pipefail
  start=$SECONDS
  CC=clang CXX=clang++ cmake -S "$1" -B "$1/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLX_FUZZ=ON -DLX_GTK2=OFF
  cmake --build "$1/build/fuzz" -j "$2" --target fuzz_all
  echo "Fuzz targets built with clang: $((SECONDS - start)) s"
' fuzz "$root" "$jobs" >"$fuzz_log" 2>&1 </dev/null &
fuzz_pid=$!
trap 'kill -- -$fuzz_pid 2>/dev/null || true; [ -z "$win32_pid" ] || kill -- -$win32_pid 2>/dev/null || true' EXIT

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

fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
echo "---- Fuzz targets ($fuzz_log)"
tail -n 3 "$fuzz_log"
[ "$fuzz_status" -eq 0 ] || { cat "$fuzz_log"; echo "The fuzz targets do not build with clang (status $fuzz_status)." >&2; exit 1; }
trap '[ -z "$win32_pid" ] || kill -- -$win32_pid 2>/dev/null || true' EXIT

if [ -n "$win32_pid" ]; then
  win32_status=0
  wait "$win32_pid" || win32_status=$?
  trap - EXIT
  echo "---- Windows build, tests under wine ($win32_log)"
  cat "$win32_log"
  [ "$win32_status" -eq 0 ] || { echo "The Windows build or its tests under wine failed (status $win32_status)." >&2; exit 1; }
fi
echo "All tests passed (optimised, ASan+UBSan and ThreadSanitizer builds${win32_pid:+; the Windows build under wine}; the fuzz targets built)."
