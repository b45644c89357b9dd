#!/usr/bin/env bash
# lxopen on a loaded machine: every core busy twice over, and most of the free memory
# fragmented into single pages (a region touched whole, then every other 4 KB page
# given back), so that large pages are only to be had after compaction. lxopen's
# table then shows the best and the slowest of its runs.
#
#   loaded.sh <lxopen> <picture> [runs] [fragmented GB]
set -uo pipefail
lxopen=$1 picture=$2 runs=${3:-15}
cores=$(nproc)
gb=${4:-$(awk '/^MemAvailable:/ {print int($2 / 1048576 * 0.6)}' /proc/meminfo)}

pids=()
ready=$(mktemp -u)
cleanup() { kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -f "$ready"; }
trap cleanup EXIT

python3 - "$gb" "$ready" <<'EOF' &
import mmap, sys, time
n = int(sys.argv[1]) << 30
m = mmap.mmap(-1, n)
page = mmap.PAGESIZE
m.madvise(mmap.MADV_NOHUGEPAGE)
for i in range(0, n, page):
    m[i] = 1
for i in range(0, n, 2 * page):
    m.madvise(mmap.MADV_DONTNEED, i, page)
open(sys.argv[2], "w").close()
while True:
    time.sleep(60)
EOF
pids+=($!)
while [ ! -e "$ready" ]; do sleep 1; done
for _ in $(seq $((2 * cores))); do
  (while :; do :; done) &
  pids+=($!)
done
sleep 5
echo "load: $((2 * cores)) busy loops on $cores cores, ${gb} GB fragmented; $(cut -d' ' -f1-3 /proc/loadavg)"
"$lxopen" "$picture" "$runs"
