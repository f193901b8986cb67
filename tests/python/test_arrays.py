"""Arrays of every accepted dtype and layout count exactly as the file of the
same picture does, under every threshold."""

import pickle
import warnings

import numpy as np
import pytest

import quimbrel
from conftest import SAMPLES, over_white, write_bmp

SIZES = [1, 2, 3, 5, 8, 13, 64, 65, 100, 131, 200]
THRESHOLDS = ["window", 0, 1, 128, 254, 255]
H, W = 67, 131  # rows cross 64-bit words, neither side a multiple of most sizes


def pictures():
    """The same kinds of picture as numpy arrays, each with the RGB picture a file holds."""
    rng = np.random.default_rng(16)
    grey = rng.choice(np.array([0, 1, 100, 128, 200, 254, 255], np.uint8), size=(H, W))
    boolean = rng.random((H, W)) < 0.4
    rgb = rng.integers(0, 256, size=(H, W, 3), dtype=np.uint8)
    rgb[..., 0][rng.random((H, W)) < 0.5] = 255  # half the pixels white by the window's rule
    rgba = np.concatenate([rgb, rng.choice(np.array([0, 1, 128, 254, 255], np.uint8),
                                           size=(H, W, 1))], axis=2)
    composited = np.stack([over_white(rgba[..., c], rgba[..., 3]) for c in range(3)], axis=2)
    return {
        "bool": (boolean, np.repeat((boolean * np.uint8(255))[..., None], 3, axis=2)),
        "uint8": (grey, np.repeat(grey[..., None], 3, axis=2)),
        "rgb": (rgb, rgb),
        "rgba": (rgba, composited),
    }


def layouts(a):
    """Views holding the same picture in other memory orders, none of them copied on use."""
    big = np.zeros((a.shape[0] * 2, a.shape[1] * 3) + a.shape[2:], a.dtype)
    big[::2, ::3] = a
    flipped = np.ascontiguousarray(a[::-1, ::-1])
    transposed = np.ascontiguousarray(np.swapaxes(a, 0, 1))
    out = {
        "c": np.ascontiguousarray(a),
        "fortran": np.asfortranarray(a),
        "strided": big[::2, ::3],
        "negative": flipped[::-1, ::-1],
        "transposed": np.swapaxes(transposed, 0, 1),
    }
    if a.ndim == 3:
        reversed_channels = np.ascontiguousarray(a[..., ::-1])
        out["channels_reversed"] = reversed_channels[..., ::-1]
    for name, view in out.items():
        assert np.array_equal(view, a), name
    return out


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("arrays")
    out = {}
    for kind, (array, rgb) in pictures().items():
        path = folder / f"{kind}.bmp"
        write_bmp(path, rgb)
        out[kind] = (array, path)
    return out


@pytest.mark.filterwarnings("ignore::quimbrel.Warning")
@pytest.mark.parametrize("kind", ["bool", "uint8", "rgb", "rgba"])
def test_every_layout_counts_as_the_file(files, kind):
    array, path = files[kind]
    views = layouts(array)
    for threshold in THRESHOLDS:
        expected = quimbrel.count(str(path), SIZES, threshold=threshold)
        assert expected.width == W and expected.height == H
        for name, view in views.items():
            got = quimbrel.count(view, SIZES, threshold=threshold)
            for key in ("black", "white", "blackwhite", "b_plus_bw"):
                assert np.array_equal(getattr(got, key), getattr(expected, key)), \
                    (name, threshold, key)


def colour_warnings(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call()
    return [str(w.message) for w in caught if issubclass(w.category, quimbrel.Warning)]


def test_more_than_two_colours_under_the_windows_rule_warn(files):
    for kind, (array, path) in files.items():
        from_file = colour_warnings(lambda: quimbrel.count(str(path), [2]))
        if kind == "bool":
            assert from_file == []
            continue
        assert len(from_file) == 1 and from_file[0].startswith(f"'{path}' holds "), kind
        colours = from_file[0].split(" holds ")[1]
        assert colours.endswith(" colours, not two: counted by the window's rule (white: red "
                                "255); threshold='auto' or threshold=V makes it black and white "
                                "by luminance")
        for name, view in layouts(array).items():
            assert colour_warnings(lambda: quimbrel.count(view, [2])) == [
                "the picture holds " + colours], (kind, name)
        # A threshold by luminance is deliberate: no warning.
        assert colour_warnings(lambda: quimbrel.count(str(path), [2], threshold=128)) == []
        assert colour_warnings(lambda: quimbrel.count(array, [2], threshold="auto")) == []
    two = np.zeros((4, 4, 3), np.uint8)
    two[0, 0] = 255
    assert colour_warnings(lambda: quimbrel.count(two, [2])) == []


@pytest.mark.filterwarnings("ignore::quimbrel.Warning")
def test_thresholds_decide_as_stated():
    grey = np.array([[0, 127, 128, 254, 255]], np.uint8)
    cases = {
        "window": [0, 0, 0, 0, 1],  # only 255 is white
        128: [0, 0, 1, 1, 1],       # luminance at least the level
        0: [1, 1, 1, 1, 1],
    }
    for threshold, white in cases.items():
        r = quimbrel.count(grey, [1], threshold=threshold)
        assert r.white[0] == sum(white) and r.black[0] == len(white) - sum(white), threshold
    # The window's rule reads red alone; a level reads the luminance.
    rgb = np.array([[[255, 0, 0], [254, 255, 255], [0, 255, 255]]], np.uint8)
    assert quimbrel.count(rgb, [1]).white[0] == 1
    # (299 R + 587 G + 114 B + 500) div 1000: 76, 254, 179
    assert quimbrel.count(rgb, [1], threshold=179).white[0] == 2
    assert quimbrel.count(rgb, [1], threshold="180").white[0] == 1
    # A transparent pixel is white whatever its colour; a half-transparent red over white
    # keeps red 255 but no longer meets a high level.
    rgba = np.array([[[0, 0, 0, 0], [255, 0, 0, 128], [0, 0, 0, 255]]], np.uint8)
    assert quimbrel.count(rgba, [1]).white[0] == 2
    assert quimbrel.count(rgba, [1], threshold=255).white[0] == 1


def test_result_arrays():
    r = quimbrel.count(np.ones((10, 10), bool), range(2, 5))
    assert r.sizes.dtype == np.int32 and r.black.dtype == np.float64
    assert list(r.sizes) == [2, 3, 4] and len(r) == 3
    assert r.file is None and r.threshold == "window"
    assert r.white[0] == 25.0 and r.black[0] == 0.0 and r.b_plus_bw[0] == 0.0
    with pytest.raises(ValueError):
        r.black[0] = 1.0  # the results are read-only


def test_results_pickle():
    for args in ({"threshold": 100}, {"origins": "all", "set": "white"}, {"cover": "mean"},
                 {"origin": "bbox"}):
        r = quimbrel.count(str(SAMPLES[0]), [2, 3, 7], **args)
        back = pickle.loads(pickle.dumps(r))
        assert (back.file, back.width, back.height, back.threshold, back.origins, back.cover) == \
            (r.file, r.width, r.height, r.threshold, r.origins, r.cover)
        for key in ("sizes", "black", "white", "blackwhite", "b_plus_bw"):
            assert np.array_equal(getattr(back, key), getattr(r, key)), key
        if r.placements is None:
            assert back.placements is None
        else:
            assert np.array_equal(back.placements, r.placements)
            assert np.array_equal(back.min.b_plus_bw, r.min.b_plus_bw)
        fit_set = args.get("set", "black")
        assert quimbrel.dimension(back, set=fit_set) == quimbrel.dimension(r, set=fit_set)
