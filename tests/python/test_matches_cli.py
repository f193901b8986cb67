"""quimbrel.count and quimbrel.dimension give quimbrel-count's JSON, value for
value, on every sample and for the options both have."""

import math

import pytest

import quimbrel
from conftest import SAMPLES, assert_counts_equal, cli_json, sizes_text

SIZE_LISTS = [
    list(range(2, 65)),
    [1, 3, 7, 20, 20, 100, 729, 5000],  # unsorted, a duplicate, sizes past the picture
]

# quimbrel-count's JSON names of the fit's fields, and the module's.
FIT_FIELDS = {"value": "value", "r2": "r2", "sizes": "sizes", "std_error": "std_error",
              "ci_low": "ci_low", "ci_high": "ci_high"}


def test_samples_are_there():
    assert len(SAMPLES) >= 8, "the samples folder is missing pictures"


@pytest.mark.parametrize("sizes", SIZE_LISTS, ids=["2-64", "mixed"])
@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_counts_and_fit_equal_the_command_line(sample, sizes):
    for fit_set in ("black", "white"):
        # --fit-sizes: the command line fits every size listed, as the module does
        # (without it, sizes past the picture's shorter side stay out of the fit).
        record = cli_json("-s", sizes_text(sizes), "--fit-sizes", sizes_text(sizes),
                          "--dimension", "--set", fit_set, sample)
        result = quimbrel.count(str(sample), sizes)
        assert_counts_equal(result, record)
        # Every size listed is fitted, those past the picture's side too.
        fit = quimbrel.dimension(result, set=fit_set, fit_sizes=sizes)
        expected = record["dimension"]
        assert expected["set"] == fit_set
        compared = 0
        for cli_key, field in FIT_FIELDS.items():
            if cli_key not in expected:
                continue
            got = getattr(fit, field)
            want = expected[cli_key]
            if want is None:  # JSON has no NaN: a missing interval is null
                assert math.isnan(got), cli_key
            else:
                assert got == want, cli_key
            compared += 1
        assert compared >= 3
