"""quimbrel.count, quimbrel.dimension and quimbrel.lacunarity give
quimbrel-count's JSON, value for value, on every sample and for every option
both have."""

import json
import math
import warnings

import pytest

import quimbrel
from conftest import SAMPLES, run_cli, sizes_text

MIXED = [1, 3, 7, 20, 20, 100, 729, 5000]  # unsorted, a duplicate, sizes past the picture

# (command-line options, count() arguments, dimension() arguments).
CASES = {
    "default series": ([], {}, {}),
    "2-64": (["-s", "2-64"], {"sizes": range(2, 65)}, {}),
    "mixed": (["-s", sizes_text(MIXED)], {"sizes": MIXED}, {}),
    "mixed, all fitted": (["-s", sizes_text(MIXED), "--fit-sizes", sizes_text(MIXED)],
                          {"sizes": MIXED}, {"fit_sizes": MIXED}),
    "fit range": (["-s", "2-64", "--fit-sizes", "4,8,16,32,7"], {"sizes": range(2, 65)},
                  {"fit_sizes": [4, 8, 16, 32, 7]}),
    "fit range, default series": (["--fit-sizes", "4,8,16,99"], {},
                                  {"fit_sizes": [4, 8, 16, 99]}),
    "white": (["-s", "2-40:3", "--set", "white"], {"sizes": range(2, 41, 3)}, {"set": "white"}),
    "level": (["--threshold", "128"], {"threshold": 128}, {}),
    "auto": (["--threshold", "auto", "--set", "white"], {"threshold": "auto"}, {"set": "white"}),
    "origins 5": (["--origins", "5"], {"origins": 5}, {}),
    "every origin": (["-s", "2-24:2", "--origins", "all"], {"sizes": range(2, 25, 2),
                                                           "origins": "all"}, {}),
    "every origin, white mean": (
        ["-s", "3,5,8,13", "--origins", "all", "--cover", "mean", "--set", "white"],
        {"sizes": [3, 5, 8, 13], "origins": "all", "cover": "mean", "set": "white"},
        {"set": "white"}),
    "every origin, white min": (
        ["-s", "3,5,8,13", "--origins", "all", "--set", "white"],
        {"sizes": [3, 5, 8, 13], "origins": "all", "set": "white"}, {"set": "white"}),
    "origins 9, cover origin": (["--origins", "9", "--cover", "origin"],
                                {"origins": 9, "cover": "origin"}, {}),
    "one grid, cover min": (["-s", "2-30", "--cover", "min"],
                            {"sizes": range(2, 31), "cover": "min"}, {}),
    "bbox": (["--origin", "bbox"], {"origin": "bbox"}, {}),
    "bbox, white": (["--origin", "bbox", "--set", "white"], {"origin": "bbox", "set": "white"},
                    {"set": "white"}),
}

KEYS = ("black", "white", "blackwhite", "b_plus_bw")
FIT_FIELDS = ("value", "r2", "sizes", "std_error", "ci_low", "ci_high")


def test_samples_are_there():
    assert len(SAMPLES) >= 8, "the samples folder is missing pictures"


def same(got, want):
    """A module float against a JSON value; JSON has no NaN, an undefined value is null."""
    if want is None:
        return math.isnan(got)
    return got == want


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_count_fit_and_lacunarity_equal_the_command_line(sample, case):
    options, count_args, fit_args = CASES[case]
    proc = run_cli("-f", "json", "--dimension", "--lacunarity", *options, sample, check=False)
    assert proc.returncode in (0, 3), proc.stderr
    record = json.loads(proc.stdout)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quimbrel.Warning)
        r = quimbrel.count(str(sample), **count_args)
    assert (r.width, r.height) == (record["width"], record["height"])
    assert r.threshold == record.get("threshold", "window")
    sizes = record["sizes"]
    assert list(r.sizes) == [s["size"] for s in sizes]
    for key in KEYS:
        assert list(getattr(r, key)) == [s[key] for s in sizes], key
    if "placements" in sizes[0]:
        assert list(r.placements) == [s["placements"] for s in sizes]
        for stat in ("min", "mean", "max"):
            for key in KEYS:
                assert list(getattr(getattr(r, stat), key)) == [s[stat][key] for s in sizes], \
                    (stat, key)
    else:
        assert r.placements is None
    lacunarity = quimbrel.lacunarity(str(sample), r.sizes, set=fit_args.get("set", "black"),
                                     threshold=count_args.get("threshold", "window"))
    assert all(same(got, s.get("lacunarity")) for got, s in zip(lacunarity, sizes))

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quimbrel.Warning)
        if "dimension" not in record:
            assert proc.returncode == 3
            with pytest.raises(quimbrel.InvalidValue):
                quimbrel.dimension(r, **fit_args)
            return
        fit = quimbrel.dimension(r, **fit_args)
    expected = record["dimension"]
    assert expected["set"] == fit_args.get("set", "black")
    assert expected.get("cover", "origin") == r.cover
    for field in FIT_FIELDS:
        if field in expected:
            assert same(getattr(fit, field), expected[field]), field
    assert "value" in expected and "r2" in expected
