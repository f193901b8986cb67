#!/usr/bin/env python3
"""The table of known dimensions in docs/research.md: each sample picture as it is and
inside a white margin, shifted by 0 to 7 pixels, fitted with one grid
placement, 16 sampled ones and all of them.

    scripts/known_dimensions.py [path/to/quimbrel-count]   (default build/src/cli/quimbrel-count)

Prints a Markdown table. The margin pictures are written to a temporary folder
and removed afterwards."""
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COUNT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/src/cli/quimbrel-count")
SAMPLES = ["carpet", "coastline", "disc", "dot", "dust", "koch", "line", "triangle"]
MARGIN = 16  # white pixels on every side, besides the shift
SHIFTS = range(8)


def read_1bit_bmp(path):
    """(width, height, black) of a 1-bit bitmap file, black[y][x] top row first."""
    data = open(path, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _planes, bits = struct.unpack_from("<iiHH", data, 18)
    assert bits == 1, path
    palette = [data[54 + 4 * i: 54 + 4 * i + 3] for i in range(2)]
    white_index = 1 if palette[1] == b"\xff\xff\xff" else 0
    stride = (width + 31) // 32 * 4
    rows = []
    for r in range(abs(height)):
        row = data[offset + r * stride: offset + (r + 1) * stride]
        rows.append([((row[x // 8] >> (7 - x % 8)) & 1) != white_index for x in range(width)])
    if height > 0:
        rows.reverse()
    return width, abs(height), rows


def write_1bit_bmp(path, width, height, black):
    stride = (width + 31) // 32 * 4
    pixels = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray(stride)
        for x in range(width):
            if not black(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        pixels += row
    header = struct.pack("<2sIHHI", b"BM", 62 + len(pixels), 0, 0, 62)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, len(pixels), 2835, 2835, 2, 2)
    palette = b"\x00\x00\x00\x00\xff\xff\xff\x00"
    open(path, "wb").write(header + info + palette + pixels)


def dimension(path, origins, sizes=None):
    args = [COUNT, "--dimension", "--origins", origins, "-f", "json", path]
    if sizes:
        args += ["--sizes", sizes]
    out = subprocess.run(args, capture_output=True, text=True)
    import json
    return json.loads(out.stdout)["dimension"]["value"]


def span(values):
    lo, hi = min(values), max(values)
    return f"{lo:.4f}" if f"{lo:.4f}" == f"{hi:.4f}" else f"{lo:.4f}–{hi:.4f}"


def main():
    print("| picture | sizes | as it is | in a margin, 1 placement | 16 placements | all placements |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        for name in SAMPLES:
            source = os.path.join(ROOT, "samples", name + ".bmp")
            w, h, black = read_1bit_bmp(source)
            runs = [(None, "default series")]
            if name == "carpet":
                runs.insert(0, ("3,9,27,81,243", "3, 9, 27, 81, 243"))
            for sizes, label in runs:
                row = {o: [] for o in ("1", "16", "all")}
                for s in SHIFTS:
                    path = os.path.join(tmp, f"{name}-{s}.bmp")
                    side = 2 * MARGIN + max(SHIFTS)
                    write_1bit_bmp(path, w + side, h + side,
                                   lambda x, y, s=s: 0 <= x - MARGIN - s < w and 0 <= y - MARGIN - s < h
                                   and black[y - MARGIN - s][x - MARGIN - s])
                    for o in row:
                        row[o].append(dimension(path, o, sizes))
                plain = dimension(source, "1", sizes)
                print(f"| {name} ({w} × {h}) | {label} | {plain:.4f} | {span(row['1'])} | "
                      f"{span(row['16'])} | {span(row['all'])} |")


if __name__ == "__main__":
    main()
