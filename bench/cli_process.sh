#!/usr/bin/env bash
# Whole-process timing and peak memory of quimbrel-count on large pictures,
# each against a baseline measured in the same run (medians, runs interleaved;
# the file in the page cache):
#   1. an 8192 x 8192 24-bit BMP, the series 2,3,4,6,8,12,16,32,64, against
#      `cat FILE > /dev/null`: with -j 1 (target: at most 3 x) and on every
#      processor thread (target: at most 1.3 x), by the window's rule (whose
#      colour count is taken in the pass that fills the plane) and by
#      --threshold 128 (the luminance rule, target: as fast as the window's
#      rule, at most 1.1 x it with either -j);
#   2. the same picture as a 1-bit BMP on every processor thread, against the
#      start of the program (`quimbrel-count --version`) plus the read of the
#      file (`cat FILE`), one after the other (target: at most 1.5 x);
#      The start of the process (loading its libraries) counts in every figure;
#      where it alone takes most of 1.3 x `cat`, the figure on every thread
#      says more about the start than about the reading (the line "process
#      start" shows it).
#   3. peak memory (resident set, GNU time) for a 16384 x 16384 1-bit BMP
#      against its bit plane (target: at most 1.3 x the plane + 64 MiB);
#   4. with --huge: peak memory and time for a 40000 x 40000 1-bit BMP
#      (200 MB file, 200 MB plane), counted with --max-pixels raised.
# Pictures are random black and white, written to a scratch folder by the
# generator below and removed afterwards.
#   bench/cli_process.sh [BUILD_DIR] [REPEATS] [--huge]
set -euo pipefail
build=${1:-build}
repeats=${2:-9}
huge=${3:-}
count="$build/src/cli/quimbrel-count"
[ -x "$count" ] || { echo "no $count: build first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "needs python3 to write the test pictures" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# mkbmp OUT W H BPP: a bottom-up BMP whose pixels are black or white at random
# (24-bit: each pixel all 0 or all 255, so the picture holds exactly two colours).
mkbmp() {
    python3 - "$@" <<'PY'
import os, struct, sys
out, w, h, bpp = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
stride = ((w * bpp + 31) // 32) * 4
pal = bytes([0, 0, 0, 0, 255, 255, 255, 0]) if bpp == 1 else b""
off = 14 + 40 + len(pal)
size = stride * h
pixel = [b"\0\0\0" if i < 128 else b"\xff\xff\xff" for i in range(256)]
used = (w * bpp + 7) // 8
pad = b"\0" * (stride - used)
with open(out, "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", off + size, 0, 0, off))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, 0, size, 2835, 2835, len(pal) // 4, 0))
    f.write(pal)
    band = max(1, (1 << 24) // stride)
    for y0 in range(0, h, band):
        n = min(band, h - y0)
        rows = []
        for _ in range(n):
            if bpp == 24:
                row = b"".join(map(pixel.__getitem__, os.urandom(w)))
            else:
                row = os.urandom(used)
            rows.append(row + pad)
        f.write(b"".join(rows))
PY
}

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ns() { local t0 t1; t0=$(now); "$@" >/dev/null; t1=$(now); echo $((t1 - t0)); }
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}'; }
cat_file() { cat "$1" >/dev/null; }
start_and_read() { "$count" --version >/dev/null; cat "$1" >/dev/null; }

series=2,3,4,6,8,12,16,32,64
# ratio NAME TARGET CMD_A... -- CMD_B...: medians of A and B, runs interleaved.
ratio() {
    local name=$1 target=$2
    shift 2
    local a=() b=()
    while [ "$1" != "--" ]; do a+=("$1"); shift; done
    shift
    "${a[@]}" >/dev/null; "$@" >/dev/null # warm the page cache and the loader
    local ta=() tb=()
    for _ in $(seq "$repeats"); do
        ta+=("$(time_ns "${a[@]}")")
        tb+=("$(time_ns "$@")")
    done
    local ma mb
    ma=$(printf '%s\n' "${ta[@]}" | median)
    mb=$(printf '%s\n' "${tb[@]}" | median)
    awk -v n="$name" -v a="$ma" -v b="$mb" -v t="$target" 'BEGIN {
        r = a / b
        verdict = t == "-" ? "" : sprintf("(target <= %s) %s", t, r <= t + 0 ? "ok" : "OVER")
        printf "%-44s %8.1f ms vs %7.1f ms  %5.2f x %s\n", n, a / 1e6, b / 1e6, r, verdict }'
}

# The machine may be shared: the load at the start says how far to trust the figures.
echo "median of $repeats runs; $(nproc) processor threads; load average $(cut -d' ' -f1-3 /proc/loadavg)"
mkbmp "$work/r8192_24.bmp" 8192 8192 24
mkbmp "$work/r8192_1.bmp" 8192 8192 1
ratio "8192^2 24-bit, series, -j 1, vs cat FILE" 3 "$count" -j 1 -s "$series" "$work/r8192_24.bmp" -- cat_file "$work/r8192_24.bmp"
ratio "8192^2 24-bit, series, vs cat FILE" 1.3 "$count" -s "$series" "$work/r8192_24.bmp" -- cat_file "$work/r8192_24.bmp"
ratio "8192^2 24-bit, --threshold 128, -j 1, vs cat" 3 "$count" -j 1 --threshold 128 -s "$series" "$work/r8192_24.bmp" -- cat_file "$work/r8192_24.bmp"
ratio "8192^2 24-bit, --threshold 128, vs cat FILE" 1.3 "$count" --threshold 128 -s "$series" "$work/r8192_24.bmp" -- cat_file "$work/r8192_24.bmp"
ratio "  --threshold 128 vs window, -j 1" 1.1 "$count" -j 1 --threshold 128 -s "$series" "$work/r8192_24.bmp" -- "$count" -j 1 -s "$series" "$work/r8192_24.bmp"
ratio "  --threshold 128 vs window" 1.1 "$count" --threshold 128 -s "$series" "$work/r8192_24.bmp" -- "$count" -s "$series" "$work/r8192_24.bmp"
ratio "8192^2 1-bit, series, vs --version + cat FILE" 1.5 "$count" -s "$series" "$work/r8192_1.bmp" -- start_and_read "$work/r8192_1.bmp"
ratio "process start (--version) vs cat FILE" "-" "$count" --version -- cat_file "$work/r8192_24.bmp"
ratio "8192^2 1-bit, series, vs cat FILE" "-" "$count" -s "$series" "$work/r8192_1.bmp" -- cat_file "$work/r8192_1.bmp"
ratio "8192^2 24-bit, series, -j 1 vs all threads" "-" "$count" -j 1 -s "$series" "$work/r8192_24.bmp" -- "$count" -s "$series" "$work/r8192_24.bmp"
rm -f "$work/r8192_24.bmp" "$work/r8192_1.bmp"

memory() { # memory NAME SIDE [ARGS...]
    local name=$1 side=$2
    shift 2
    local kib
    kib=$(peak_kib "$count" "$@")
    awk -v n="$name" -v kib="$kib" -v side="$side" 'BEGIN {
        plane = side * (int((side + 63) / 64) * 8) / 1024
        limit = 1.3 * plane + 64 * 1024
        printf "%-44s %8d KiB; plane %d KiB; limit %d KiB (1.3 x plane + 64 MiB) %s\n", n, kib, plane, limit, kib <= limit ? "ok" : "OVER" }'
}
mkbmp "$work/r16384_1.bmp" 16384 16384 1
memory "peak memory, 16384^2 1-bit, -s 20" 16384 -s 20 "$work/r16384_1.bmp"
memory "peak memory, 16384^2 1-bit, series" 16384 -s "$series" "$work/r16384_1.bmp"
rm -f "$work/r16384_1.bmp"

if [ "$huge" = "--huge" ]; then
    mkbmp "$work/r40000_1.bmp" 40000 40000 1
    t=$(time_ns "$count" --max-pixels 2000000000 -s "$series" "$work/r40000_1.bmp")
    echo "40000^2 1-bit, series: $((t / 1000000)) ms"
    memory "peak memory, 40000^2 1-bit, series" 40000 --max-pixels 2000000000 -s "$series" "$work/r40000_1.bmp"
fi
