"""examples/batch_dask.py on a 2-worker local cluster writes the summary CSV
quimbrel-count --summary writes for the same pictures."""

import subprocess
import sys

import numpy as np
import pytest

from conftest import SOURCE_DIR, run_cli, write_bmp

SCRIPT = SOURCE_DIR / "examples" / "batch_dask.py"


def blob(rng, h, w):
    """A black figure grown from random discs, on white, with a few grey pixels."""
    rgb = np.full((h, w, 3), 255, np.uint8)
    yy, xx = np.mgrid[0:h, 0:w]
    for _ in range(rng.integers(3, 12)):
        cy, cx, r = rng.integers(0, h), rng.integers(0, w), rng.integers(2, max(3, min(h, w) // 4))
        rgb[(yy - cy) ** 2 + (xx - cx) ** 2 <= r * r] = 0
    grey = rng.random((h, w)) < 0.01
    rgb[grey] = rng.integers(0, 256, size=(int(grey.sum()), 3), dtype=np.uint8)
    return rgb


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("batch")
    rng = np.random.default_rng(20)
    for i in range(20):
        h, w = (int(v) for v in rng.integers(40, 260, size=2))
        write_bmp(folder / f"picture-{i:02d}.bmp", blob(rng, h, w))
    (folder / "notes.txt").write_text("not a picture, and not taken for one\n")
    return folder


@pytest.fixture(scope="module")
def troubled(tmp_path_factory, folder):
    """The 20 pictures, a file that is no picture and one too small for any fit."""
    troubled = tmp_path_factory.mktemp("troubled")
    for f in sorted(folder.glob("*.bmp")):
        (troubled / f.name).write_bytes(f.read_bytes())
    (troubled / "broken.bmp").write_bytes(b"BM not really")
    write_bmp(troubled / "tiny.bmp", np.zeros((5, 5, 3), np.uint8))
    return troubled


def rows_without_file(text):
    lines = text.splitlines(keepends=True)
    return [lines[0]] + [line.split(",", 1)[1] for line in lines[1:]]


@pytest.mark.parametrize("options, count", [
    ([], 20),
    (["--sizes", "2-40:3", "--set", "white", "--threshold", "128"], 20),
    (["--origins", "all", "--cover", "mean", "--lacunarity", "--threshold", "auto"], 20),
    ([], 22),
], ids=["defaults", "options", "placements", "failures"])
def test_dask_summary_equals_the_command_line(folder, troubled, tmp_path, options, count):
    if count == 22:
        folder = troubled
    files = sorted(folder.glob("*.bmp"))
    assert len(files) == count
    cli_csv = tmp_path / "cli.csv"
    cli = run_cli("--dimension", "--summary", cli_csv, *options, *files, check=False)
    dask_csv = tmp_path / "dask.csv"
    dask = subprocess.run([sys.executable, SCRIPT, folder, "--summary", dask_csv, "--workers", "2",
                           *options], capture_output=True, text=True)
    assert dask.returncode == cli.returncode, dask.stderr
    want = cli_csv.read_text()
    got = dask_csv.read_text()
    assert len(got.splitlines()) == count + 1
    assert rows_without_file(got) == rows_without_file(want)
    assert [line.split(",", 1)[0] for line in got.splitlines()[1:]] == [str(f) for f in files]


def test_dask_summary_on_a_given_scheduler(folder, tmp_path):
    from dask.distributed import LocalCluster

    files = sorted(folder.glob("*.bmp"))
    cli_csv = tmp_path / "cli.csv"
    # Sizes up to 100 leave some out of the smaller pictures' fits; every picture has grey
    # pixels: each gets notes of its own.
    cli = run_cli("--dimension", "--summary", cli_csv, "--sizes", "2-100", *files)
    dask_csv = tmp_path / "dask.csv"
    # A cluster of this process's threads stands for a remote one: the script only gets
    # its scheduler's address. Its workers are threads of one process, each running
    # several tasks at once.
    with LocalCluster(n_workers=2, threads_per_worker=3, processes=False, protocol="tcp",
                      host="127.0.0.1", dashboard_address=None) as cluster:
        dask = subprocess.run([sys.executable, SCRIPT, folder, "--summary", dask_csv,
                               "--scheduler", cluster.scheduler_address, "--sizes", "2-100"],
                              capture_output=True, text=True)
        ran_there = "summary_row" in cluster.scheduler.task_prefixes
    assert dask.returncode == 0, dask.stderr
    assert ran_there, "the tasks did not run on the given scheduler's cluster"
    assert rows_without_file(dask_csv.read_text()) == rows_without_file(cli_csv.read_text())
    # The notes of the command line, each once and for the same picture, in the order of
    # the files: (picture, what about) from each line.
    def notes(stderr, prefixes):
        found = []
        for line in stderr.splitlines():
            for prefix in prefixes:
                if line.startswith(prefix):
                    text = line[len(prefix):]
                    name = text[1:text.index("'", 1)]
                    found.append((name, "colours" if "colours, not two" in text else "fit"))
        return found

    cli_notes = notes(cli.stderr, ("quimbrel-count: note: ", "quimbrel-count: warning: "))
    dask_notes = notes(dask.stderr, ("batch_dask.py: note: ",))
    assert {what for _, what in cli_notes} == {"colours", "fit"}, cli.stderr
    assert len(cli_notes) > len(files), cli.stderr
    assert dask_notes == cli_notes, dask.stderr
