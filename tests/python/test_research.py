"""The research options in the module, against quimbrel-count: the boundary set,
whole cut boxes, exact counts, the automatic fit range and the local map."""

import pickle

import numpy as np
import pytest

import quimbrel
from conftest import SOURCE_DIR, cli_json, run_cli, sizes_text

CARPET = SOURCE_DIR / "samples" / "carpet.bmp"
TRIANGLE = SOURCE_DIR / "samples" / "triangle.bmp"
SIZES = [2, 3, 5, 8, 13, 21, 34]


@pytest.mark.parametrize("args", [
    {"set": "blackwhite"},
    {"edge": "whole"},
    {"edge": "whole", "origin": "bbox"},
    {"exact": True},
    {"exact": True, "origins": 4},
])
def test_counts_and_fit_equal_the_command_line(args):
    r = quimbrel.count(str(TRIANGLE), SIZES, **args)
    cli_args = []
    for key, value in args.items():
        cli_args += [f"--{key}"] if value is True else [f"--{key}", str(value)]
    record = cli_json("-s", sizes_text(SIZES), "--dimension", *cli_args, TRIANGLE)
    for key in ("black", "white", "blackwhite", "b_plus_bw"):
        assert list(getattr(r, key)) == [s[key] for s in record["sizes"]], key
    if r.min is not None:
        assert list(r.min.black) == [s["min"]["black"] for s in record["sizes"]]
    fit = quimbrel.dimension(r, set=args.get("set", "black"))
    assert fit.value == record["dimension"]["value"]
    assert fit.fit_range is None
    assert pickle.loads(pickle.dumps(r)).black.tolist() == r.black.tolist()


def test_blackwhite_fits_the_blackwhite_column():
    r = quimbrel.count(str(CARPET), SIZES)
    fit = quimbrel.dimension(r, set="blackwhite")
    slope = np.polyfit(-np.log(r.sizes), np.log(r.blackwhite), 1)[0]
    assert fit.value == pytest.approx(slope, abs=1e-12)


def test_exact_counts_of_an_all_black_picture():
    picture = np.ones((5000, 5000), bool)  # True: black
    window = quimbrel.count(picture, [3], jobs=2)
    exact = quimbrel.count(picture, [3], exact=True, jobs=2)
    assert exact.black[0] == pytest.approx((5000 / 3) ** 2, abs=1e-6)
    assert abs(window.black[0] - (5000 / 3) ** 2) > 1


def test_automatic_range_equals_the_command_line(tmp_path):
    r = quimbrel.count(str(CARPET), range(1, 244))
    fit = quimbrel.dimension(r, fit_sizes="auto")
    record = cli_json("-s", "1-243", "--dimension", "--fit-sizes", "auto", CARPET)["dimension"]
    assert list(fit.fit_range) == record["fit_range"]
    assert fit.value == record["value"]
    row = quimbrel.summary_row(str(CARPET), "1-243", fit_sizes="auto")
    summary = tmp_path / "s.csv"
    run_cli("-s", "1-243", "--dimension", "--fit-sizes", "auto", "--summary", summary, CARPET)
    assert summary.read_text().splitlines()[1] + "\n" == row.text
    assert row.text.split(",")[17] == "{}-{}".format(*fit.fit_range)


def test_local_map_of_a_horizontal_line():
    picture = np.zeros((200, 256), bool)
    picture[100, :] = True
    m = quimbrel.local_map(picture, 64, 16, [2, 4, 8, 16])
    assert m.shape == (9, 13) and m.dtype == np.float32
    for l in range(9):
        if l * 16 <= 100 < l * 16 + 64:
            assert np.allclose(m[l], 1.0, atol=1e-6), l
        else:
            assert np.isnan(m[l]).all(), l


def test_local_map_of_the_carpet_aligned_with_it():
    m = quimbrel.local_map(str(CARPET), 243, 243, [1, 3, 9, 27, 81])
    assert m.shape == (3, 3)
    middle = m[1, 1]
    assert np.isnan(middle)  # the carpet's central hole holds no black
    ring = np.delete(m.ravel(), 4)
    assert np.allclose(ring, np.log(8) / np.log(3), atol=1e-6)


@pytest.mark.parametrize("call, message", [
    (lambda: quimbrel.local_map(str(CARPET), 0), "window '0' is not valid"),
    (lambda: quimbrel.local_map(str(CARPET), 9, -1), "step '-1' is not valid"),
    (lambda: quimbrel.local_map(str(CARPET), 1000), "at most the picture's shorter side"),
    (lambda: quimbrel.local_map(str(CARPET), 81, sizes=[3, 3]),
     "a dimension needs at least two distinct sizes"),
    (lambda: quimbrel.count(str(CARPET), [3], edge="cut"),
     "unknown edge rule 'cut' (weight or whole)"),
    (lambda: quimbrel.count(str(CARPET), [3], set="boundary"),
     "unknown set 'boundary' (black, white or blackwhite)"),
])
def test_refused(call, message):
    with pytest.raises(quimbrel.InvalidValue) as e:
        call()
    assert message in str(e.value)
