"""Failures raise the module's exception types, with quimbrel-count's messages."""

import errno
import json
import os
import pickle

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
    for private, builtin in ((quimbrel._FileNotFound, FileNotFoundError),
                             (quimbrel._PermissionDenied, PermissionError),
                             (quimbrel._IsADirectory, IsADirectoryError)):
        assert issubclass(private, quimbrel.FileError) and issubclass(private, builtin)
        assert not issubclass(private, ValueError)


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
    (lambda: quimbrel.count(np.zeros((4, 4), np.complex64), [2]),
     "an array of complex64 of 4 x 4 is not a picture: a picture is a file name, a PIL image "
     "or a numpy array of height x width (or height x width x 1): bool (True = the figure, "
     "black), uint8 or uint16 grey levels, float grey levels from 0 to 1, or other integers "
     "from 0 to 255; or uint8 of height x width x 3 (RGB) or x 4 (RGBA)"),
    (lambda: quimbrel.count(np.zeros((4, 4, 3), np.float32), [2]), None),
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


def os_error_cases(folder):
    """Files the system refuses, with the errno and the built-in type that says why."""
    plain = folder / "plain.bmp"
    write_bmp(plain, np.zeros((8, 8, 3), np.uint8))
    cases = {
        "missing": (folder / "missing.bmp", errno.ENOENT, FileNotFoundError),
        "folder": (folder, errno.EISDIR, IsADirectoryError),
        # A path through a file: refused alike for every user, root included.
        "through a file": (plain / "x.bmp", errno.ENOTDIR, OSError),
    }
    if os.geteuid() != 0:  # root reads a file whatever its mode
        locked = folder / "locked.bmp"
        write_bmp(locked, np.zeros((8, 8, 3), np.uint8))
        locked.chmod(0)
        cases["unreadable"] = (locked, errno.EACCES, PermissionError)
    return cases


VOLUME_CALLS = {
    "count": lambda f: quimbrel.count(f, [2]),
    "count stack": lambda f: quimbrel.count(f, [2], stack=True),
    "lacunarity": lambda f: quimbrel.lacunarity(f, [2]),
    "local_map": lambda f: quimbrel.local_map(f, 4),
    "multifractal": lambda f: quimbrel.multifractal(f, [2, 4]),
}


def test_file_errors_are_the_builtin_os_errors(tmp_path):
    for name, (path, code, builtin) in os_error_cases(tmp_path).items():
        message = cli_message(path)
        for call_name, call in VOLUME_CALLS.items():
            for given in (str(path), path, os.fsencode(path)):
                with pytest.raises(builtin) as e:
                    call(given)
                err = e.value
                where = (name, call_name, type(given).__name__)
                assert isinstance(err, quimbrel.FileError) and not isinstance(err, ValueError), \
                    where
                assert err.errno == code and err.strerror == os.strerror(code), where
                assert err.filename == str(path) and err.kind == "file", where
                # The specific built-in types only for their own errno.
                assert isinstance(err, FileNotFoundError) == (code == errno.ENOENT), where
                assert isinstance(err, IsADirectoryError) == (code == errno.EISDIR), where
                assert str(err) == message, where
        back = pickle.loads(pickle.dumps(err))
        assert (type(back), back.errno, back.strerror, back.filename, back.kind, str(back)) == \
            (type(err), err.errno, err.strerror, err.filename, err.kind, str(err)), name
    # A file that is there but no picture: no errno, the name all the same.
    text = tmp_path / "notes.bmp"
    text.write_text("not a picture\n")
    with pytest.raises(quimbrel.BadPicture) as e:
        quimbrel.count(text, [2])
    assert e.value.errno is None and e.value.filename == str(text)


# Every function that takes pictures, and each argument it checks, with a value of the
# wrong type; the message must name the argument.
PICTURE = np.zeros((8, 8), np.uint8)
BAD_ARGUMENTS = {
    "sizes": 2.5, "jobs": "4", "max_pixels": "x", "set": 3, "exact": "yes",
    "threshold": np.zeros((300, 300)), "origins": 2.5, "cover": 3, "origin": 3, "edge": 1,
    "stack": "no", "surface": "no", "lacunarity": "no", "fit_sizes": 2.5, "q": "a",
    "window": "8", "step": 1.5,
}
FUNCTIONS = {
    "count": (lambda **kw: quimbrel.count(PICTURE, **kw),
              ["sizes", "jobs", "max_pixels", "set", "exact", "threshold", "origins", "cover",
               "origin", "edge", "stack", "surface"]),
    "lacunarity": (lambda **kw: quimbrel.lacunarity(PICTURE, **kw),
                   ["sizes", "jobs", "max_pixels", "set", "threshold"]),
    "local_map": (lambda **kw: quimbrel.local_map(PICTURE, **{"window": 4, **kw}),
                  ["window", "step", "sizes", "jobs", "max_pixels", "set", "exact",
                   "threshold", "edge"]),
    "multifractal": (lambda **kw: quimbrel.multifractal(PICTURE, **kw),
                     ["sizes", "q", "set", "origin", "origins", "threshold", "jobs",
                      "fit_sizes", "max_pixels"]),
    "summary_row": (lambda **kw: quimbrel.summary_row(PICTURE, **kw),
                    ["sizes", "set", "fit_sizes", "threshold", "origins", "cover", "origin",
                     "lacunarity", "jobs", "max_pixels", "edge", "exact", "stack"]),
    "check_summary_options": (lambda **kw: quimbrel.check_summary_options(**kw),
                              ["sizes", "set", "fit_sizes", "threshold", "origins", "cover",
                               "origin", "lacunarity", "jobs", "max_pixels", "edge", "exact",
                               "stack"]),
    "dimension": (lambda **kw: quimbrel.dimension(quimbrel.count(PICTURE, [2, 4]), **kw),
                  ["set", "fit_sizes"]),
}


@pytest.mark.parametrize("function, argument", [
    (f, a) for f, (_, arguments) in FUNCTIONS.items() for a in arguments])
def test_bad_arguments_name_the_argument(function, argument):
    call = FUNCTIONS[function][0]
    with pytest.raises(quimbrel.InvalidValue) as e:
        call(**{argument: BAD_ARGUMENTS[argument]})
    message = str(e.value)
    assert argument.split("_")[0] in message, message
    assert len(message) < 300 and "\n" not in message, message  # no array dumped


@pytest.mark.parametrize("call, message", [
    (lambda: quimbrel.dimension(3), "result '3' is not valid: it must be a quimbrel."
                                    "CountResult, what count() returns"),
    (lambda: quimbrel.count(PICTURE, [2], jobs=True),
     "jobs 'True' is not valid: 0 (every core) or a number of threads from 1 to 1024"),
    (lambda: quimbrel.count(PICTURE, [2], jobs=np.int64(2000)),
     "jobs 2000 is not valid: 0 (every core) or a number of threads from 1 to 1024"),
    (lambda: quimbrel.count(PICTURE, [2], exact=1), "exact '1' is not valid: it must be True "
                                                     "or False"),
    (lambda: quimbrel.count(PICTURE, [2], threshold=np.zeros((300, 300))),
     "threshold 'an array of float64 of 300 x 300' is not valid: it must be 'window', 'auto' "
     "or a level from 0 to 255"),
    (lambda: quimbrel.dimension(quimbrel.count(PICTURE, [2, 4]), fit_sizes=[0]),
     "fit_sizes: size '0' is below 1"),
    (lambda: quimbrel.size_list(3), "text '3' is not a size list text"),
])
def test_bad_argument_messages(call, message):
    with pytest.raises(quimbrel.InvalidValue) as e:
        call()
    assert str(e.value) == message


def test_flags_take_numpy_bools():
    volume = np.zeros((4, 4, 4), bool)
    assert quimbrel.count(volume, [2], stack=np.True_, exact=np.False_).depth == 4


def test_size_text_in_every_function():
    picture = np.zeros((64, 64), bool)
    picture[8:40, 8:56] = True
    picture[20:30, 20:30] = False
    text, fit_text = "2-16:2", "2, 4, 8"
    sizes, fit = [2, 4, 6, 8, 10, 12, 14, 16], [2, 4, 8]
    r = quimbrel.count(picture, text)
    assert list(r.sizes) == sizes
    assert quimbrel.dimension(r, fit_sizes=fit_text) == quimbrel.dimension(r, fit_sizes=fit)
    assert np.array_equal(quimbrel.lacunarity(picture, text),
                          quimbrel.lacunarity(picture, sizes))
    assert np.array_equal(quimbrel.local_map(picture, 32, 16, "2-8:2"),
                          quimbrel.local_map(picture, 32, 16, [2, 4, 6, 8]), equal_nan=True)
    a = quimbrel.multifractal(picture, text, fit_sizes=fit_text)
    b = quimbrel.multifractal(picture, sizes, fit_sizes=fit)
    assert list(a.sizes) == fit and np.array_equal(a.tau, b.tau)
    assert quimbrel.summary_row(picture, text, fit_sizes=fit_text) == \
        quimbrel.summary_row(picture, sizes, fit_sizes=fit)
    quimbrel.check_summary_options(text, fit_sizes=fit_text)
    volume = np.stack([picture] * 16)
    assert quimbrel.summary_row(volume, text, fit_sizes=fit_text, stack=True) == \
        quimbrel.summary_row(volume, sizes, fit_sizes=fit, stack=True)
    with pytest.raises(quimbrel.InvalidValue) as e:
        quimbrel.dimension(r, fit_sizes="2-x")
    assert str(e.value) == "fit_sizes: malformed size list item '2-x'"


NAME_CALLS = {
    "count": lambda f: quimbrel.count(f, [3]),
    "count stack": lambda f: quimbrel.count(f, [3], stack=True),
    "lacunarity": lambda f: quimbrel.lacunarity(f, [3]),
    "local_map": lambda f: quimbrel.local_map(f, 8),
    "multifractal": lambda f: quimbrel.multifractal(f, [2, 4]),
    "summary_row": lambda f: quimbrel.summary_row(f, [3, 5]),
    "summary_row stack": lambda f: quimbrel.summary_row(f, [3, 5], stack=True),
}


@pytest.mark.parametrize("call", list(NAME_CALLS))
def test_a_nul_in_a_file_name_is_refused(tmp_path, call):
    # The name up to the NUL is a real file: it must not be counted in its place.
    there = tmp_path / "there.bmp"
    write_bmp(there, np.zeros((16, 16, 3), np.uint8))
    for name in (str(there) + "\0.tif", os.fsencode(there) + b"\0"):
        with pytest.raises(ValueError, match="embedded null byte") as e:
            NAME_CALLS[call](name)
        assert isinstance(e.value, quimbrel.InvalidValue) and not isinstance(e.value, OSError)
