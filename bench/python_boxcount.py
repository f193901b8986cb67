#!/usr/bin/env python3
"""Box counting from Python: quimbrel.count against box counting written in numpy,
the way porespy's metrics.boxcount does it, on the same 4096 x 4096 picture and
the same sizes, whole calls, measured in the same run.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_boxcount.py [--repeats N] [--loops]
    PYTHONPATH=build/python /usr/bin/python3 bench/python_boxcount.py --calls

--calls measures the cost of one call on a small picture instead: a 64 x 64
count with the default jobs against jobs=1 (target: at most 20 us a call, no
dearer than jobs=1 by more than the noise), and a uint8 picture against a bool
array of the same size (target: at most 1.5 x), each also as a ratio to numpy's
copy of the same array measured in the same run.

Two numpy baselines:
  * "porespy loop": porespy's own shape, a Python loop over the boxes of each
    size with np.any / np.all on each box (its default sizes: ten sizes spaced
    evenly in log from 10 to the picture's side). Slow at small sizes, so it
    runs on those ten sizes only, and with --loops also on 2-64.
  * "numpy reshape": the fast numpy form, the picture cut into whole d x d
    blocks by a reshape, np.any / np.all over the block axes, edge blocks
    padded; for sizes 2-64 and the ten sizes.
The baselines count boxes per class without the edge weights; for every size
that divides 4096 their counts are checked against quimbrel's, which must agree
exactly there. Reported: the median time of each and its ratio to quimbrel.
"""

import argparse
import statistics
import time
import timeit

import numpy as np

import quimbrel


def boxcount_porespy_loop(im, sizes):
    """Per size: the number of boxes with some and with every pixel set, box by box."""
    some, every = [], []
    for d in sizes:
        any_count = 0
        all_count = 0
        for i in range(0, im.shape[0], d):
            for j in range(0, im.shape[1], d):
                box = im[i:i + d, j:j + d]
                any_count += bool(np.any(box))
                all_count += bool(np.all(box))
        some.append(any_count)
        every.append(all_count)
    return np.array(some), np.array(every)


def boxcount_numpy(im, sizes):
    """The same counts with whole-block reshapes; edge blocks padded (any: with False,
    all: with True), so that each box of the picture is one block."""
    h, w = im.shape
    some, every = [], []
    for d in sizes:
        hp, wp = -(-h // d) * d, -(-w // d) * d
        if (hp, wp) == (h, w):
            blocks = im.reshape(h // d, d, w // d, d)
            some.append(int(blocks.any(axis=(1, 3)).sum()))
            every.append(int(blocks.all(axis=(1, 3)).sum()))
            continue
        padded = np.zeros((hp, wp), bool)
        padded[:h, :w] = im
        some.append(int(padded.reshape(hp // d, d, wp // d, d).any(axis=(1, 3)).sum()))
        padded[h:, :] = True
        padded[:, w:] = True
        every.append(int(padded.reshape(hp // d, d, wp // d, d).all(axis=(1, 3)).sum()))
    return np.array(some), np.array(every)


def picture(side=4096, seed=4096):
    """Black land under a random-walk coastline with white lakes: True = white."""
    rng = np.random.default_rng(seed)
    coast = np.clip(side // 2 + np.cumsum(rng.integers(-9, 10, side)), 0, side - 1)
    rows = np.arange(side)[:, None]
    white = rows < coast[None, :]
    lakes = rng.random((side // 64, side // 64)) < 0.2
    white |= np.kron(lakes, np.ones((64, 64), bool)) & ~white & (rng.random((side, side)) < 0.9)
    return white


def median_time(call, repeats):
    times = []
    result = None
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def check(im_white, sizes, q, some_white, every_white):
    """quimbrel's classes against the block counts, where d divides both sides."""
    for k, d in enumerate(sizes):
        if im_white.shape[0] % d or im_white.shape[1] % d:
            continue
        assert q.white[k] == every_white[k], d
        assert q.black[k] == len_boxes(im_white, d) - some_white[k], d
        assert q.blackwhite[k] == some_white[k] - every_white[k], d


def len_boxes(im, d):
    return (im.shape[0] // d) * (im.shape[1] // d)


def per_call(call, repeats, seconds=0.2):
    """The least time of one call over `repeats` runs of about `seconds` each."""
    runs = max(1, int(seconds / max(timeit.timeit(call, number=20) / 20, 1e-9)))
    return min(timeit.repeat(call, number=runs, repeat=repeats)) / runs


def calls(repeats):
    """Per-call cost of small counts: the hand-off to threads and the argument work."""
    rng = np.random.default_rng(64)
    small = rng.random((64, 64)) < 0.5
    grey = np.where(small, 255, 0).astype(np.uint8)
    copy = per_call(small.copy, repeats)
    rows = [
        ("numpy copy (baseline)", copy, None),
        ("count 64 x 64 bool, jobs=1", per_call(lambda: quimbrel.count(small, [2], jobs=1),
                                                repeats), None),
        ("count 64 x 64 bool, default jobs", per_call(lambda: quimbrel.count(small, [2]),
                                                      repeats), 20e-6),
        ("count 64 x 64 uint8, default jobs", per_call(lambda: quimbrel.count(grey, [2]),
                                                       repeats), None),
    ]
    print(f"per call, least of {repeats} runs")
    for name, seconds, target in rows:
        note = "" if target is None else f"   (target <= {target * 1e6:.0f} us)"
        print(f"{name:<36} {seconds * 1e6:8.2f} us  {seconds / copy:8.1f} x copy{note}")
    one, default, uint8 = rows[1][1], rows[2][1], rows[3][1]
    print(f"default jobs / jobs=1: {default / one:.2f}")
    print(f"uint8 / bool:          {uint8 / default:.2f}   (target <= 1.5)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--loops", action="store_true",
                        help="also run the box-by-box loop on sizes 2-64 (minutes)")
    parser.add_argument("--calls", action="store_true",
                        help="the cost of one call on a 64 x 64 picture instead")
    args = parser.parse_args()
    if args.calls:
        calls(args.repeats)
        return

    im = picture()
    side = im.shape[0]
    porespy_sizes = [int(d) for d in np.unique(np.logspace(1, np.log10(side), 10).astype(int))]
    small_sizes = list(range(2, 65))
    print(f"picture {side} x {side}, {np.count_nonzero(im) / im.size:.1%} white; "
          f"repeats {args.repeats} (median)")
    rows = []
    for label, sizes, loops in (("10 sizes 10-4096 (porespy's default)", porespy_sizes, True),
                                ("sizes 2-64", small_sizes, args.loops)):
        q_time, q = median_time(lambda: quimbrel.count(im, sizes), args.repeats)
        q1_time, _ = median_time(lambda: quimbrel.count(im, sizes, jobs=1), args.repeats)
        n_time, (some, every) = median_time(lambda: boxcount_numpy(im, sizes), args.repeats)
        check(im, sizes, q, some, every)
        rows.append((label, "quimbrel.count, all cores", q_time, 1.0))
        rows.append((label, "quimbrel.count, jobs=1", q1_time, q1_time / q_time))
        rows.append((label, "numpy reshape", n_time, n_time / q_time))
        if loops:
            l_time, (lsome, levery) = median_time(lambda: boxcount_porespy_loop(im, sizes), 1)
            assert np.array_equal(lsome, some) and np.array_equal(levery, every)
            rows.append((label, "porespy loop (1 run)", l_time, l_time / q_time))
    width = max(len(r[0]) for r in rows)
    for label, name, seconds, ratio in rows:
        print(f"{label:<{width}}  {name:<28} {seconds * 1000:10.1f} ms  {ratio:8.1f} x quimbrel")


if __name__ == "__main__":
    main()
