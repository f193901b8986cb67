"""Ctrl-C during a long call: KeyboardInterrupt reaches the caller, the work
stops and gives back its memory, and the next call works."""

import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import quimbrel

SIDE = 20000

# Builds a SIDE x SIDE picture (or a volume), starts the call named by argv[1],
# sends itself SIGINT half a second in, and prints what happened: whether
# KeyboardInterrupt came, after how long, the growth of the resident set
# across the stopped call, and a small count made afterwards. A call that does
# not stop would run far beyond the subprocess's time-out.
PROBE = textwrap.dedent("""
    import json, os, signal, sys, threading, time
    import numpy as np
    import quimbrel

    def resident():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    side = int(sys.argv[2])
    a = np.zeros((side, side), bool)
    a[::3, ::7] = True
    a[side // 3:side // 2, side // 4:side // 2] = True
    volume = np.zeros((640, 640, 640), bool)
    volume[::2, ::3, ::5] = True
    # Sizes repeated, or every size up to the side (a series counts each
    # distinct size once): each call would run for many minutes.
    few = list(range(2, 40)) * 1000
    many = list(range(1, side))
    calls = {
        "count every placement": lambda: quimbrel.count(a, few, origins="all"),
        "count many sizes, one thread": lambda: quimbrel.count(a, many, jobs=1),
        "count placements": lambda: quimbrel.count(a, few, origins=7, exact=True),
        "lacunarity": lambda: quimbrel.lacunarity(a, many),
        "multifractal": lambda: quimbrel.multifractal(a, few[:3800], origins=40),
        "local map": lambda: quimbrel.local_map(a, 64, 16, sizes=[2, 4, 8, 16] * 2000),
        "summary row": lambda: quimbrel.summary_row(a, few, origins="all", lacunarity=True,
                                                    jobs=0),
        "volume": lambda: quimbrel.count(volume, list(range(1, 64)) * 5000, stack=True),
        "volume every placement": lambda: quimbrel.count(volume, list(range(2, 40)) * 50,
                                                         stack=True, origins="all"),
    }
    call = calls[sys.argv[1]]
    sent = []

    def interrupt():
        time.sleep(0.5)
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    before = resident()
    threading.Thread(target=interrupt).start()
    interrupted = False
    try:
        call()
    except KeyboardInterrupt:
        interrupted = True
    latency = time.perf_counter() - sent[0] if sent else None
    grown = resident() - before
    after = quimbrel.count(a[:600, :700], [2, 3, 50])
    print(json.dumps({"interrupted": interrupted, "latency": latency, "grown": grown,
                      "after": [list(map(float, after.black)), list(map(float, after.white))]}))
""")

CALLS = ["count every placement", "count many sizes, one thread", "count placements",
         "lacunarity", "multifractal", "local map", "summary row", "volume",
         "volume every placement"]


def picture_corner():
    """The probe's picture, its top-left 600 x 700 pixels."""
    a = np.zeros((600, 700), bool)
    a[::3, ::7] = True
    a[SIDE // 3:SIDE // 2, SIDE // 4:SIDE // 2] = True
    return a


@pytest.mark.parametrize("call", CALLS)
def test_ctrl_c_stops_a_long_call(call):
    proc = subprocess.run([sys.executable, "-c", PROBE, call, str(SIDE)], capture_output=True,
                          text=True, env=os.environ, timeout=120)
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout)
    latency = "none" if out["latency"] is None else f"{out['latency'] * 1000:.0f} ms"
    print(f"{call}: KeyboardInterrupt after {latency}, resident set {out['grown'] / 2**20:+.0f} MiB")
    assert out["interrupted"], f"{call} ended before the interrupt"
    # What the stopped call held is given back: the picture's plane alone is
    # 48 MiB, the scratch of the placements several times that.
    assert out["grown"] < 32 << 20, out["grown"]
    expected = quimbrel.count(picture_corner(), [2, 3, 50])
    assert out["after"] == [list(expected.black), list(expected.white)]
