"""quimbrel.multifractal: the exact multinomial measure, monofractals, the
definition box by box on small pictures, quimbrel-count's JSON, and the
arguments it refuses."""

import math

import numpy as np
import pytest

import quimbrel
from conftest import SOURCE_DIR, cli_json, sizes_text, write_bmp

FIELDS = ("q", "tau", "D", "alpha", "f", "r2_tau", "r2_alpha", "r2_f", "se_tau", "se_alpha",
          "se_f", "sizes")
POWERS_OF_TWO = [16 * 2 ** j for j in range(8)]


@pytest.fixture(scope="module")
def multinomial():
    """The 8th Kronecker power of [[2, 1], [1, 1]] as 16 x 16 blocks on 4096^2 (True =
    black, the figure): cell (i, j) holds 2^a black pixels, a the binary digits where i and j both
    have 0, its first ones in row order."""
    i = np.arange(256)
    zeros = np.vectorize(lambda v: bin(v).count("1"))(~(i[:, None] | i[None, :]) & 0xFF)
    block = np.arange(256).reshape(16, 16)
    black = block[None, None, :, :] < (2 ** zeros)[:, :, None, None]
    return black.transpose(0, 2, 1, 3).reshape(4096, 4096)


def exact(q):
    p = np.array([0.4, 0.2, 0.2, 0.2])
    z = np.sum(p ** q)
    alpha = -np.sum(p ** q / z * np.log2(p))
    tau = -math.log2(z)
    return (alpha if q == 1 else tau / (q - 1)), alpha, q * alpha - tau


def test_multinomial_measure_is_exact(multinomial):
    s = quimbrel.multifractal(multinomial, POWERS_OF_TWO)
    assert s._fields == FIELDS
    assert all(isinstance(getattr(s, name), np.ndarray) for name in FIELDS)
    assert list(s.sizes) == POWERS_OF_TWO
    assert list(s.q) == [-10 + k / 2 for k in range(41)]
    for k, q in enumerate(s.q):
        D, alpha, f = exact(q)
        assert s.D[k] == pytest.approx(D, abs=1e-9)
        assert s.alpha[k] == pytest.approx(alpha, abs=1e-9)
        assert s.f[k] == pytest.approx(f, abs=1e-9)
    published = {-10: (2.254974, 2.321603, 1.588686), 0: (2, 2.071928, 2),
                 1: (1.921928, 1.921928, 1.921928), 2: (1.836501, 1.750500, 1.664498),
                 10: (1.468340, 1.324849, 0.033432)}
    for q, values in published.items():
        k = list(s.q).index(q)
        assert (s.D[k], s.alpha[k], s.f[k]) == pytest.approx(values, abs=1e-6), q


@pytest.mark.parametrize("picture, sizes, expected", [
    ("carpet", [3, 9, 27, 81, 243], math.log(8) / math.log(3)),
    ("black", [2 ** j for j in range(1, 12)], 2.0),
])
def test_monofractals_have_one_dimension_for_every_q(picture, sizes, expected):
    if picture == "carpet":
        picture = str(SOURCE_DIR / "samples" / "carpet.bmp")
    else:
        picture = np.ones((4096, 4096), dtype=bool)  # all black
    s = quimbrel.multifractal(picture, sizes, q="-10:10:2.5")
    for name in ("D", "alpha", "f"):
        np.testing.assert_allclose(getattr(s, name), expected, rtol=0, atol=1e-12, err_msg=name)


def reference(white, sizes, qs, figure_white=False, corner=(0, 0)):
    """The spectrum by its definition: the masses of the boxes wholly inside the picture
    from `corner`, P over the boxes with mass, least-squares slopes against ln N."""
    figure = white if figure_white else ~white
    ox, oy = corner
    lnN, rows = [], []
    for n in sizes:
        part = figure[oy:, ox:]
        h, w = part.shape[0] // n * n, part.shape[1] // n * n
        masses = part[:h, :w].reshape(h // n, n, w // n, n).sum(axis=(1, 3)).ravel()
        masses = masses[masses > 0]
        if masses.size == 0:
            continue
        p = masses / masses.sum()
        row = []
        for q in qs:
            weights = p ** q / np.sum(p ** q)
            row.append((math.log(np.sum(p ** q)), np.sum(weights * np.log(p)),
                        np.sum(weights * np.log(weights)), np.sum(p * np.log(p))))
        lnN.append(math.log(n))
        rows.append(row)
    rows = np.array(rows)  # size x q x (ln Z, alpha, f, P ln P)
    slope = lambda y: np.polyfit(lnN, y, 1)[0]
    out = {"tau": [], "D": [], "alpha": [], "f": []}
    for k, q in enumerate(qs):
        tau = slope(rows[:, k, 0])
        out["tau"].append(tau)
        out["D"].append(slope(rows[:, k, 3]) if q == 1 else tau / (q - 1))
        out["alpha"].append(slope(rows[:, k, 1]))
        out["f"].append(slope(rows[:, k, 2]))
    return out


@pytest.fixture(scope="module")
def blobs():
    rng = np.random.default_rng(21)
    white = rng.random((61, 75)) < 0.55
    white[:5, :] = True  # a white margin: the bounding box's corner is not (0, 0)
    white[:, :3] = True
    white[20:40, 30:50] = False
    return white


@pytest.mark.parametrize("set_, origin", [("black", None), ("white", None), ("black", "bbox"),
                                          ("white", "bbox")])
def test_equals_the_definition_box_by_box(blobs, set_, origin):
    sizes = [2, 3, 4, 6, 9, 12]
    qs = [-3, -1.5, 0, 0.5, 1, 2, 4.25]
    s = quimbrel.multifractal(~blobs, sizes, q=qs, set=set_, origin=origin, jobs=2)
    figure = blobs if set_ == "white" else ~blobs
    corner = (0, 0)
    if origin == "bbox":
        ys, xs = np.nonzero(figure)
        corner = (xs.min(), ys.min())
    ref = reference(blobs, sizes, qs, set_ == "white", corner)
    assert list(s.q) == qs and list(s.sizes) == sizes
    for name in ("tau", "D", "alpha", "f"):
        np.testing.assert_allclose(getattr(s, name), ref[name], rtol=0, atol=1e-9, err_msg=name)


def test_matches_the_command_line(tmp_path, blobs):
    path = tmp_path / "blobs.bmp"
    write_bmp(path, np.where(blobs[:, :, None], 255, 0).astype(np.uint8).repeat(3, axis=2))
    sizes = [2, 3, 4, 5, 8, 13, 100]
    for kwargs, args in [({}, []), ({"origins": 4}, ["--origins", "4"]),
                         ({"fit_sizes": [3, 5, 8]}, ["--fit-sizes", "3,5,8"]),
                         ({"q": "0, 1, 2", "set": "white"}, ["--q=0, 1, 2", "--set", "white"])]:
        if "fit_sizes" not in kwargs:
            # Size 100 exceeds the picture: left out with the command line's note.
            with pytest.warns(quimbrel.Warning, match="size 100 exceeds the picture's shorter "
                                                      "side .* fit_sizes keeps them"):
                s = quimbrel.multifractal(str(path), sizes, **kwargs)
        else:
            s = quimbrel.multifractal(str(path), sizes, **kwargs)
        record = cli_json("--multifractal", "-s", sizes_text(sizes), *args, path)["multifractal"]
        for name in FIELDS:
            expected = [math.nan if v is None else v for v in record[name]]
            np.testing.assert_array_equal(getattr(s, name), expected, err_msg=f"{kwargs} {name}")


@pytest.mark.parametrize("kwargs, message", [
    ({"origins": "all"}, "origins='all' cannot be combined with multifractal(): the masses are "
                         "counted one grid at a time (give a number of placements, or the "
                         "bounding box)"),
    ({"set": "blackwhite"}, "multifractal() measures the mass of the black or the white "
                            "pixels: the blackwhite set has none"),
    ({"q": ""}, None),
    ({"q": "3:1:1"}, None),
    ({"q": [1, "2"]}, "q '2' is not a number"),
    ({"q": [True]}, "q 'True' is not a number"),
    ({"q": [float("nan")]}, None),
    ({"q": 5}, "q must be a q list text ('-10:10:0.5') or a sequence of numbers, not '5'"),
    ({"sizes": [4, 4]}, "multifractal() needs at least two distinct sizes"),
    ({"fit_sizes": [4, 7]}, "fit size 7 is not among the counted sizes"),
])
def test_refused_arguments(blobs, kwargs, message):
    kwargs = {"sizes": [2, 4, 8], **kwargs}
    with pytest.raises(quimbrel.InvalidValue) as e:
        quimbrel.multifractal(blobs, **kwargs)
    if message is not None:
        assert str(e.value) == message


def test_a_picture_without_mass_has_no_spectrum():
    with pytest.raises(quimbrel.InvalidValue, match="no multifractal spectrum: no box wholly "
                                                    "inside the picture holds a pixel of the set"):
        quimbrel.multifractal(np.zeros((32, 32), dtype=bool), [2, 4])
