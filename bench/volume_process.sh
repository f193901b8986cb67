#!/usr/bin/env bash
# Whole-process timing and peak memory of quimbrel-count --stack on a 512^3
# stack (an uncompressed 8-bit multi-page TIFF, 128 MiB), each against a
# baseline measured in the same run (medians, runs interleaved):
#   1. the default series (--stack --dimension) against `cat FILE > /dev/null`
#      from the page cache (target: at most 3 x);
#   2. peak memory (resident set, GNU time) with one placement and one size
#      against the bit volume, 512^3 / 8 bytes (target: at most 1.3 x the bit
#      volume + 64 MiB);
#   3. every placement (--origins all) over the default series against one
#      placement (--origins 1), the same stack (target: at most 10 x on a
#      256^3 stack: pass SIDE 256), and its peak memory.
# The voxels are random black and white (a ball of noise in a white margin),
# written to a scratch folder by tests/python/stack_tiff.py and removed after.
#   bench/volume_process.sh [BUILD_DIR] [REPEATS] [SIDE]
set -euo pipefail
build=${1:-build}
repeats=${2:-5}
side=${3:-512}
here=$(cd "$(dirname "$0")/.." && pwd)
count="$build/src/cli/quimbrel-count"
[ -x "$count" ] || { echo "no $count: build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
python=/usr/bin/python3
"$python" -c "import numpy" 2>/dev/null || { echo "needs python3-numpy" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stack="$work/stack.tif"
PYTHONPATH="$here/tests/python" "$python" - "$stack" "$side" <<'PY'
import sys
import numpy as np
from stack_tiff import write_stack
path, side = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(1)
z, y, x = np.ogrid[:side, :side, :side]
c = (side - 1) / 2
ball = (z - c) ** 2 + (y - c) ** 2 + (x - c) ** 2 < (0.45 * side) ** 2
grey = np.where(ball & (rng.random((side, side, side), dtype=np.float32) < 0.5), 0, 255)
write_stack(path, grey.astype(np.uint8))
PY

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ns() { local t0 t1; t0=$(now); "$@" >/dev/null; t1=$(now); echo $((t1 - t0)); }
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}'; }
cat_file() { cat "$1" >/dev/null; }

echo "stack: ${side}^3, $(stat -c %s "$stack") bytes"
cat_file "$stack"; "$count" --stack --dimension "$stack" >/dev/null
ta=(); tb=()
for _ in $(seq "$repeats"); do
    ta+=("$(time_ns "$count" --stack --dimension "$stack")")
    tb+=("$(time_ns cat_file "$stack")")
done
ma=$(printf '%s\n' "${ta[@]}" | median)
mb=$(printf '%s\n' "${tb[@]}" | median)
awk -v a="$ma" -v b="$mb" 'BEGIN {
    printf "default series: %.1f ms, cat: %.1f ms, ratio %.2f (target <= 3)\n", a / 1e6, b / 1e6, a / b }'

peak=$(peak_kib "$count" --stack --sizes 8 "$stack")
bits=$(( (side + 63) / 64 * 8 * side * side ))
awk -v p="$peak" -v v="$bits" 'BEGIN {
    limit = (1.3 * v + 64 * 1048576) / 1024
    printf "peak, one size and placement: %.1f MiB, bit volume %.1f MiB, limit %.1f MiB: %s\n",
           p / 1024, v / 1048576, limit / 1024, p <= limit ? "within" : "ABOVE" }'

tc=(); t1=()
"$count" --stack --dimension --origins all "$stack" >/dev/null
for _ in $(seq "$repeats"); do
    tc+=("$(time_ns "$count" --stack --dimension --origins all "$stack")")
    t1+=("$(time_ns "$count" --stack --dimension --origins 1 "$stack")")
done
mc=$(printf '%s\n' "${tc[@]}" | median)
m1=$(printf '%s\n' "${t1[@]}" | median)
awk -v a="$mc" -v b="$m1" 'BEGIN {
    printf "every placement: %.1f ms, one placement: %.1f ms, ratio %.2f (target <= 10)\n", a / 1e6, b / 1e6, a / b }'
peakAll=$(peak_kib "$count" --stack --dimension --origins all "$stack")
awk -v p="$peakAll" 'BEGIN { printf "peak, every placement over the series: %.1f MiB\n", p / 1024 }'
