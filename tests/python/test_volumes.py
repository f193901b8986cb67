"""Volumes through the module: 3-D arrays and stack files with stack=True give
the counts quimbrel-count gives the same voxels; the surface of either set."""
import csv as csv_module
import pickle
import warnings

import numpy as np
import pytest

import quimbrel
from conftest import cli_json, run_cli
from stack_tiff import menger_sponge, write_stack


def cover(mask, n):
    """Brute force: the cubes of side n from (0, 0, 0) holding a voxel of
    `mask`, each weighing its volume inside / n**3."""
    d, h, w = mask.shape
    total = 0.0
    for z in range(0, d, n):
        for y in range(0, h, n):
            for x in range(0, w, n):
                block = mask[z:z + n, y:y + n, x:x + n]
                if block.any():
                    total += block.size / n ** 3
    return total


def surface(inset):
    """Voxels of the set with a voxel not of it among their 26 neighbours,
    outside the volume not of the set."""
    padded = np.pad(inset, 1, constant_values=False)
    d, h, w = inset.shape
    outside = np.zeros_like(inset)
    for dz in range(3):
        for dy in range(3):
            for dx in range(3):
                outside |= ~padded[dz:dz + d, dy:dy + h, dx:dx + w]
    return inset & outside


def test_sponge_array_file_and_command_line_agree(tmp_path):
    sponge = menger_sponge(4)
    grey = np.full((86, 86, 86), 255, np.uint8)
    grey[2:83, 1:82, 3:84][sponge] = 0
    path = tmp_path / "sponge.tif"
    write_stack(path, grey)
    sizes = [1, 3, 9, 27]
    from_bool = quimbrel.count(sponge, sizes, stack=True)
    assert list(from_bool.b_plus_bw) == [160000, 8000, 400, 20]
    assert quimbrel.dimension(from_bool).value == pytest.approx(np.log(20) / np.log(3), abs=1e-12)
    from_array = quimbrel.count(grey, sizes, stack=True, origins="all")
    from_file = quimbrel.count(path, sizes, stack=True, origins="all")
    assert (from_file.width, from_file.height, from_file.depth) == (86, 86, 86)
    cli = cli_json("--stack", "--dimension", "--origins", "all", "--sizes", "1,3,9,27", path)
    assert cli["depth"] == 86
    for r in (from_array, from_file):
        for field in ("black", "white", "blackwhite", "b_plus_bw"):
            assert list(getattr(r, field)) == [s[field] for s in cli["sizes"]]
            assert list(getattr(r.min, field)) == [s["min"][field] for s in cli["sizes"]]
        assert list(r.placements) == [n ** 3 for n in sizes]
        assert quimbrel.dimension(r).value == pytest.approx(cli["dimension"]["value"], abs=1e-12)
        assert quimbrel.dimension(r).value == pytest.approx(2.726833, abs=1e-6)


def test_grey_volume_binarised_as_the_command_line_binarises_the_stack(tmp_path):
    rng = np.random.default_rng(5)
    grey = (rng.integers(0, 120, (9, 21, 70)) + 60 * (np.arange(9) % 3)[:, None, None])
    grey = grey.astype(np.uint8)
    path = tmp_path / "grey.tif"
    write_stack(path, grey)
    for threshold in ("auto", 90):
        array = quimbrel.count(grey, [1, 2, 5], stack=True, threshold=threshold, origins=5)
        stack = quimbrel.count(path, [1, 2, 5], stack=True, threshold=threshold, origins=5)
        cli = cli_json("--stack", "--threshold", threshold, "--origins", 5, "--sizes", "1,2,5",
                       path)
        assert array.threshold == stack.threshold == cli["threshold"]
        for r in (array, stack):
            assert list(r.b_plus_bw) == [s["b_plus_bw"] for s in cli["sizes"]]
            assert list(r.max.white) == [s["max"]["white"] for s in cli["sizes"]]
    # One level for the whole stack: black exactly below it.
    level = quimbrel.count(grey, [1], stack=True, threshold="auto").threshold
    assert quimbrel.count(grey, [1], stack=True, threshold="auto").black[0] == (grey < level).sum()
    with pytest.warns(quimbrel.Warning, match="colours, not two"):
        quimbrel.count(grey, [1], stack=True)


def test_surface_of_either_set_is_the_brute_force_cover():
    rng = np.random.default_rng(22)
    black = rng.random((7, 12, 19)) < 0.6  # True = the set, black
    for n in (1, 2, 3, 5):
        r = quimbrel.count(black, [n], stack=True, surface=True)
        assert r.surface
        assert r.b_plus_bw[0] == pytest.approx(cover(surface(black), n), abs=1e-9)
        w = quimbrel.count(black, [n], stack=True, surface=True, set="white")
        assert w.white[0] + w.blackwhite[0] == pytest.approx(cover(surface(~black), n), abs=1e-9)
    solid = quimbrel.count(black, [2], stack=True)
    assert solid.b_plus_bw[0] == pytest.approx(cover(black, 2), abs=1e-9)


def test_fit_over_the_shortest_side_and_pickle():
    cube = np.ones((24, 48, 64), bool)
    r = quimbrel.count(cube, stack=True)
    assert list(r.sizes) == quimbrel.default_sizes(64, 48, 24) == [2, 3, 4, 6]
    assert quimbrel.dimension(r).value == pytest.approx(3.0, abs=1e-12)
    given = quimbrel.count(cube, [2, 8, 30], stack=True)
    with pytest.warns(quimbrel.Warning, match=r"size 30 exceeds .*\(24 pixels\)"):
        assert quimbrel.dimension(given).sizes == 2
    back = pickle.loads(pickle.dumps(given))
    assert back.depth == 24 and repr(back) == repr(given)
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        assert quimbrel.dimension(back).sizes == 2
    assert quimbrel.dimension(given, fit_sizes=[2, 8, 30]).sizes == 3


@pytest.mark.parametrize("call, message", [
    (lambda: quimbrel.count(np.zeros((4, 4), bool), [2], stack=True),
     "an array of bool of 4 x 4 is not a volume: with stack=True a volume is a file name "
     "(a multi-page TIFF) or a 3-D numpy array (z, y, x) of bool (True = the set, black), "
     "uint8 or uint16 grey levels"),
    (lambda: quimbrel.count(np.zeros((2, 4, 4), np.complex64), [2], stack=True), None),
    (lambda: quimbrel.count(np.zeros((2, 0, 4), np.uint8), [2], stack=True),
     "an array of uint8 of 2 x 0 x 4 has no voxels"),
    (lambda: quimbrel.count(np.zeros((4, 4), bool), [2], surface=True),
     "surface=True counts the surface of a volume: it needs stack=True"),
    (lambda: quimbrel.count(np.zeros((5, 4, 4), bool), [2]),
     "a 3-D array (z, y, x) is counted as a volume with stack=True"),
])
def test_bad_volumes(call, message):
    with pytest.raises(quimbrel.InvalidValue) as e:
        call()
    assert (message or "is not a volume") in str(e.value)


def test_stack_file_refusals(tmp_path):
    path = tmp_path / "mixed.tif"
    write_stack(path, np.zeros((3, 8, 8), np.uint8))
    data = path.read_bytes()
    # The second page's ImageLength, 8, made 7 (its directory's second entry).
    second = data.index(b"\x01\x01\x04\x00\x01\x00\x00\x00\x08\x00", 200)
    path.write_bytes(data[:second + 8] + b"\x07" + data[second + 9:])
    with pytest.raises(quimbrel.BadPicture, match="page 2 is 8 x 7 pixels, page 1 is 8 x 8"):
        quimbrel.count(path, [2], stack=True)
    write_stack(path, np.zeros((10, 10, 10), np.uint8))
    with pytest.raises(quimbrel.BadPicture, match=r"voxels.*\(raise it with max_pixels=N\)"):
        quimbrel.count(path, [2], stack=True, max_pixels=999)
    spaced = tmp_path / "spaced.tif"
    write_stack(spaced, np.zeros((3, 8, 8), np.uint8), "ImageJ=1.54f\nunit=micron\nspacing=3\n")
    with pytest.warns(quimbrel.Warning, match="the slices are 3 micron apart"):
        quimbrel.count(spaced, [2], stack=True)


def test_summary_row_of_a_volume_is_the_command_lines(tmp_path):
    grey = np.full((30, 28, 33), 255, np.uint8)
    grey[:27, :27, :27][menger_sponge(3)] = 0
    grey[0, 0, 0] = 90  # a third level, black still: the window rule's warning
    path = tmp_path / "sponge.tif"
    write_stack(path, grey)
    sizes = "1,3,9"
    csv = tmp_path / "summary.csv"
    run_cli("--stack", "--dimension", "--summary", csv, "--sizes", sizes, path)
    want = csv.read_text().splitlines()[1]
    from_file = quimbrel.summary_row(path, sizes, stack=True)
    assert from_file.text.rstrip("\n") == want
    assert from_file.status == 0 and from_file.error == ""
    # The same voxels as an array: the row but for the file's name in it and
    # in the note of the third level.
    header = quimbrel.summary_header().rstrip("\n").split(",")
    from_array = quimbrel.summary_row(grey, sizes, stack=True)
    assert from_array.notes == ("the volume holds 3 colours" + from_file.notes[0].split(
        "holds 3 colours", 1)[1],)
    fields = next(csv_module.reader([from_array.text.replace(from_array.notes[0],
                                                             from_file.notes[0])]))
    assert fields[1:] == next(csv_module.reader([from_file.text]))[1:]
    assert fields[header.index("depth")] == "30"
    assert float(fields[header.index("dimension")]) == pytest.approx(np.log(20) / np.log(3))
    # A volume refused as count(..., stack=True) refuses it, with and without one.
    for call in (lambda **k: quimbrel.summary_row(grey, sizes, stack=True, **k),
                 lambda **k: quimbrel.check_summary_options(sizes, stack=True, **k)):
        with pytest.raises(quimbrel.InvalidValue, match="lacunarity"):
            call(lacunarity=True)
        with pytest.raises(quimbrel.InvalidValue, match="counts cubes exactly"):
            call(exact=True)
    quimbrel.check_summary_options(sizes, stack=True)
    quimbrel.check_summary_options(sizes, lacunarity=True)
