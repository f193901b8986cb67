"""The module with QUIMBREL_LIBTIFF naming a library that is not libtiff: bitmap
files count as ever, a TIFF file raises FileError naming the file and the loader's
reason, and libtiff is loaded into the process only when a TIFF is read."""

import os
import subprocess
import sys

import numpy as np

from conftest import SAMPLES
from stack_tiff import write_stack

PROGRAM = r"""
import sys
import quimbrel

def libtiff_loaded():
    with open("/proc/self/maps") as maps:
        return any("libtiff.so" in line for line in maps)

bmp, tiff = sys.argv[1:]
print("imported", libtiff_loaded())
print("bmp", list(quimbrel.count(bmp, [3]).black), libtiff_loaded())
try:
    print("tiff", list(quimbrel.count(tiff, [9]).black), libtiff_loaded())
except quimbrel.FileError as e:
    print("error", e)
"""


def run(library, bmp, tiff):
    env = dict(os.environ)
    env.pop("QUIMBREL_LIBTIFF", None)
    if library is not None:
        env["QUIMBREL_LIBTIFF"] = library
    proc = subprocess.run([sys.executable, "-c", PROGRAM, str(bmp), str(tiff)],
                          capture_output=True, text=True, env=env)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.splitlines()


def test_libtiff_loaded_for_a_tiff_only_and_its_absence_reported(tmp_path):
    bmp = next(s for s in SAMPLES if s.name == "carpet.bmp")
    tiff = tmp_path / "square.tif"
    grey = np.full((1, 27, 27), 255, np.uint8)
    grey[0, 9:18, 9:18] = 0
    write_stack(tiff, grey)

    imported, counted, read = run(None, bmp, tiff)
    assert imported == "imported False"
    assert counted.startswith("bmp [") and counted.endswith("] False"), counted
    assert read == "tiff [1.0] True"

    for library, said in (("libquimbrel-no-such-library.so.0", "cannot open shared object file"),
                          ("libm.so.6", "undefined symbol: TIFF")):
        lines = run(library, bmp, tiff)
        assert lines[:2] == [imported, counted], library
        assert lines[2].startswith(f"error '{tiff}': libtiff cannot be loaded ("), lines[2]
        assert said in lines[2], lines[2]
