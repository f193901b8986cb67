"""A process whose threads read PNG files through Qt, end, and leave the process to exit
after them exits cleanly: what Qt keeps from the reads outlives those threads."""

import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

PROGRAM = r"""
import sys, threading
import numpy, quimbrel
files = sys.argv[2:]
def read():
    for f in files:
        quimbrel.count(f, jobs=1)
threads = [threading.Thread(target=read) for _ in range(int(sys.argv[1]))]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("read", flush=True)
"""


@pytest.mark.parametrize("threads", [1, 4], ids=["one thread", "threads at once"])
def test_readers_on_passing_threads_exit_cleanly(tmp_path, threads):
    files = []
    for i, mode in enumerate(["RGB", "P", "RGBA"]):
        rgb = np.full((20 + i, 30, 3), 255, np.uint8)
        rgb[5:12, 3:20] = 0
        files.append(tmp_path / f"{i}.png")
        Image.fromarray(rgb).convert(mode).save(files[-1])
    # Without the thread cache glibc finds a damaged free list at once, and says so on
    # standard error rather than on a terminal.
    env = {**os.environ, "GLIBC_TUNABLES": "glibc.malloc.tcache_count=0",
           "LIBC_FATAL_STDERR_": "1"}
    proc = subprocess.run([sys.executable, "-c", PROGRAM, str(threads), *map(str, files)],
                          capture_output=True, text=True, env=env)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "read\n", "")
