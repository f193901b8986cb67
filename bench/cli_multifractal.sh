#!/usr/bin/env bash
# Whole-process timing of quimbrel-count --multifractal (the default 41 q over
# each picture's default series) against --dimension alone on the same
# picture, measured in the same run (medians, runs interleaved; target: at
# most 1.5 x), for 8192 x 8192 pictures:
#   1. random black and white pixels as a 24-bit BMP (every box holds its own
#      mass: the most distinct masses per size);
#   2. the same as a 1-bit BMP (reading costs least, the counts weigh most);
#   3. a multinomial measure (16 x 16 blocks of 2^a black pixels), 1-bit.
# The pictures are written to a scratch folder and removed afterwards.
#   bench/cli_multifractal.sh [BUILD_DIR] [REPEATS]
set -euo pipefail
build=${1:-build}
repeats=${2:-7}
count="$build/src/cli/quimbrel-count"
[ -x "$count" ] || { echo "no $count: build first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "needs python3 to write the test pictures" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# mkbmp OUT W H BPP KIND: a bottom-up BMP, KIND random (black or white at
# random) or multinomial (cell (i, j) of 16 x 16 holds 2^a black pixels, a the
# number of the low 8 binary digits of i and j that are both 0).
mkbmp() {
    python3 - "$@" <<'PY'
import os, struct, sys
out, w, h, bpp, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
stride = ((w * bpp + 31) // 32) * 4
pal = bytes([0, 0, 0, 0, 255, 255, 255, 0]) if bpp == 1 else b""
off = 14 + 40 + len(pal)
size = stride * h
used = (w * bpp + 7) // 8
pad = b"\0" * (stride - used)

def multinomial_row(y):
    # 1-bit: a set bit is white (palette entry 1).
    i, r = (y // 16) & 0xFF, y % 16
    bits = bytearray(used)
    for c in range(w // 16):
        black = 1 << bin(~(i | (c & 0xFF)) & 0xFF).count("1")
        row_black = max(0, min(16, black - 16 * r))
        value = ((1 << 16) - 1) >> row_black  # the first row_black pixels black
        bits[2 * c] = value >> 8
        bits[2 * c + 1] = value & 0xFF
    return bytes(bits)

pixel = [b"\0\0\0" if i < 128 else b"\xff\xff\xff" for i in range(256)]
with open(out, "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", off + size, 0, 0, off))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, 0, size, 2835, 2835, len(pal) // 4, 0))
    f.write(pal)
    for y in reversed(range(h)):
        if kind == "multinomial":
            row = multinomial_row(y)
        elif bpp == 24:
            row = b"".join(map(pixel.__getitem__, os.urandom(w)))
        else:
            row = os.urandom(used)
        f.write(row + pad)
PY
}

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ns() { local t0 t1; t0=$(now); "$@" >/dev/null; t1=$(now); echo $((t1 - t0)); }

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
        printf "%-52s %8.1f ms vs %7.1f ms  %5.2f x %s\n", n, a / 1e6, b / 1e6, r, verdict }'
}

echo "median of $repeats runs; $(nproc) processor threads"
mkbmp "$work/r24.bmp" 8192 8192 24 random
mkbmp "$work/r1.bmp" 8192 8192 1 random
mkbmp "$work/m1.bmp" 8192 8192 1 multinomial
ratio "8192^2 random 24-bit: --multifractal vs --dimension" 1.5 \
    "$count" --multifractal "$work/r24.bmp" -- "$count" --dimension "$work/r24.bmp"
ratio "8192^2 random 1-bit: --multifractal vs --dimension" 1.5 \
    "$count" --multifractal "$work/r1.bmp" -- "$count" --dimension "$work/r1.bmp"
ratio "8192^2 multinomial 1-bit: --multifractal vs --dimension" 1.5 \
    "$count" --multifractal "$work/m1.bmp" -- "$count" --dimension "$work/m1.bmp"
ratio "8192^2 random 1-bit: both vs --dimension" "-" \
    "$count" --dimension --multifractal "$work/r1.bmp" -- "$count" --dimension "$work/r1.bmp"
