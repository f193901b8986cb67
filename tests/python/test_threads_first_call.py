"""The module's first calls, made by several threads at once in a fresh
interpreter, and the first calls in a child forked after the threads' pool
exists."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import quimbrel
from conftest import SOURCE_DIR

CARPET = SOURCE_DIR / "samples" / "carpet.bmp"

# Eight threads wait at a barrier and then make their first calls together; the
# interpreter has imported no numpy before. Prints each thread's results.
FIRST_CALLS = textwrap.dedent("""
    import json, sys, threading
    assert "numpy" not in sys.modules
    import quimbrel

    picture = sys.argv[1]
    barrier = threading.Barrier(8)
    results = [None] * 8

    def first_calls(k):
        barrier.wait()
        counted = quimbrel.count(picture, [2])
        row = quimbrel.summary_row(picture, [2, 3])
        results[k] = [float(counted.black[0]), float(counted.blackwhite[0]), row.text, row.status]

    threads = [threading.Thread(target=first_calls, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(json.dumps(results))
""")


def test_threads_making_their_first_calls_at_once_do_not_hang():
    counted = quimbrel.count(CARPET, [2])
    row = quimbrel.summary_row(CARPET, [2, 3])
    expected = [float(counted.black[0]), float(counted.blackwhite[0]), row.text, row.status]
    for attempt in range(4):
        try:
            proc = subprocess.run([sys.executable, "-c", FIRST_CALLS, str(CARPET)],
                                  capture_output=True, text=True, env=os.environ, timeout=60)
        except subprocess.TimeoutExpired:
            pytest.fail(f"attempt {attempt}: the first calls hung")
        assert proc.returncode == 0, proc.stderr
        assert json.loads(proc.stdout) == [expected] * 8, attempt


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork on this system")
def test_a_forked_child_counts_on_threads_of_its_own():
    rng = np.random.default_rng(8)
    picture = rng.random((1500, 1300)) < 0.4
    sizes = list(range(1, 40))
    # The parent's pool is made and busy before the fork.
    expected = quimbrel.count(picture, sizes, jobs=0).b_plus_bw
    child = os.fork()
    if child == 0:
        try:
            same = all(np.array_equal(quimbrel.count(picture, sizes, jobs=jobs).b_plus_bw,
                                      expected) for jobs in (0, 3, 0))
            os._exit(0 if same else 1)
        except BaseException:
            os._exit(2)
    deadline = time.monotonic() + 60
    pid, status = 0, 0
    while pid == 0 and time.monotonic() < deadline:
        pid, status = os.waitpid(child, os.WNOHANG)
        time.sleep(0.01)
    if pid == 0:
        os.kill(child, signal.SIGKILL)
        os.waitpid(child, 0)
        pytest.fail("the forked child hung")
    assert os.waitstatus_to_exitcode(status) == 0
