#!/usr/bin/env bash
# Whole-process quimbrel-count against ImageJ's Fractal Box Count on the same
# 4096 x 4096 24-bit BMP with ImageJ's default series (2, 3, 4, 6, 8, 12, 16,
# 32, 64), both timed in the same run, runs interleaved, medians compared
# (target: quimbrel-count at least 50 x faster). ImageJ runs headless under
# xvfb-run from Debian's package (apt-get install imagej xvfb); it is not part of
# the build or the tests.
#   bench/cli_vs_imagej.sh [BUILD_DIR] [REPEATS]
set -euo pipefail
build=${1:-build}
repeats=${2:-5}
count="$build/src/cli/quimbrel-count"
jar=/usr/share/java/ij.jar
[ -x "$count" ] || { echo "no $count: build first" >&2; exit 1; }
[ -f "$jar" ] || { echo "needs ImageJ: apt-get install imagej" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "needs xvfb-run: apt-get install xvfb" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
picture="$work/random4096.bmp"

# A bottom-up 24-bit BMP, 70 % of its pixels white at random.
python3 - "$picture" <<'PY'
import random, struct, sys
w = h = 4096
random.seed(4096)
white, black = b"\xff\xff\xff", b"\0\0\0"
image = b"".join(b"".join(white if random.random() < 0.7 else black for _ in range(w))
                 for _ in range(h))
with open(sys.argv[1], "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + len(image), 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(image), 2835, 2835, 0, 0))
    f.write(image)
PY

cat > "$work/fbc.ijm" <<EOF2
open("$picture");
run("8-bit");
setOption("BlackBackground", false);
run("Make Binary");
run("Fractal Box Count...", "box=2,3,4,6,8,12,16,32,64 black");
print("D=" + getResult("D", nResults - 1));
EOF2

sizes=2,3,4,6,8,12,16,32,64
now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ns() { local t0 t1; t0=$(now); "$@" >/dev/null 2>&1; t1=$(now); echo $((t1 - t0)); }

cat "$picture" >/dev/null # into the page cache
ours=() theirs=()
for ((i = 0; i < repeats; i++)); do
    ours+=("$(time_ns "$count" --sizes "$sizes" --dimension "$picture")")
    theirs+=("$(time_ns xvfb-run -a java -jar "$jar" -batch "$work/fbc.ijm")")
done
q=$(printf '%s\n' "${ours[@]}" | median)
ij=$(printf '%s\n' "${theirs[@]}" | median)
awk -v q="$q" -v ij="$ij" 'BEGIN {
    printf "quimbrel-count %.1f ms, ImageJ Fractal Box Count %.0f ms: %.1f x faster (target 50 x)\n",
           q / 1e6, ij / 1e6, ij / q }'
