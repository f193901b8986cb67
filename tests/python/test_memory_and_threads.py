"""Arrays are read in place, and the counting lets other Python threads run."""

import os
import subprocess
import sys
import textwrap
import threading

import numpy as np

import quimbrel

# Runs in a process of its own, so that the resident-set peak belongs to this
# one call: it fills a large array in place (no temporary), warms the module up
# on a small one, then counts the large one and prints the growth of the peak
# resident set and the largest numpy allocation during the call.
MEMORY_PROBE = textwrap.dedent("""
    import resource, sys, tracemalloc
    import numpy as np
    import quimbrel

    order = sys.argv[1]
    h, w = 6000, 6000
    a = np.empty((h, w, 3), np.uint8, order=order)
    a.fill(255)
    a[::3, ::5, 0] = 0
    quimbrel.count(a[:64, :64], [2])
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    tracemalloc.start()
    r = quimbrel.count(a, [2])
    _, numpy_peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(a.nbytes, after - before, numpy_peak, r.blackwhite[0])
""")


def test_large_arrays_are_counted_without_a_copy():
    for order in ("C", "F"):
        out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, order], capture_output=True,
                             text=True, env=os.environ, check=True).stdout.split()
        nbytes, grown, numpy_peak, black = int(out[0]), int(out[1]), int(out[2]), float(out[3])
        assert black > 0
        # A copy of the array, even one at 8 bits a pixel, would add at least a third of it;
        # the bit plane and its row tables take a 24th of it each.
        assert grown < nbytes // 4, (order, grown, nbytes)
        assert numpy_peak < 1 << 20, (order, numpy_peak)


def test_other_threads_run_while_a_picture_is_counted():
    rng = np.random.default_rng(3)
    big = rng.random((4096, 4096)) < 0.5
    sizes = list(range(1, 201))
    expected = quimbrel.count(big, sizes, jobs=1)

    # With an hour-long switch interval the interpreter never takes the GIL
    # from a thread: the main thread runs only when the counting thread lets
    # go of it. The counter counts again and again until the main thread has
    # run, so a slow wake-up cannot fail the test; if the GIL were held during
    # the count, the main thread could run only after the counter had finished.
    log = []
    main_ran = threading.Event()
    started = threading.Event()
    results = []

    def counter():
        log.append("count starts")
        started.set()
        for _ in range(50):
            results.append(quimbrel.count(big, sizes, jobs=1))
            if main_ran.is_set():
                break
        log.append("count ends")

    old = sys.getswitchinterval()
    sys.setswitchinterval(3600)
    try:
        t = threading.Thread(target=counter)
        t.start()
        started.wait()
        log.append("main thread runs")
        main_ran.set()
        t.join()
    finally:
        sys.setswitchinterval(old)
    assert log == ["count starts", "main thread runs", "count ends"]
    assert len(results) < 50
    for r in results:
        assert np.array_equal(r.b_plus_bw, expected.b_plus_bw)


def test_two_threads_count_at_once():
    rng = np.random.default_rng(4)
    pictures = [rng.random((3000, 3000)) < p for p in (0.3, 0.7)]
    sizes = list(range(1, 151))
    expected = [quimbrel.count(p, sizes) for p in pictures]
    log = []
    first_started = threading.Event()
    second_done = threading.Event()
    results = [None, None]

    def first():
        log.append("first starts")
        first_started.set()
        reps = 0
        # Counts until the second thread has counted a whole picture meanwhile.
        while not second_done.is_set() and reps < 50:
            results[0] = quimbrel.count(pictures[0], sizes)
            reps += 1
        log.append("first ends")

    def second():
        first_started.wait()
        log.append("second starts")
        results[1] = quimbrel.count(pictures[1], sizes)
        log.append("second ends")
        second_done.set()

    old = sys.getswitchinterval()
    sys.setswitchinterval(3600)
    try:
        threads = [threading.Thread(target=first), threading.Thread(target=second)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old)
    assert log == ["first starts", "second starts", "second ends", "first ends"]
    for got, want in zip(results, expected):
        assert np.array_equal(got.b_plus_bw, want.b_plus_bw)
