#!/usr/bin/env bash
# Whole-process timing of quimbrel-count on a 3000 x 3000 picture, loading
# included: the series --sizes 1-300 against the single size --sizes 20, both in
# the same run, reported as a ratio (target: at most 2). Peak memory of each run
# (GNU time, `apt-get install time` when missing) against the picture's 24-bit
# size (target: at most 3).
#   bench/cli_series.sh [BUILD_DIR] [REPEATS]
set -euo pipefail
build=${1:-build}
repeats=${2:-11}
count="$build/src/cli/quimbrel-count"
[ -x "$count" ] || { echo "no $count: build first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "needs python3 to write the test picture" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pic="$work/coast3000.bmp"

# A 24-bit, bottom-up 3000 x 3000 picture: a black land mass below a
# random-walk coastline, with white lakes, on white.
python3 - "$pic" <<'PY'
import random, struct, sys
w = h = 3000
stride = (w * 3 + 3) & ~3
random.seed(3000)
white, black = b"\xff\xff\xff", b"\x00\x00\x00"
coast, rows = h // 2, []
for y in range(h):
    coast = min(h - 1, max(0, coast + random.randint(-9, 9)))
    cut = min(w, max(0, coast + random.randint(-40, 40)))
    row = bytearray(white * cut + black * (w - cut))
    for _ in range(random.randint(0, 6)):          # lakes and islands
        a = random.randrange(w); n = random.randint(1, 60)
        row[3 * a:3 * min(w, a + n)] = (white if a >= cut else black) * (min(w, a + n) - a)
    rows.append(bytes(row) + b"\0" * (stride - 3 * w))
size = stride * h
hdr = b"BM" + struct.pack("<IHHI", 54 + size, 0, 0, 54)
hdr += struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, size, 2835, 2835, 0, 0)
with open(sys.argv[1], "wb") as f:
    f.write(hdr)
    for r in reversed(rows):
        f.write(r)
PY

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
run_ns() { local t0 t1; t0=$(now); "$count" "$@" >/dev/null; t1=$(now); echo $((t1 - t0)); }

# Warm the file cache and the dynamic loader.
"$count" -s 20 "$pic" >/dev/null
"$count" -s 1-300 "$pic" >/dev/null

single=() series=()
for _ in $(seq "$repeats"); do
    single+=("$(run_ns -s 20 "$pic")")
    series+=("$(run_ns -s 1-300 "$pic")")
done
t_single=$(printf '%s\n' "${single[@]}" | median)
t_series=$(printf '%s\n' "${series[@]}" | median)

echo "picture: 3000 x 3000, 24-bit size $((3000 * 9000)) bytes; median of $repeats runs"
awk -v a="$t_single" -v b="$t_series" 'BEGIN {
    printf "  --sizes 20     %8.1f ms\n", a / 1e6
    printf "  --sizes 1-300  %8.1f ms\n", b / 1e6
    printf "  ratio 1-300 / 20: %.2f (target <= 2)\n", b / a }'

if [ -x /usr/bin/time ]; then
    peak_kb() { /usr/bin/time -v "$count" "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}'; }
    base=$(peak_kb --version)
    for sizes in 20 1-300; do
        kb=$(peak_kb -s "$sizes" "$pic")
        awk -v kb="$kb" -v base="$base" -v s="$sizes" 'BEGIN {
            pic = 3000 * 9000 / 1024
            printf "  peak memory --sizes %-6s %7d KiB = %.2f x picture (%.2f x without the %d KiB of a bare start)\n",
                   s, kb, kb / pic, (kb - base) / pic, base }'
    done
else
    echo "  peak memory: /usr/bin/time missing (apt-get install time)"
fi
