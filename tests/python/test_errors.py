"""Failures raise the module's exception types, with quimbrel-count's messages."""

import json

import numpy as np
import pytest

import quimbrel
from conftest import SAMPLES, run_cli, write_bmp

PICTURE = np.zeros((8, 8), np.uint8)


def cli_message(*args):
    proc = run_cli(*args, check=False)
    assert proc.returncode != 0
    prefix = "quimbrel-count: "
    first = proc.stderr.splitlines()[0]
    assert first.startswith(prefix), proc.stderr
    return first[len(prefix):]


def test_exception_types():
    assert issubclass(quimbrel.InvalidValue, quimbrel.Error)
    assert issubclass(quimbrel.InvalidValue, ValueError)
    assert issubclass(quimbrel.FileError, quimbrel.Error)
    assert issubclass(quimbrel.FileError, OSError)
    assert issubclass(quimbrel.BadPicture, quimbrel.FileError)
    assert issubclass(quimbrel.BadPicture, quimbrel.InvalidValue)
    assert not issubclass(quimbrel.FileError, ValueError)


# Sizes the command line refuses with the same words.
@pytest.mark.parametrize("sizes, cli_sizes", [
    ([0], "0"),
    ([3, 0, 5], "3,0,5"),
    ([2**31], "2147483648"),
    ([], ""),
])
def test_bad_sizes_as_on_the_command_line(sizes, cli_sizes):
    with pytest.raises(quimbrel.InvalidValue) as e:
        quimbrel.count(PICTURE, sizes)
    assert str(e.value) == cli_message("-s", cli_sizes, SAMPLES[0])
    assert e.value.kind == "value"


@pytest.mark.parametrize("call, message", [
    (lambda: quimbrel.count(PICTURE, [-1]), "size '-1' is below 1"),
    (lambda: quimbrel.count(PICTURE, [2.5]), "malformed size list item '2.5'"),
    (lambda: quimbrel.count(PICTURE, b"2,3"), "sizes must be a sequence of whole numbers, "
                                              "not the text 'b'2,3''"),
    (lambda: quimbrel.count(PICTURE, "2, x"), "malformed size list item 'x'"),
    (lambda: quimbrel.count(PICTURE, "2 3"), "malformed size list item '2 3'"),
    (lambda: quimbrel.count(PICTURE, [2], threshold=256),
     "threshold '256' is not valid: it must be 'window', 'auto' or a level from 0 to 255"),
    (lambda: quimbrel.count(PICTURE, [2], threshold="dark"),
     "threshold 'dark' is not valid: it must be 'window', 'auto' or a level from 0 to 255"),
    (lambda: quimbrel.count(PICTURE, [2], jobs=-1),
     "jobs -1 is not valid: 0 (every core) or a number of threads from 1 to 1024"),
    (lambda: quimbrel.count(PICTURE, [2], jobs=1025),
     "jobs 1025 is not valid: 0 (every core) or a number of threads from 1 to 1024"),
    (lambda: quimbrel.count(PICTURE, [2], cover="max"),
     "unknown cover 'max' (min, mean or origin)"),
    (lambda: quimbrel.count(np.zeros((4, 4), np.float64), [2]),
     "an array of float64 of 4 x 4 is not a picture: a picture is a file name or a numpy "
     "array: 2-D bool (True = white) or uint8, or 3-D uint8 of height x width x 3 (RGB) "
     "or x 4 (RGBA)"),
    (lambda: quimbrel.count(np.zeros((4, 4, 2), np.uint8), [2]), None),
    (lambda: quimbrel.count(np.zeros(16, np.uint8), [2]), None),
    (lambda: quimbrel.count(np.zeros((0, 4), np.uint8), [2]),
     "an array of uint8 of 0 x 4 has no pixels"),
    (lambda: quimbrel.count(12, [2]), None),
    (lambda: quimbrel.dimension(quimbrel.count(PICTURE, [2, 3]), set="grey"),
     "unknown set 'grey' (black, white or blackwhite)"),
])
def test_bad_values(call, message):
    with pytest.raises(quimbrel.InvalidValue) as e:
        call()
    assert not isinstance(e.value, OSError)
    if message is not None:
        assert str(e.value) == message
    else:
        assert "is not a picture" in str(e.value)


def test_no_fit_as_on_the_command_line(tmp_path):
    white = np.full((64, 64), 255, np.uint8)  # no black box at any size
    with pytest.raises(quimbrel.InvalidValue) as e:
        quimbrel.dimension(quimbrel.count(white, [2, 4]))
    assert str(e.value) == "no dimension: 0 sizes with a non-zero count, a fit needs at least two"
    black = tmp_path / "black.bmp"
    write_bmp(black, np.zeros((40, 30, 3), np.uint8))
    with pytest.raises(quimbrel.InvalidValue) as e:
        quimbrel.dimension(quimbrel.count(str(black), [2, 5]), set="white")
    assert str(e.value) == cli_message("-s", "2,5", "--dimension", "--set", "white", black)


def file_cases(folder):
    text = folder / "notes.bmp"
    text.write_text("not a picture\n")
    truncated = folder / "truncated.bmp"
    truncated.write_bytes((SAMPLES[0].parent / "carpet.bmp").read_bytes()[:100])
    other = folder / "notes.png"
    other.write_text("not a picture either\n")
    return {
        "missing": (folder / "missing.bmp", quimbrel.FileError, "file"),
        "folder": (folder, quimbrel.FileError, "file"),
        "not a bitmap": (text, quimbrel.BadPicture, "malformed"),
        "truncated": (truncated, quimbrel.BadPicture, "malformed"),
        "not a picture": (other, quimbrel.BadPicture, "unsupported"),
    }


def test_file_errors_carry_the_command_lines_message(tmp_path):
    for name, (path, error_type, kind) in file_cases(tmp_path).items():
        for given in (str(path), path, bytes(str(path), "utf-8")):
            with pytest.raises(error_type) as e:
                quimbrel.count(given, [2])
            assert isinstance(e.value, OSError), name
            # Only a file that is there but holds no usable picture is a bad value too.
            assert isinstance(e.value, ValueError) == (error_type is quimbrel.BadPicture), name
            assert e.value.kind == kind, name
            assert str(e.value) == cli_message(path), name


def test_pixel_limit_as_on_the_command_line():
    dot = SAMPLES[0].parent / "dot.bmp"  # 64 x 64
    with pytest.raises(quimbrel.BadPicture) as e:
        quimbrel.count(str(dot), [2], max_pixels=4095)
    # The command line's message; its hint names the module's argument.
    assert str(e.value) == cli_message("--max-pixels", "4095", dot).replace(
        "--max-pixels N", "max_pixels=N")
    assert e.value.kind == "value"
    assert quimbrel.count(str(dot), [2], max_pixels=4096).width == 64
    assert quimbrel.count(str(dot), [2], max_pixels=0).width == 64  # no limit
    # An array is in memory already: no limit applies.
    assert quimbrel.count(np.zeros((64, 64), bool), [2], max_pixels=1).width == 64
    with pytest.raises(quimbrel.InvalidValue) as e:
        quimbrel.count(str(dot), [2], max_pixels=-1)
    assert str(e.value) == "max_pixels '-1' is not a pixel count (0 or more)"


def test_notes_on_the_fit_are_warnings():
    picture = np.zeros((20, 30), bool)
    picture[5:15, 5:25] = True
    r = quimbrel.count(picture, [2, 4, 25, 40, 40])
    with pytest.warns(quimbrel.Warning) as notes:
        fit = quimbrel.dimension(r)
    assert [str(n.message) for n in notes] == [
        "the picture: sizes 25, 40 exceed the picture's shorter side (20 pixels) and are left "
        "out of the fit; fit_sizes keeps them"]
    assert fit.sizes == 2
    assert quimbrel.dimension(r, fit_sizes=[2, 25]).sizes == 2  # listed: kept
    # Fit sizes outside the sizes given are refused, as quimbrel-count refuses them ...
    with pytest.raises(quimbrel.InvalidValue) as e:
        quimbrel.dimension(r, fit_sizes=[2, 25, 7])
    assert str(e.value) == "fit size 7 is not among the counted sizes"
    with pytest.raises(quimbrel.InvalidValue) as e:
        quimbrel.dimension(r, fit_sizes=[4, 4])
    assert str(e.value) == "fit_sizes needs at least two distinct sizes"
    with pytest.raises(quimbrel.InvalidValue) as e:
        quimbrel.dimension(quimbrel.count(picture, [4, 4]))
    assert str(e.value) == "a dimension needs at least two distinct sizes"
    # ... and only noted for the default series, which differs from picture to picture.
    default = quimbrel.count(picture)  # 2, 3, 4
    with pytest.warns(quimbrel.Warning) as notes:
        fit = quimbrel.dimension(default, fit_sizes=[2, 4, 7, 9, 7])
    assert [str(n.message) for n in notes] == [
        "the picture: fit sizes 7, 9 are not among the sizes counted for it"]
    assert fit.sizes == 2


def test_one_size_grammar_in_the_module_and_the_command_line():
    for text in ("3, 9, 27", "2-8", " 2-10:4 ,20"):
        got = quimbrel.count(PICTURE, text)
        assert list(got.sizes) == quimbrel.size_list(text), text
        cli = run_cli("-f", "json", "-s", text, SAMPLES[0])
        assert list(quimbrel.count(str(SAMPLES[0]), text).sizes) == \
            [s["size"] for s in json.loads(cli.stdout)["sizes"]], text
    assert quimbrel.size_list("2-8") == list(range(2, 9))
    # One D from the module and the command line for the same picture and sizes.
    carpet = [p for p in SAMPLES if p.name == "carpet.bmp"][0]
    cli = json.loads(run_cli("-f", "json", "--dimension", "-s", "3, 9, 27", carpet).stdout)
    got = quimbrel.dimension(quimbrel.count(str(carpet), "3, 9, 27"))
    assert got.value == cli["dimension"]["value"]
    assert cli["notes"] == [] and cli["version"] == quimbrel.__version__
    row = quimbrel.summary_row(str(carpet), "3, 9, 27")
    assert row.text.split(",")[14:17] == ["black", "", quimbrel.__version__]


def test_file_names_as_bytes_str_and_paths(tmp_path):
    import os
    import pathlib
    want = quimbrel.count(str(SAMPLES[0]), [3])
    for name in (os.fsencode(SAMPLES[0]), pathlib.Path(SAMPLES[0])):
        assert list(quimbrel.count(name, [3]).b_plus_bw) == list(want.b_plus_bw)
    with pytest.raises(ValueError, match="null"):
        quimbrel.count(str(SAMPLES[0]) + "\0x", [3])
    with pytest.raises(ValueError, match="null"):
        quimbrel.summary_row(os.fsencode(SAMPLES[0]) + b"\0", [3, 5])
