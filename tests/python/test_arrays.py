"""Arrays of every accepted dtype and layout count exactly as the file of the
same picture does, under every threshold; bool arrays hold the figure as True."""

import pickle
import warnings

import numpy as np
import pytest
from PIL import Image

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
        "bool": (boolean, np.repeat((~boolean * np.uint8(255))[..., None], 3, axis=2)),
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
        # A bool array is black and white already: no threshold applies to it.
        expected = quimbrel.count(str(path), SIZES,
                                  threshold="window" if kind == "bool" else threshold)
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
    r = quimbrel.count(np.zeros((10, 10), bool), range(2, 5))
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


def brute_counts(figure, n):
    """Black, White and BlackWhite boxes of side n over a figure (True = black) whose sides
    n divides: a box is Black when it holds only figure pixels."""
    h, w = figure.shape
    boxes = figure.reshape(h // n, n, w // n, n).swapaxes(1, 2).reshape(h // n, w // n, -1)
    black = boxes.all(axis=2)
    white = ~boxes.any(axis=2)
    return black.sum(), white.sum(), (~black & ~white).sum()


@pytest.mark.parametrize("threshold", ["window", "auto", 0, 128, 255])
def test_true_is_the_counted_figure(threshold):
    rng = np.random.default_rng(3)
    figure = rng.random((72, 144)) < 0.3
    figure[10:40, 20:90] = True  # a solid block: Black boxes at every size
    sizes = [1, 2, 3, 4, 6, 8, 12, 24, 36, 72]
    r = quimbrel.count(figure, sizes, threshold=threshold, jobs=3)
    for i, n in enumerate(sizes):
        assert (r.black[i], r.white[i], r.blackwhite[i]) == brute_counts(figure, n), n
    # The default set is the black one: the True pixels.
    assert r.black[0] == figure.sum()
    assert quimbrel.lacunarity(figure, [1])[0] == pytest.approx(1 / figure.mean())


def grey_cases():
    """Arrays of the new dtypes and layouts, each with the uint8 picture it stands for."""
    rng = np.random.default_rng(5)
    grey = rng.choice(np.array([0, 1, 2, 127, 128, 200, 254, 255], np.uint8), size=(H, W))
    halves = (np.arange(H * W).reshape(H, W) % 255 + 0.5) / 255  # (k + 1/2) / 255: halves
    boolean = rng.random((H, W)) < 0.5
    return {
        "int64": (grey.astype(np.int64), grey),
        "int8 in range": (np.minimum(grey, 127).astype(np.int8), np.minimum(grey, 127)),
        "uint32": (grey.astype(np.uint32), grey),
        "big-endian int16": (grey.astype(">i2"), grey),
        "float64": (grey / 255.0, grey),
        "float32": ((grey / 255.0).astype(np.float32), grey),
        "float16": ((grey / 255.0).astype(np.float16),
                    np.rint((grey / 255.0).astype(np.float16).astype(np.float64) * 255)
                    .astype(np.uint8)),
        "float64 halves": (halves, np.rint(halves * 255).astype(np.uint8)),
        "uint8 H x W x 1": (grey[..., None], grey),
        "float H x W x 1, strided": (np.repeat((grey / 255.0)[..., None], 2, axis=2)[..., :1],
                                     grey),
        "bool H x W x 1": (boolean[..., None], np.where(boolean, 0, 255).astype(np.uint8)),
    }


@pytest.mark.filterwarnings("ignore::quimbrel.Warning")
@pytest.mark.parametrize("name", list(grey_cases()))
def test_other_dtypes_count_as_the_uint8_picture(name):
    array, grey = grey_cases()[name]
    thresholds = ["window"] if array.dtype == bool else ["window", "auto", 0, 1, 128, 255]
    for threshold in thresholds:
        want = quimbrel.count(grey, SIZES, threshold=threshold)
        got = quimbrel.count(array, SIZES, threshold=threshold)
        assert got.threshold == want.threshold, threshold
        for key in ("black", "white", "blackwhite"):
            assert np.array_equal(getattr(got, key), getattr(want, key)), (threshold, key)
    fit = quimbrel.summary_row(grey, "2-16:2")
    assert quimbrel.summary_row(array, "2-16:2").text == fit.text


def write_tiff16(path, samples):
    """A 16-bit grey TIFF of the samples."""
    Image.fromarray(samples.astype("<u2")).save(path, format="TIFF")


@pytest.mark.filterwarnings("ignore::quimbrel.Warning")
def test_uint16_counts_as_the_16_bit_file(tmp_path):
    rng = np.random.default_rng(9)
    levels = np.array([0, 1, 127, 128, 1000, 1027, 1028, 32767, 32896, 65407, 65408, 65535])
    samples = rng.choice(levels, size=(H, W)).astype(np.uint16)
    path = tmp_path / "deep.tif"
    write_tiff16(path, samples)
    # 1027 and 1028 sit on either side of level 4 (1028 = 257 x 4), 65407 and 65408 of the
    # window's white (255 at 8 bits).
    for threshold in ["window", "auto", 0, 4, 128, 255]:
        want = quimbrel.count(str(path), SIZES, threshold=threshold)
        for view in layouts(samples).values():
            got = quimbrel.count(view, SIZES, threshold=threshold)
            assert got.threshold == want.threshold, threshold
            for key in ("black", "white", "blackwhite"):
                assert np.array_equal(getattr(got, key), getattr(want, key)), (threshold, key)
    assert quimbrel.count(samples.astype(">u2"), [1], threshold=4).white[0] == \
        quimbrel.count(samples, [1], threshold=4).white[0]


@pytest.mark.filterwarnings("ignore::quimbrel.Warning")
@pytest.mark.parametrize("mode, suffix", [("1", "bmp"), ("L", "bmp"), ("RGB", "bmp"),
                                          ("RGBA", "png"), ("I;16", "tif")])
def test_pil_images_count_as_their_files(tmp_path, mode, suffix):
    rng = np.random.default_rng(11)
    rgba = rng.integers(0, 256, size=(H, W, 4), dtype=np.uint8)
    rgba[..., 0][rng.random((H, W)) < 0.5] = 255
    if mode == "I;16":
        image = Image.fromarray(rng.integers(0, 65536, size=(H, W)).astype(np.uint16))
    else:
        image = Image.fromarray(rgba, "RGBA").convert(mode)
    assert image.mode == mode
    path = tmp_path / f"picture.{suffix}"
    image.save(path)
    for threshold in ["window", "auto", 128]:
        want = quimbrel.count(str(path), SIZES, threshold=threshold)
        got = quimbrel.count(image, SIZES, threshold=threshold)
        for key in ("black", "white", "blackwhite"):
            assert np.array_equal(getattr(got, key), getattr(want, key)), (threshold, key)
    with pytest.raises(quimbrel.InvalidValue, match="PIL image of mode 'P'"):
        quimbrel.count(image.convert("RGB").convert("P"), [2])


@pytest.mark.parametrize("array, message", [
    (np.array([[0.0, np.nan]]), "picture holds nan at (0, 1): float grey levels run from 0 "
                                "(black) to 1 (white)"),
    (np.array([[0.0, 0.5], [np.inf, 0]], np.float32), "picture holds inf at (1, 0)"),
    (np.array([[1.0, 1.0001]]), "picture holds 1.0001 at (0, 1)"),
    (np.array([[-0.0, -1e-9]]), "picture holds -1e-09 at (0, 1)"),
    (np.array([[0, 256]], np.int16), "picture holds 256 at (0, 1): integer grey levels run "
                                     "from 0 (black) to 255 (white)"),
    (np.array([[-1, 0]], np.int64), "picture holds -1 at (0, 0)"),
    (np.array([[0, 2**40]], np.uint64), "picture holds 1099511627776 at (0, 1)"),
])
def test_values_outside_the_grey_range_are_refused(array, message):
    for call in (lambda: quimbrel.count(array, [1]), lambda: quimbrel.lacunarity(array, [1]),
                 lambda: quimbrel.summary_row(array, [1, 2])):
        with pytest.raises(quimbrel.InvalidValue) as e:
            call()
        assert str(e.value).startswith(message)
    with pytest.raises(quimbrel.InvalidValue) as e:
        quimbrel.count(array[None], [1], stack=True)
    assert str(e.value).startswith(message.replace(" at (", " at (0, "))


MASK_NOTE = ("the picture holds only the integers 0 and 1, as a mask does: as grey levels both "
             "are black; pass mask.astype(bool) to count the 1s as the figure")


def all_warnings(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call()
    return [str(w.message) for w in caught if issubclass(w.category, quimbrel.Warning)]


@pytest.mark.parametrize("array, warned", [
    (np.eye(70, 130, dtype=np.uint8), True),
    (np.eye(70, 130, dtype=np.uint16), True),
    (np.eye(70, 130, dtype=np.int64), True),
    (np.eye(70, 130, dtype=np.uint8)[::-1, ::2], True),  # strided
    (np.ones((70, 130), np.int32), True),  # only 1s
    (np.eye(70, 130, dtype=bool), False),
    (np.eye(70, 130, dtype=np.uint8) * 255, False),
    (np.eye(70, 130, dtype=np.uint8) * 2, False),
    (np.zeros((70, 130), np.uint8), False),
    (np.eye(70, 130), False),  # floats: 0 black, 1 white
])
def test_integer_masks_warn(array, warned):
    for threshold in ("window", 1, "auto"):
        got = all_warnings(lambda: quimbrel.count(array, [2], threshold=threshold))
        assert (MASK_NOTE in got) == warned, threshold
    assert (MASK_NOTE in quimbrel.summary_row(array, [2, 4]).notes) == warned
    volume = np.stack([array, array])
    assert (MASK_NOTE.replace("the picture", "the volume") in
            all_warnings(lambda: quimbrel.count(volume, [2], stack=True))) == warned


def census_cases():
    """uint8 pictures whose levels the census meets in different orders: wide rows of
    64-byte blocks, more than one band of 64 rows."""
    rng = np.random.default_rng(21)
    shape = (150, 333)
    two = np.where(rng.random(shape) < 0.5, 0, 255).astype(np.uint8)
    late_third = two.copy()
    late_third[149, 300] = 128  # one pixel of a third level, in the last band's last block
    run = rng.integers(40, 60, size=shape, dtype=np.uint8)  # a run of levels
    run_and_pair = run.copy()
    run_and_pair[::7, ::5] = 255
    every = rng.integers(0, 256, size=shape, dtype=np.uint8)
    sparse = rng.choice(np.array([0, 30, 90, 200, 255], np.uint8), size=shape)
    return {"two": two, "late third": late_third, "run": run, "run and pair": run_and_pair,
            "every level": every, "sparse levels": sparse,
            "sparse, strided": np.ascontiguousarray(np.repeat(sparse, 2, axis=1))[:, ::2]}


@pytest.mark.parametrize("name", list(census_cases()))
def test_colour_census_of_grey_pictures(name):
    picture = census_cases()[name]
    levels = len(np.unique(picture))
    for jobs in (1, 4):
        got = all_warnings(lambda: quimbrel.count(picture, [2], jobs=jobs))
        if levels > 2:
            assert len(got) == 1 and got[0].startswith(f"the picture holds {levels} colours"), \
                (jobs, got)
        else:
            assert got == [], jobs


@pytest.mark.filterwarnings("ignore::quimbrel.Warning")
def test_volumes_of_other_dtypes_count_as_uint8_volumes():
    rng = np.random.default_rng(8)
    grey = rng.choice(np.array([0, 1, 100, 128, 254, 255], np.uint8), size=(6, 20, 24))
    deep = rng.integers(0, 65536, size=grey.shape).astype(np.uint16)
    narrowed = ((deep.astype(np.uint32) + 128) // 257).astype(np.uint8)  # as stack files narrow
    for array, want in ((grey / 255.0, grey), (grey.astype(np.int32), grey), (deep, narrowed)):
        for threshold in ("window", "auto", 128):
            a = quimbrel.count(array, [1, 2, 3], stack=True, threshold=threshold)
            b = quimbrel.count(want, [1, 2, 3], stack=True, threshold=threshold)
            assert np.array_equal(a.b_plus_bw, b.b_plus_bw), (array.dtype, threshold)
