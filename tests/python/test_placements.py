"""Grid placements, cover, the figure's corner, Otsu's threshold, lacunarity
and the default series, through the module, against brute-force versions
written here on small pictures."""

from fractions import Fraction

import numpy as np
import pytest

import quimbrel

KEYS = ("black", "white", "blackwhite", "b_plus_bw")


def placement_counts(white, n, ox, oy):
    """The four quantities of the grid with lines at x = ox, y = oy (mod n); every box
    weighs its area inside the picture over n^2, exactly."""
    h, w = white.shape
    sums = dict.fromkeys(("black", "white", "blackwhite"), Fraction(0))
    for y0 in range(oy - n if oy else 0, h, n):
        for x0 in range(ox - n if ox else 0, w, n):
            box = white[max(y0, 0):y0 + n, max(x0, 0):x0 + n]
            if box.size == 0:
                continue
            kind = "white" if box.all() else ("black" if not box.any() else "blackwhite")
            sums[kind] += Fraction(box.size, n * n)
    sums["b_plus_bw"] = sums["black"] + sums["blackwhite"]
    return sums


def every_placement(white, n):
    return [placement_counts(white, n, ox, oy) for oy in range(n) for ox in range(n)]


@pytest.fixture(scope="module")
def small():
    rng = np.random.default_rng(14)
    white = rng.random((13, 17)) < 0.6
    white[4:9, 6:12] = False  # a black block, so that large boxes differ too
    return white


def test_every_placement_min_mean_max(small):
    sizes = [1, 2, 3, 5, 13, 20]
    r = quimbrel.count(~small, sizes, origins="all")
    assert r.origins == "all" and r.cover == "min"
    assert list(r.placements) == [n * n for n in sizes]
    origin = quimbrel.count(~small, sizes)
    for key in KEYS:  # the (0, 0) counts stay the window's
        assert np.array_equal(getattr(r, key), getattr(origin, key)), key
    for i, n in enumerate(sizes):
        counts = every_placement(small, n)
        for key in KEYS:
            values = [c[key] for c in counts]
            assert getattr(r.min, key)[i] == float(min(values)), (n, key)
            assert getattr(r.max, key)[i] == float(max(values)), (n, key)
            assert getattr(r.mean, key)[i] == pytest.approx(float(sum(values) / len(values)),
                                                           rel=1e-13, abs=1e-13), (n, key)


def test_sampled_placements_take_every_one_when_there_are_fewer(small):
    r = quimbrel.count(~small, [2, 3, 8], origins=9)
    assert list(r.placements) == [4, 9, 9]
    every = quimbrel.count(~small, [2, 3], origins="all")
    for key in KEYS:
        assert np.array_equal(getattr(r.min, key)[:2], getattr(every.min, key)), key


def test_cover_decides_what_the_fit_uses(small):
    sizes = [1, 2, 3, 4]
    r = {cover: quimbrel.count(~small, sizes, origins="all", cover=cover)
         for cover in ("min", "mean", "origin")}
    for cover, counts in (("min", r["min"].min), ("mean", r["mean"].mean),
                          ("origin", r["origin"])):
        fit = quimbrel.dimension(r[cover])
        logs = np.log(counts.b_plus_bw)
        slope = np.polyfit(-np.log(np.array(sizes, float)), logs, 1)[0]
        assert fit.value == pytest.approx(slope, rel=1e-12), cover
    assert quimbrel.dimension(r["origin"]) == quimbrel.dimension(quimbrel.count(~small, sizes))


def test_bounding_box_origin():
    white = np.ones((20, 30), bool)
    white[7:15, 11:20] = False  # the figure's corner: (11, 7)
    for fit_set, corner in (("black", (11, 7)), ("white", (0, 0))):
        r = quimbrel.count(~white, [3, 4, 8], origin="bbox", set=fit_set)
        assert r.origins == "bbox" and list(r.placements) == [1, 1, 1]
        for i, n in enumerate([3, 4, 8]):
            want = placement_counts(white, n, corner[0] % n, corner[1] % n)
            for key in KEYS:
                assert getattr(r.min, key)[i] == float(want[key]), (fit_set, n, key)
                assert getattr(r.max, key)[i] == float(want[key]), (fit_set, n, key)


@pytest.mark.parametrize("levels, expected", [
    ((0, 255), 128),
    ((40, 60), 50),
    ((77,), 128),  # one luminance: nothing to split
])
def test_auto_threshold_is_otsus_level(tmp_path, levels, expected):
    grey = np.array([levels[i % len(levels)] for i in range(12 * 7)], np.uint8).reshape(12, 7)
    r = quimbrel.count(grey, [1], threshold="auto")
    assert r.threshold == expected
    assert r.white[0] == np.count_nonzero(grey >= expected)
    rgb = np.repeat(grey[..., None], 3, axis=2)
    assert quimbrel.count(rgb, [1], threshold="auto").threshold == expected


def test_auto_threshold_of_a_file_and_of_its_array(tmp_path):
    from conftest import write_bmp
    rng = np.random.default_rng(5)
    rgb = rng.integers(0, 256, size=(31, 45, 3), dtype=np.uint8)
    path = tmp_path / "colours.bmp"
    write_bmp(path, rgb)
    from_file = quimbrel.count(str(path), [1, 2, 5], threshold="auto")
    from_array = quimbrel.count(rgb, [1, 2, 5], threshold="auto")
    assert from_file.threshold == from_array.threshold
    assert 1 <= from_file.threshold <= 255
    assert np.array_equal(from_file.b_plus_bw, from_array.b_plus_bw)


def brute_lacunarity(figure, r):
    h, w = figure.shape
    if r > h or r > w:
        return float("nan")
    c = np.pad(figure.astype(np.int64).cumsum(0).cumsum(1), ((1, 0), (1, 0)))
    m = c[r:, r:] - c[:-r, r:] - c[r:, :-r] + c[:-r, :-r]
    mean = m.mean()
    return float("nan") if mean == 0 else float((m.astype(float) ** 2).mean() / mean ** 2)


def test_lacunarity(small):
    sizes = [1, 2, 3, 7, 13, 14, 17]
    for fit_set, figure in (("black", ~small), ("white", small)):
        got = quimbrel.lacunarity(~small, sizes, set=fit_set)
        want = [brute_lacunarity(figure, r) for r in sizes]
        assert got.dtype == np.float64 and len(got) == len(sizes)
        np.testing.assert_allclose(got, want, rtol=1e-13, equal_nan=True)
    assert np.isnan(quimbrel.lacunarity(np.zeros((5, 5), bool), [2])[0])  # no black pixel


def test_default_series():
    assert quimbrel.default_sizes(729, 729) == [2, 3, 4, 6, 8, 11, 16, 23, 32, 45, 64, 91, 128,
                                                181]
    picture = np.zeros((100, 64), bool)
    assert list(quimbrel.count(picture).sizes) == quimbrel.default_sizes(64, 100)
    # Below 8 pixels a side the series is empty, and nothing can be fitted.
    tiny = quimbrel.count(np.zeros((7, 50), bool))
    assert len(tiny) == 0 and tiny.b_plus_bw.shape == (0,)
    with pytest.raises(quimbrel.InvalidValue) as e:
        quimbrel.dimension(tiny)
    assert str(e.value) == "no dimension: 0 sizes with a non-zero count, a fit needs at least two"


def test_a_cover_given_for_the_one_grid_weighs_boxes_exactly():
    # 10 x 10 at N = 3: the counter's 32-bit sums and the exact weights differ
    # in their last bits; cover="min" of the single grid takes the exact ones.
    white = np.zeros((10, 10), bool)
    white[::2, ::3] = True
    sizes = [3, 4, 6, 7]
    plain = quimbrel.count(~white, sizes)
    given = quimbrel.count(~white, sizes, cover="min")
    assert plain.cover == "origin" and given.cover == "min"
    assert given.placements is None and given.min is None  # one placement: nothing to show
    exact = [float(placement_counts(white, n, 0, 0)["b_plus_bw"]) for n in sizes]
    logs = np.log(np.array(exact))
    slope = np.polyfit(-np.log(np.array(sizes, float)), logs, 1)[0]
    assert quimbrel.dimension(given).value == pytest.approx(slope, rel=1e-12)
    assert quimbrel.dimension(plain) == quimbrel.dimension(quimbrel.count(~white, sizes,
                                                                         cover="origin"))


@pytest.mark.parametrize("kwargs, message", [
    ({"origins": 0},
     "origins '0' is not valid: it must be 'all' or a whole number from 1 to 1000000"),
    ({"origins": "some"},
     "origins 'some' is not valid: it must be 'all' or a whole number from 1 to 1000000"),
    ({"origins": 1000001},
     "origins '1000001' is not valid: it must be 'all' or a whole number from 1 to 1000000"),
    ({"origin": "centre"}, "origin 'centre' is not valid: the only placement it takes is 'bbox'"),
    ({"origin": "bbox", "origins": 4},
     "origin 'bbox' lays one grid: it cannot be combined with origins 4"),
    ({"set": "grey"}, "unknown set 'grey' (black, white or blackwhite)"),
])
def test_bad_placement_values(small, kwargs, message):
    with pytest.raises(quimbrel.InvalidValue) as e:
        quimbrel.count(~small, [2], **kwargs)
    assert str(e.value) == message
