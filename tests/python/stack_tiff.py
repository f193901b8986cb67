"""A minimal writer of uncompressed multi-page grey TIFF files, for tests and
benchmarks: one 8-bit page per slice of a (z, y, x) array, one strip a page."""
import struct

import numpy as np


def write_stack(path, volume, description=None):
    """Writes `volume` (z, y, x, uint8 grey levels) as a little-endian TIFF,
    `description` (ImageJ's, say) in the first page's ImageDescription."""
    volume = np.asarray(volume, dtype=np.uint8)
    depth, height, width = volume.shape
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 0))
        link = 4  # where the offset of the next directory goes
        for z in range(depth):
            data = np.ascontiguousarray(volume[z]).tobytes()
            strip = f.tell()
            f.write(data)
            tags = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1),
                    (262, 3, 1, 1), (273, 4, 1, strip), (277, 3, 1, 1), (278, 4, 1, height),
                    (279, 4, 1, len(data))]
            if z == 0 and description is not None:
                text = description.encode() + b"\0"
                tags.append((270, 2, len(text), f.tell()))
                f.write(text)
            if f.tell() % 2:
                f.write(b"\0")
            directory = f.tell()
            f.seek(link)
            f.write(struct.pack("<I", directory))
            f.seek(directory)
            f.write(struct.pack("<H", len(tags)))
            for tag, kind, count, value in sorted(tags):
                packed = struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
                f.write(struct.pack("<HHI", tag, kind, count) + packed)
            link = f.tell()
            f.write(struct.pack("<I", 0))


def menger_sponge(level):
    """The Menger sponge of side 3**level as a bool array, True in the sponge."""
    side = 3 ** level
    index = np.arange(side)
    keep = np.ones((side, side, side), bool)
    for digit in range(level):
        middle = ((index // 3 ** digit) % 3 == 1).astype(int)
        keep &= (middle[:, None, None] + middle[None, :, None] + middle[None, None, :]) < 2
    return keep
