#!/usr/bin/env bash
# Whole-process quimbrel-count against a peer counting the SAME boxes: the
# black set, ImageJ's bounding-box grid (the grid through the figure's
# top-left corner) and every box cut by the edge counted whole, ImageJ's
# default series 2, 3, 4, 6, 8, 12, 16, 32, 64; quimbrel-count's side is
# `--origin bbox --edge whole --set black`. Three 4096 x 4096 24-bit BMPs: random
# noise (70 % white), a random walk, a Sierpinski carpet. Both sides run on the
# same processors (taskset) with quimbrel-count's -j set to their number, runs
# interleaved, medians compared.
#
# Peers, each skipped with a message when it is not installed:
#   * ImageJ's Fractal Box Count, headless under xvfb-run (Debian's imagej and
#     xvfb packages; target: quimbrel-count at least 50 x faster on each picture),
#     its counts and D checked equal to quimbrel-count's before it is timed;
#   * the same count written in numpy (python3-numpy): whole-box blocks by a
#     reshape, padded to the bounding-box grid; its counts are checked against
#     quimbrel-count's before it is timed.
# Neither is part of the build or the tests.
#   [PYTHON=python3] bench/cli_vs_imagej.sh [BUILD_DIR] [REPEATS] [CPUS]   (CPUS default 0-3)
set -euo pipefail
build=${1:-build}
repeats=${2:-5}
cpus=${3:-0-3}
count="$build/src/cli/quimbrel-count"
jar=/usr/share/java/ij.jar
[ -x "$count" ] || { echo "no $count: build first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "needs python3 to write the pictures" >&2; exit 1; }
command -v taskset >/dev/null || { echo "needs taskset (util-linux)" >&2; exit 1; }
jobs=$(taskset -c "$cpus" nproc)
python=${PYTHON:-python3}

imagej=yes
if [ ! -f "$jar" ]; then
    echo "ImageJ is not installed ($jar): its comparison is skipped (apt-get install imagej xvfb)"
    imagej=
elif ! command -v xvfb-run >/dev/null; then
    echo "xvfb-run is not installed: the ImageJ comparison is skipped (apt-get install xvfb)"
    imagej=
fi
numpy=yes
if ! "$python" -c 'import numpy' 2>/dev/null; then
    echo "numpy is not installed: the numpy comparison is skipped (apt-get install python3-numpy)"
    numpy=
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The three pictures, bottom-up 24-bit BMPs of black and white only.
python3 - "$work" <<'PY'
import random, struct, sys
w = h = 4096
def save(name, white):  # white: rows of booleans, top row first
    rows = [b"".join(b"\xff\xff\xff" if p else b"\0\0\0" for p in row) for row in white]
    image = b"".join(reversed(rows))
    with open(f"{sys.argv[1]}/{name}.bmp", "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + len(image), 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(image), 2835, 2835, 0, 0))
        f.write(image)
random.seed(4096)
save("noise", [[random.random() < 0.7 for _ in range(w)] for _ in range(h)])
walk = [[True] * w for _ in range(h)]
x, y = w // 2, h // 2
for _ in range(2_000_000):
    walk[y][x] = False
    dx, dy = random.choice(((1, 0), (-1, 0), (0, 1), (0, -1)))
    x, y = min(w - 1, max(0, x + dx)), min(h - 1, max(0, y + dy))
save("walk", walk)
def carpet(x, y):
    while x or y:
        if x % 3 == 1 and y % 3 == 1:
            return True
        x, y = x // 3, y // 3
    return False
save("carpet", [[carpet(x, y) for x in range(w)] for y in range(h)])
PY

sizes=2,3,4,6,8,12,16,32,64
ours() { taskset -c "$cpus" "$count" -j "$jobs" --sizes "$sizes" --dimension \
    --origin bbox --edge whole --set black "$@"; }

cat > "$work/peer.py" <<'PY'
# The bounding-box grid, whole boxes, of the black pixels (red != 255).
import json, struct, sys
import numpy as np
data = open(sys.argv[1], "rb").read()
offset, = struct.unpack_from("<I", data, 10)
w, h = struct.unpack_from("<ii", data, 18)
stride = (w * 3 + 3) // 4 * 4
rows = np.frombuffer(data, np.uint8, stride * h, offset).reshape(h, stride)
black = (rows[::-1, 2:w * 3:3] != 255)
ys, xs = np.nonzero(black.any(axis=1))[0], np.nonzero(black.any(axis=0))[0]
cy, cx = int(ys[0]), int(xs[0])
out = []
for n in map(int, sys.argv[2].split(",")):
    top, left = (n - cy % n) % n, (n - cx % n) % n
    H, W = -(-(h + top) // n) * n, -(-(w + left) // n) * n
    b = np.zeros((H, W), bool); b[top:top + h, left:left + w] = black
    i = np.zeros((H, W), bool); i[top:top + h, left:left + w] = True
    anyb = b.reshape(H // n, n, W // n, n).any(axis=(1, 3))
    anyw = (i & ~b).reshape(H // n, n, W // n, n).any(axis=(1, 3))
    out.append([n, int((anyb & ~anyw).sum()), int((anyw & ~anyb).sum()), int((anyb & anyw).sum())])
print(json.dumps(out))
PY

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ns() { local t0 t1; t0=$(now); "$@" >/dev/null 2>&1; t1=$(now); echo $((t1 - t0)); }
report() { # NAME PEER OURS_NS PEER_NS TARGET
    awk -v name="$1" -v peer="$2" -v q="$3" -v p="$4" -v target="$5" 'BEGIN {
        printf "%-7s quimbrel-count %8.1f ms, %-26s %9.1f ms: %6.1f x faster%s\n",
               name, q / 1e6, peer, p / 1e6, p / q, target }'
}

for name in noise walk carpet; do
    picture="$work/$name.bmp"
    cat "$picture" >/dev/null # into the page cache
    if [ -n "$numpy" ]; then
        # The same counts first, or no comparison.
        ours -f json "$picture" | "$python" -c '
import json, sys
peer = json.loads(open(sys.argv[1]).read())
for s, (n, b, w, bw) in zip(json.load(sys.stdin)["sizes"], peer):
    got = s["min"]
    assert s["size"] == n and (got["black"], got["white"], got["blackwhite"]) == (b, w, bw), (n, got, b, w, bw)
' <(taskset -c "$cpus" "$python" "$work/peer.py" "$picture" "$sizes")
    fi
    if [ -n "$imagej" ]; then
        # The picture is black and white already: Fractal Box Count on it as
        # it stands counts the boxes holding black pixels. Its counts and D,
        # saved as a table, must equal quimbrel-count's first.
        cat > "$work/fbc.ijm" <<EOF2
open("$picture");
run("8-bit");
run("Fractal Box Count...", "box=$sizes");
EOF2
        { cat "$work/fbc.ijm"; echo "saveAs(\"Results\", \"$work/fbc.csv\");"; } > "$work/check.ijm"
        rm -f "$work/fbc.csv"
        xvfb-run -a java -jar "$jar" -batch "$work/check.ijm" >/dev/null 2>&1
        [ -s "$work/fbc.csv" ] || { echo "ImageJ wrote no counts for $name" >&2; exit 1; }
        ours -f json "$picture" | "$python" -c '
import csv, json, sys
table = list(csv.DictReader(open(sys.argv[1])))[-1]
ours = json.load(sys.stdin)
for s in ours["sizes"]:
    n = s["size"]
    assert int(table[f"C{n}"]) == s["min"]["b_plus_bw"], (n, table[f"C{n}"], s["min"])
assert abs(float(table["D"]) - ours["dimension"]["value"]) < 5e-4, (table["D"], ours["dimension"])
' "$work/fbc.csv"
    fi
    q=() ij=() np=()
    for ((i = 0; i < repeats; i++)); do
        q+=("$(time_ns ours "$picture")")
        if [ -n "$imagej" ]; then
            ij+=("$(time_ns taskset -c "$cpus" xvfb-run -a java -jar "$jar" -batch "$work/fbc.ijm")")
        fi
        if [ -n "$numpy" ]; then
            np+=("$(time_ns taskset -c "$cpus" "$python" "$work/peer.py" "$picture" "$sizes")")
        fi
    done
    qm=$(printf '%s\n' "${q[@]}" | median)
    if [ -n "$imagej" ]; then
        report "$name" "ImageJ Fractal Box Count" "$qm" "$(printf '%s\n' "${ij[@]}" | median)" \
            " (target 50 x)"
    fi
    if [ -n "$numpy" ]; then
        report "$name" "numpy, the same boxes" "$qm" "$(printf '%s\n' "${np[@]}" | median)" ""
    fi
    [ -n "$imagej$numpy" ] || awk -v q="$qm" -v name="$name" \
        'BEGIN { printf "%-7s quimbrel-count %8.1f ms (no peer to compare with)\n", name, q / 1e6 }'
done
