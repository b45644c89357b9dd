#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for a number of seconds on
# a copy of its seed corpus:  fuzz/run.sh <name> [seconds]   (e.g. fuzz/run.sh bmp 60)
set -euo pipefail
name=${1:?usage: fuzz/run.sh <name> [seconds]}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DLX_FUZZ=ON -DLX_GTK2=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "fuzz_$name"
work=$build/corpus-$name
mkdir -p "$work"
cp -n "$root/fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true
"$build/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$work"
