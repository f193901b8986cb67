"""The package's surface: docstrings and typed signatures of every public name,
stubs that match it, and the results as records, dicts, pandas tables and
arrays (each value equal to the result's own property)."""

import ast
import inspect
import json
import math
import os
import pathlib
import pickle
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import quimbrel
from conftest import write_bmp

PACKAGE = pathlib.Path(quimbrel.__file__).parent
FUNCTIONS = sorted(n for n in quimbrel.__all__ if inspect.isroutine(getattr(quimbrel, n)))
CLASSES = sorted(n for n in quimbrel.__all__ if inspect.isclass(getattr(quimbrel, n)))
COUNTS = ("black", "white", "blackwhite", "b_plus_bw")


def own_members(cls):
    """The public attributes a class defines itself (not those of tuple, ndarray, object)."""
    return {name for klass in cls.__mro__ if klass.__module__ == "quimbrel"
            for name in vars(klass) if not name.startswith("_")}


@pytest.fixture(scope="module")
def picture_file(tmp_path_factory):
    """A 37 x 29 random black-and-white picture (cut boxes at every size) as a bitmap."""
    rng = np.random.default_rng(3)
    white = rng.random((29, 37)) < 0.6
    path = tmp_path_factory.mktemp("package") / "noise.bmp"
    write_bmp(path, np.repeat((white * 255).astype(np.uint8)[:, :, None], 3, axis=2))
    return path


def test_every_public_name_and_member_has_a_docstring():
    missing = []
    for name in quimbrel.__all__:
        value = getattr(quimbrel, name)
        if not (inspect.getdoc(value) or "").strip():
            missing.append(name)
        if inspect.isclass(value):
            for member in own_members(value):
                doc = inspect.getdoc(getattr(value, member)) or ""
                if not doc.strip() or doc.startswith("Alias for field number"):
                    missing.append(f"{name}.{member}")
    assert quimbrel.__doc__ and not missing, missing


@pytest.mark.parametrize("name", FUNCTIONS)
def test_help_shows_python_types(name):
    function = getattr(quimbrel, name)
    assert function.__module__ == "quimbrel"
    if inspect.isfunction(function):  # written in Python: its own annotations
        signature = inspect.signature(function)
        assert signature.return_annotation is not inspect.Signature.empty
        assert all(p.annotation is not p.empty for p in signature.parameters.values())
        return
    first = inspect.getdoc(function).splitlines()[0]  # native: the docstring's first line
    assert first.startswith(f"{name}(") and ") -> " in first, first
    for word in ("handle", "object", "arg0"):
        assert word not in first, first


def test_count_signature_in_help():
    import pydoc
    text = pydoc.render_doc(quimbrel.count)
    assert "picture: str | bytes | os.PathLike[str] | numpy.ndarray" in text
    assert "edge: str = 'weight'" in text and "-> CountResult" in text


def test_stubs_name_the_public_api():
    tree = ast.parse((PACKAGE / "__init__.pyi").read_text())
    declared = {}
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            declared[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            declared[node.target.id] = node
    public = set(quimbrel.__all__) | {"__version__"}
    assert public == set(declared), (sorted(public - set(declared)),
                                     sorted(set(declared) - public))
    assert set(dir(quimbrel)) >= public
    for name in CLASSES:
        body = {n.name for n in declared[name].body if isinstance(n, ast.FunctionDef)}
        body |= {n.target.id for n in declared[name].body if isinstance(n, ast.AnnAssign)}
        assert own_members(getattr(quimbrel, name)) <= body, name
    assert (PACKAGE / "py.typed").is_file()


def test_count_result_as_data(picture_file):
    for origins, record_type in ((1, quimbrel.CountRecord), (4, quimbrel.PlacedCountRecord)):
        r = quimbrel.count(picture_file, [1, 2, 5, 5, 40], origins=origins)
        records = list(r)
        assert len(r) == len(records) == 5 and all(type(x) is record_type for x in records)
        assert [x.size for x in records] == r.sizes.tolist()
        for f in COUNTS:
            assert [getattr(x, f) for x in records] == getattr(r, f).tolist(), f
        assert r[-1] == records[-1] and r[1:3] == records[1:3]

        d = r.to_dict()
        assert d["file"] == str(picture_file) and (d["width"], d["height"]) == (37, 29)
        assert d["origins"] == origins and d["edge"] == "weight" and d["exact"] is False
        assert np.array_equal(d["sizes"], r.sizes) and np.array_equal(d["white"], r.white)
        assert json.loads(json.dumps(r.to_dict(lists=True)))["b_plus_bw"] == r.b_plus_bw.tolist()

        frame = r.to_pandas()
        assert list(frame.columns) == list(record_type._fields) and len(frame) == 5
        assert frame["size"].tolist() == r.sizes.tolist()
        assert frame["blackwhite"].tolist() == r.blackwhite.tolist()
        assert frame.attrs["file"] == str(picture_file)
        pd.testing.assert_frame_equal(pd.DataFrame(r), frame.set_axis(frame.columns, axis=1),
                                      check_dtype=False)
        table = np.asarray(r)
        assert table.shape == (5, len(record_type._fields)) and table.dtype == np.float64
        assert np.array_equal(table[:, 4], r.b_plus_bw)
    # With placements: the min, mean and max columns are those of the Counts tuples.
    assert d["placements"].tolist() == r.placements.tolist()
    for stat in ("min", "mean", "max"):
        counts = getattr(r, stat)
        assert frame[f"{stat}_white"].tolist() == counts.white.tolist()
        assert np.array_equal(d[stat]["black"], counts.black)
        assert [x.black for x in counts.records(r.sizes)] == counts.black.tolist()
        assert counts.to_pandas(r.sizes)["size"].tolist() == r.sizes.tolist()
    assert [x.size for x in r.min.records()] == [None] * 5
    with pytest.raises(ValueError, match="4 sizes for 5 counts"):
        r.min.records([1, 2, 3, 4])


def test_reprs_show_sizes_and_first_values(picture_file):
    r = quimbrel.count(picture_file, [1, 2, 3, 4, 5])
    text = repr(r)
    assert text.startswith(f"CountResult(file={str(picture_file)!r}, 37 x 29, sizes=[1, 2, 3, ...]")
    assert f"black=[{r.black[0]:.6g}, {r.black[1]:.6g}, {r.black[2]:.6g}, ...]" in text
    assert repr(pickle.loads(pickle.dumps(r))) == text
    array = quimbrel.count(np.zeros((8, 8), bool), [2, 4])  # all white
    assert repr(array) == ("CountResult(8 x 8, sizes=[2, 4], black=[0, 0], white=[16, 4], "
                           "blackwhite=[0, 0], b_plus_bw=[0, 0])")
    placed = quimbrel.count(picture_file, [1, 2, 3, 4, 5], origins="all")
    assert "origins='all'" in repr(placed) and repr(placed.min).startswith("Counts(black=[")
    assert type(pickle.loads(pickle.dumps(placed))) is quimbrel.CountResult


def test_lacunarity_is_an_array_with_its_sizes(picture_file):
    lac = quimbrel.lacunarity(picture_file)
    assert isinstance(lac, np.ndarray) and lac.dtype == np.float64
    assert lac.sizes.tolist() == quimbrel.default_sizes(37, 29)
    given = quimbrel.lacunarity(picture_file, [3, 1, 30, 3])
    assert given.sizes.tolist() == [3, 1, 30, 3] and len(given) == 4
    # At r = 1, M is 0 or 1: E[M^2] / E[M]^2 = 1 / (the figure's share of the pixels).
    share = quimbrel.count(picture_file, [1]).black[0] / (37 * 29)
    assert given[0] == given[3] and given[1] == pytest.approx(1 / share, rel=1e-12)
    assert math.isnan(given[2])  # 30 > 29: no box fits
    assert [x.size for x in given.records()] == [3, 1, 30, 3]
    assert np.array_equal([x.lacunarity for x in given.records()], given, equal_nan=True)
    assert given.to_dict(lists=True)["sizes"] == [3, 1, 30, 3]
    frame = given.to_pandas()
    assert list(frame.columns) == ["size", "lacunarity"] and frame["size"].tolist() == [3, 1, 30, 3]
    assert repr(given).startswith("Lacunarity(sizes=[3, 1, 30, ...], lacunarity=[")
    back = pickle.loads(pickle.dumps(given))
    assert type(back) is quimbrel.Lacunarity and back.sizes.tolist() == [3, 1, 30, 3]
    assert np.array_equal(back, given, equal_nan=True)
    # Derived arrays are plain: their sizes would no longer match.
    for derived in (given * 2, given[1:], np.sqrt(given)):
        assert type(derived) is np.ndarray
    assert type(given.mean()) is not quimbrel.Lacunarity
    with pytest.raises(ValueError):
        given[0] = 1.0  # read-only, as the counts
    with pytest.raises(ValueError, match="2 sizes for 3"):
        quimbrel.Lacunarity([1, 2], [1.0, 2.0, 3.0])


def test_multifractal_dimension_and_summary_as_data(picture_file):
    m = quimbrel.multifractal(picture_file, [1, 2, 4, 8], q=[-1, 0, 1, 2])
    records = m.records()
    assert [x.q for x in records] == [-1.0, 0.0, 1.0, 2.0]
    assert [x.D for x in records] == m.D.tolist() and [x.se_f for x in records] == m.se_f.tolist()
    frame = m.to_pandas()
    assert len(frame) == 4 and frame["alpha"].tolist() == m.alpha.tolist()
    assert frame.attrs["sizes"] == m.sizes.tolist()
    assert np.array_equal(np.asarray(m)[:, 2], m.D)
    assert np.array_equal(m.to_dict()["sizes"], m.sizes)
    q, tau, *_ = m  # still a named tuple
    assert np.array_equal(q, m.q) and "sizes=[1, 2, 4, ...]" in repr(m)

    r = quimbrel.count(picture_file, range(2, 12))
    d = quimbrel.dimension(r)
    assert d.to_dict() == d._asdict()
    row = d.to_pandas()
    assert len(row) == 1 and row["value"][0] == d.value and row["fit_first"][0] is None
    auto = quimbrel.dimension(r, fit_sizes="auto").to_pandas()
    assert (auto["fit_first"][0], auto["fit_last"][0]) == quimbrel.dimension(
        r, fit_sizes="auto").fit_range

    summary = quimbrel.summary_row(picture_file, range(2, 12))
    cells = summary.to_dict()
    assert cells["file"] == str(picture_file) and (cells["width"], cells["height"]) == (37, 29)
    assert cells["sizes_fitted"] == d.sizes and cells["status"] == 0 and cells["error"] is None
    assert cells["dimension"] == pytest.approx(d.value, rel=1e-12)
    failed = quimbrel.summary_row(picture_file.parent / "missing.bmp")
    assert failed.to_dict()["status"] == 1 and failed.to_dict()["width"] is None
    table = pd.concat([summary.to_pandas(), failed.to_pandas()], ignore_index=True)
    header = quimbrel.summary_header().strip().split(",")
    assert list(table.columns) == header + ["status"] and table["status"].tolist() == [0, 1]


def test_to_pandas_without_pandas_names_the_package(picture_file, monkeypatch):
    r = quimbrel.count(picture_file, [2])
    monkeypatch.setitem(sys.modules, "pandas", None)  # import pandas raises ImportError
    results = (r, r.min, quimbrel.lacunarity(picture_file, [2]),
               quimbrel.dimension(quimbrel.count(picture_file, [2, 4])))
    for result in results:
        if result is None:
            continue
        with pytest.raises(ImportError, match="python3-pandas"):
            result.to_pandas()
    assert r.to_dict()["sizes"].tolist() == [2]  # the rest needs no pandas


def test_import_without_numpy_names_the_package():
    code = "import sys; sys.modules['numpy'] = None; import quimbrel"
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=os.environ)
    assert proc.returncode != 0
    assert "ImportError: quimbrel needs numpy" in proc.stderr and "python3-numpy" in proc.stderr
