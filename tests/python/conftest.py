"""Shared pieces of the module's tests: the programs of the build, the samples,
pictures written as files, and the command line's JSON."""

import json
import os
import pathlib
import struct
import subprocess

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(
    os.environ.get("QUIMBREL_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SAMPLES = sorted((SOURCE_DIR / "samples").glob("*.bmp"))


def count_exe():
    """The quimbrel-count of this build (ctest sets QUIMBREL_COUNT)."""
    exe = os.environ.get("QUIMBREL_COUNT")
    assert exe, "QUIMBREL_COUNT must name the quimbrel-count program to compare with"
    assert os.access(exe, os.X_OK), f"{exe} is not an executable program"
    return exe


@pytest.fixture(scope="session")
def cli():
    return count_exe()


def run_cli(*args, check=True):
    """Runs quimbrel-count; returns the completed process (text output)."""
    proc = subprocess.run([count_exe(), *map(str, args)], capture_output=True, text=True,
                          env={**os.environ, "QT_QPA_PLATFORM": "offscreen"})
    if check:
        assert proc.returncode == 0, proc.stderr
    return proc


def cli_json(*args):
    return json.loads(run_cli("-f", "json", *args).stdout)


def sizes_text(sizes):
    return ",".join(str(n) for n in sizes)


def write_bmp(path, rgb):
    """Writes an H x W x 3 uint8 RGB array as an uncompressed 24-bit bottom-up BMP."""
    rgb = np.asarray(rgb, dtype=np.uint8)
    h, w, _ = rgb.shape
    stride = (w * 3 + 3) // 4 * 4
    rows = np.zeros((h, stride), dtype=np.uint8)
    rows[:, : w * 3] = rgb[::-1, :, ::-1].reshape(h, w * 3)  # bottom row first, B G R
    pixels = rows.tobytes()
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    pathlib.Path(path).write_bytes(header + info + pixels)


def over_white(c, a):
    """A channel composited over white, as the readers do: (c a + 255 (255 - a) + 127) div 255."""
    c = c.astype(np.int32)
    a = a.astype(np.int32)
    return ((c * a + 255 * (255 - a) + 127) // 255).astype(np.uint8)


def assert_counts_equal(result, record):
    """A count result against one file's record of quimbrel-count's JSON, value for value."""
    assert result.width == record["width"] and result.height == record["height"]
    assert list(result.sizes) == [s["size"] for s in record["sizes"]]
    for key in ("black", "white", "blackwhite", "b_plus_bw"):
        assert list(getattr(result, key)) == [s[key] for s in record["sizes"]], key
