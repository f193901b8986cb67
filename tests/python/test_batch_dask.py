"""examples/batch_dask.py and its count_folder on Dask: the summary quimbrel-count
--dimension --summary writes for the entries of FOLDER/*, as a CSV and as a DataFrame, and
worker processes that read PNG files exit cleanly."""

import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

from conftest import SOURCE_DIR, count_exe, write_bmp

SCRIPT = SOURCE_DIR / "examples" / "batch_dask.py"
sys.path.insert(0, str(SCRIPT.parent))
import batch_dask  # noqa: E402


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


def write_png(path, rgb, mode="RGB"):
    Image.fromarray(rgb).convert(mode).save(os.fsencode(path), format="PNG")


def run_script(*args, env=None):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True,
                          errors="surrogateescape", env=env)


def cli_summary(out, entries, *options):
    """quimbrel-count --dimension --summary OUT over `entries` (str or bytes paths)."""
    return subprocess.run([count_exe(), "--dimension", "--summary", out, *options, *entries],
                          capture_output=True, text=True, errors="surrogateescape",
                          env={**os.environ, "QT_QPA_PLATFORM": "offscreen"})


def shell_entries(folder):
    """What `FOLDER/*` gives under LC_ALL=C: every name but the dotfiles, in byte order."""
    names = sorted(n for n in os.listdir(os.fsencode(folder)) if not n.startswith(b"."))
    return [os.path.join(os.fsencode(folder), n) for n in names]


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("batch")
    rng = np.random.default_rng(20)
    for i in range(20):
        h, w = (int(v) for v in rng.integers(40, 260, size=2))
        write_bmp(folder / f"picture-{i:02d}.bmp", blob(rng, h, w))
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


# The widths of the pictures of `entries`, by name (bytes).
ENTRY_WIDTHS = {b"Zed.png": 61, b"b.bmp": 47, "\ue000.png".encode(): 70, b"\xf5x.png": 33}


@pytest.fixture(scope="module")
def entries(tmp_path_factory):
    """Every kind of entry a folder holds. Byte order differs from the order of the names
    as str for the undecodable name (U+DCF5 < U+E000, but 0xF5 > 0xEE) and from a
    locale's for Zed.png and b.bmp."""
    folder = tmp_path_factory.mktemp("entries")
    rng = np.random.default_rng(7)
    for name, width in ENTRY_WIDTHS.items():
        rgb = blob(rng, 52, width)
        path = os.fsdecode(os.path.join(os.fsencode(folder), name))
        (write_bmp if name.endswith(b".bmp") else write_png)(path, rgb)
    write_png(folder / ".hidden.png", blob(rng, 40, 40))  # a picture, but a dotfile
    (folder / "sub").mkdir()
    write_png(folder / "sub" / "inner.png", blob(rng, 40, 40))  # not counted: one level only
    (folder / "notes.txt").write_text("not a picture\n")
    (folder / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 20)
    (folder / "dangling.png").symlink_to(folder / "nowhere.png")  # unreadable, even for root
    return folder


@pytest.mark.parametrize("options, count", [
    ([], 20),
    (["--sizes", "2-40:3", "--set", "white", "--threshold", "128"], 20),
    (["--origins", "all", "--cover", "mean", "--lacunarity", "--threshold", "auto"], 20),
    ([], 22),
], ids=["defaults", "options", "placements", "failures"])
def test_dask_summary_equals_the_command_line(folder, troubled, tmp_path, options, count):
    if count == 22:
        folder = troubled
    files = shell_entries(folder)
    assert len(files) == count
    cli = cli_summary(tmp_path / "cli.csv", files, *options)
    dask = run_script(folder, "--summary", tmp_path / "dask.csv", "--workers", "2", *options)
    assert dask.returncode == cli.returncode, dask.stderr
    got = (tmp_path / "dask.csv").read_bytes()
    assert got.count(b"\n") == count + 1
    assert got == (tmp_path / "cli.csv").read_bytes()


def test_entries_as_the_shell_gives_them(entries, tmp_path):
    files = shell_entries(entries)
    assert len(files) == 8
    cli = cli_summary(tmp_path / "cli.csv", files)
    want = (tmp_path / "cli.csv").read_bytes()
    assert cli.returncode == 1, cli.stderr  # the folder, the text, the broken and the link

    dask = run_script(entries, "--summary", tmp_path / "dask.csv")
    assert dask.returncode == 1, dask.stderr
    assert (tmp_path / "dask.csv").read_bytes() == want
    assert "100% Completed" in dask.stdout  # the local scheduler's progress bar

    frame = batch_dask.count_folder(entries, csv=tmp_path / "frame.csv", workers=3,
                                    progress=False)
    assert (tmp_path / "frame.csv").read_bytes() == want
    assert list(frame.file) == [os.fsdecode(f) for f in files]
    assert list(frame.columns) == want.decode().split("\n", 1)[0].split(",")
    assert str(frame.width.dtype) == "Int64" and frame.dimension.dtype == np.float64
    names = [os.path.basename(f) for f in files]
    failed = [name for name, error in zip(names, frame.error) if error]
    assert failed == [b"broken.png", b"dangling.png", b"notes.txt", b"sub"]
    for error in frame.error[frame.error != ""]:
        assert f"quimbrel-count: {error}\n" in cli.stderr
        assert f"batch_dask.py: {error}\n" in dask.stderr
    read = frame[frame.error == ""]
    assert list(read.width) == [ENTRY_WIDTHS[os.path.basename(os.fsencode(f))]
                                for f in read.file]
    assert frame[frame.error != ""].width.isna().all()
    assert frame[frame.error != ""].dimension.isna().all()
    # The typed values are the CSV's: its dimension and sizes of every picture row.
    rows = [line.split(b",") for line in want.splitlines()[1:]]
    assert list(read.dimension) == [float(r[7]) for r in rows if r[7]]
    assert list(read.sizes_fitted) == [int(r[6]) for r in rows if r[6]]

    pngs = batch_dask.count_folder(os.path.join(os.fsencode(entries), b"*.png"), progress=False)
    assert list(pngs.file) == [os.fsdecode(f) for f in files if f.endswith(b".png")]


def test_no_entries_no_rows(tmp_path):
    frame = batch_dask.count_folder(tmp_path, progress=False)
    assert frame.empty and "dimension" in frame.columns
    script = run_script(tmp_path, "--summary", tmp_path / "out.csv")
    assert script.returncode == 1 and "matches no file" in script.stderr
    assert not (tmp_path / "out.csv").exists()


def test_dask_summary_on_a_given_scheduler(folder, tmp_path):
    from dask.distributed import LocalCluster

    files = shell_entries(folder)
    # Sizes up to 100 leave some out of the smaller pictures' fits; every picture has grey
    # pixels: each gets notes of its own.
    cli = cli_summary(tmp_path / "cli.csv", files, "--sizes", "2-100")
    assert cli.returncode == 0, cli.stderr
    dask_csv = tmp_path / "dask.csv"
    # A cluster of this process's threads stands for a remote one: the script only gets
    # its scheduler's address. Its workers are threads of one process, each running
    # several tasks at once.
    with LocalCluster(n_workers=2, threads_per_worker=3, processes=False, protocol="tcp",
                      host="127.0.0.1", dashboard_address=None) as cluster:
        dask = run_script(folder, "--summary", dask_csv, "--scheduler",
                          cluster.scheduler_address, "--sizes", "2-100")
        ran_there = "summary_row" in cluster.scheduler.task_prefixes
    assert dask.returncode == 0, dask.stderr
    assert ran_there, "the tasks did not run on the given scheduler's cluster"
    assert dask_csv.read_bytes() == (tmp_path / "cli.csv").read_bytes()
    assert "100% Completed" in dask.stdout  # the progress bar of distributed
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


@pytest.fixture(scope="module")
def pngs(tmp_path_factory):
    """Small PNG files of every colour type Qt's reader decodes differently."""
    folder = tmp_path_factory.mktemp("pngs")
    rng = np.random.default_rng(3)
    modes = ["RGB", "L", "P", "RGBA", "1"]
    for i in range(24):
        h, w = (int(v) for v in rng.integers(30, 90, size=2))
        write_png(folder / f"p{i:02d}.png", blob(rng, h, w), modes[i % len(modes)])
    return folder


# What glibc prints when it finds its heap damaged, and how such a process ends.
ALLOCATOR_MESSAGES = ("corrupted", "double free", "free():", "malloc", "Aborted",
                      "Segmentation")


# Threads of this process end before it does, each run; whether a worker process's
# threads end first depends on how fast it is shut down, so that fewer runs do there.
@pytest.mark.parametrize("where, runs", [([], 10), (["--local-cluster"], 3)],
                         ids=["threads", "processes"])
def test_png_workers_exit_cleanly(pngs, tmp_path, where, runs):
    # Without the thread cache a damaged free list is found at the next free instead of
    # only now and then; glibc's message goes to standard error, not to a terminal.
    env = {**os.environ, "GLIBC_TUNABLES": "glibc.malloc.tcache_count=0",
           "LIBC_FATAL_STDERR_": "1"}
    for run in range(runs):
        out = tmp_path / f"run-{run}.csv"
        script = run_script(pngs, "--summary", out, "--workers", "8", "--no-progress", *where,
                            env=env)
        said = [m for m in ALLOCATOR_MESSAGES if m in script.stderr]
        assert script.returncode == 0 and not said, f"run {run}: {script.stderr}"
        assert out.read_text().count("\n") == 25
