#!/usr/bin/env python3
"""Counts every file of a folder (or of a glob pattern) as Dask tasks: the rows
quimbrel-count --dimension --summary writes, as a pandas DataFrame, and the
summary CSV when asked.

As a module:

    from batch_dask import count_folder
    df = count_folder("pictures", sizes="2-64", csv="summary.csv")
    df[df.error == ""].dimension.describe()

As a program:

    batch_dask.py FOLDER|PATTERN --summary out.csv [--scheduler ADDRESS | --local-cluster]
                  [--workers N] [--no-progress]
                  [--sizes LIST] [--fit-sizes LIST] [--set black|white]
                  [--threshold window|auto|V] [--origins K|all] [--cover min|mean|origin]
                  [--origin bbox] [--lacunarity] [--max-pixels N] [--jobs N]

The files are those `quimbrel-count FOLDER/*` gets from the shell: every entry
of FOLDER whose name does not begin with a dot, subfolders and files that are
no pictures included, in the byte order of their names (the shell's order under
LC_ALL=C). A PATTERN ('scans/*.png', 'run-?/*') is expanded as the shell
expands it. Each entry gets its row as quimbrel-count writes it: an entry that
cannot be read (a folder, a file that is no picture, a broken or unreadable
one) or fitted has its row with the error filled, and with the same options the
CSV has the bytes of `quimbrel-count --dimension --summary out.csv FOLDER/*`.

Without --scheduler the tasks run on threads of this process (the count
releases the GIL), --workers of them (default: one per processor this process
may use); with --local-cluster on as many worker processes started here; with
--scheduler on the Dask cluster whose scheduler listens at ADDRESS (e.g.
tcp://10.0.0.5:8786), whose workers must be able to import quimbrel and read
the files under the same paths. The counting options are quimbrel-count's,
with --dimension always on. A progress bar goes to standard output, the notes
and errors of the files to standard error; the exit status is quimbrel-count's
(0 every file counted and fitted, 1 some file could not be read, 3 some fit
was impossible, 2 a usage error).
"""

import argparse
import csv as csv_module
import glob
import io
import math
import os
import pathlib
import sys

# Imported before any task: the module's first array check on each thread
# looks numpy up once, and several threads doing that at once while numpy is
# still being imported wait on each other for ever.
import numpy  # noqa: F401
import quimbrel

# The summary's columns that hold whole numbers (empty when not known) and
# real numbers (NaN when not known); every other column is text.
INTEGER_COLUMNS = {"width", "height", "sizes_fitted", "depth"}
REAL_COLUMNS = {"dimension", "std_error", "ci_low", "ci_high", "r2", "lacunarity_mean", "d0",
                "d1", "d2", "alpha_min", "alpha_max"}


def folder_entries(pattern_or_folder):
    """The paths `quimbrel-count FOLDER/*` (or PATTERN) gets from the shell, as str: a
    folder's every entry but its dotfiles, or what the glob pattern matches, sorted by their
    bytes. Undecodable names come as Python has them (os.fsdecode)."""
    given = os.fsdecode(pattern_or_folder)
    pattern = os.path.join(glob.escape(given), "*") if os.path.isdir(given) else given
    return sorted(glob.glob(pattern), key=os.fsencode)


def summary_row(path, options):
    """One file's row text, status, error and notes; runs on a worker. Each file's notes come
    with its row, so that a worker running several tasks at once keeps them apart."""
    import quimbrel as q  # on the worker
    row = q.summary_row(path, **options)
    return row.text, row.status, row.error, tuple(row.notes)


def count_rows(files, options, client=None, workers=None, progress=True):
    """The rows of `files` (summary_row's tuples, in the order of `files`), one Dask task a
    file: on `client` when given, else on `workers` threads of this process (None: one per
    processor this process may use)."""
    import dask

    tasks = [dask.delayed(summary_row, pure=False)(path, options) for path in files]
    if client is not None:
        if __name__ != "__main__":
            # The workers need not be able to import this file.
            import cloudpickle
            cloudpickle.register_pickle_by_value(sys.modules[__name__])
        futures = client.compute(tasks)
        if progress:
            from distributed import progress as show_progress
            show_progress(futures)
        return client.gather(futures)
    threads = workers or len(os.sched_getaffinity(0))
    if progress:
        from dask.diagnostics import ProgressBar
        with ProgressBar():
            return list(dask.compute(*tasks, scheduler="threads", num_workers=threads))
    return list(dask.compute(*tasks, scheduler="threads", num_workers=threads))


def summary_frame(files, rows):
    """The rows as a DataFrame of the summary's columns, typed: `file` the path as given
    (not the CSV's shown form of it), whole numbers as Int64, real numbers as float64 (NaN
    where empty), the rest as str ('' where empty)."""
    import pandas as pd

    columns = quimbrel.summary_header().rstrip("\n").split(",")
    cells = [next(csv_module.reader(io.StringIO(text))) for text, _, _, _ in rows]
    data = {}
    for i, name in enumerate(columns):
        values = [row[i] for row in cells]
        if name == "file":
            data[name] = pd.Series([os.fsdecode(f) for f in files], dtype=object)
        elif name in INTEGER_COLUMNS:
            data[name] = pd.array([int(v) if v else None for v in values], dtype="Int64")
        elif name in REAL_COLUMNS:
            data[name] = pd.Series([float(v) if v else math.nan for v in values],
                                   dtype="float64")
        else:
            data[name] = pd.Series(values, dtype=object)
    return pd.DataFrame(data, columns=columns)


def write_summary(path, rows):
    """The summary CSV, written next to `path` and renamed over it, so that a failed write
    leaves an existing summary as it was."""
    target = pathlib.Path(path)
    temporary = target.with_name(f".{target.name}.{os.getpid()}.tmp")
    try:
        with open(temporary, "w", encoding="utf-8", newline="") as out:
            out.write(quimbrel.summary_header() + "".join(text for text, _, _, _ in rows))
        os.replace(temporary, target)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise


def count_folder(pattern_or_folder, sizes=None, *, csv=None, client=None, workers=None,
                 progress=True, **options):
    """Counts and fits every entry `quimbrel-count FOLDER/*` (or PATTERN) would get, one
    Dask task each, and returns the summary as a pandas DataFrame (summary_frame), one row
    per entry in the byte order of the names; with `csv` the summary CSV is written there
    too, as quimbrel-count --dimension --summary writes it.

    sizes and **options are quimbrel.summary_row's (fit_sizes, set, threshold, origins,
    cover, origin, lacunarity, max_pixels, jobs (default 1: the tasks already use the
    processors), ...), checked before any task starts. The tasks run on `client` (a
    dask.distributed Client) when given, else on `workers` threads of this process (None:
    one per processor it may use). `progress` shows Dask's progress bar."""
    options = {"jobs": 1, **options}
    if sizes is not None:
        options["sizes"] = sizes
    quimbrel.check_summary_options(**options)
    files = folder_entries(pattern_or_folder)
    rows = count_rows(files, options, client=client, workers=workers, progress=progress)
    if csv is not None:
        write_summary(csv, rows)
    return summary_frame(files, rows)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Counts every file of a folder on Dask and writes quimbrel-count's "
                    "summary CSV.")
    parser.add_argument("folder", metavar="FOLDER|PATTERN")
    parser.add_argument("--summary", required=True, metavar="OUT.csv")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="the scheduler of a running Dask cluster (default: threads of "
                            "this process)")
    where.add_argument("--local-cluster", action="store_true",
                       help="run on a cluster of --workers worker processes started here")
    parser.add_argument("--workers", type=int, default=0,
                        help="threads, or worker processes with --local-cluster (default: "
                             "one per processor this process may use)")
    parser.add_argument("--no-progress", action="store_true", help="no progress bar")
    parser.add_argument("--sizes", metavar="LIST",
                        help="grid sizes as quimbrel-count takes them (default: its series)")
    parser.add_argument("--fit-sizes", metavar="LIST")
    parser.add_argument("--set", default="black", choices=["black", "white"])
    parser.add_argument("--threshold", default="window", metavar="window|auto|V")
    parser.add_argument("--origins", default="1", metavar="K|all")
    parser.add_argument("--cover", default=None, metavar="min|mean|origin",
                        help="what the fit uses (default: min with more than one placement)")
    parser.add_argument("--origin", default=None, metavar="bbox")
    parser.add_argument("--lacunarity", action="store_true")
    parser.add_argument("--max-pixels", type=int, default=None, metavar="N",
                        help="refuse pictures of more than N pixels (quimbrel-count's default; "
                             "0 for no limit)")
    parser.add_argument("--jobs", type=int, default=1,
                        help="threads for each picture's count (default 1: the workers "
                             "already use the processors)")
    args = parser.parse_args(argv)
    options = {"set": args.set, "threshold": args.threshold, "lacunarity": args.lacunarity,
               "jobs": args.jobs, "max_pixels": args.max_pixels}
    try:
        if args.sizes is not None:
            options["sizes"] = quimbrel.size_list(args.sizes)
        if args.fit_sizes is not None:
            options["fit_sizes"] = quimbrel.size_list(args.fit_sizes)
        options["origins"] = args.origins if args.origins == "all" else int(args.origins)
        if args.cover is not None:
            options["cover"] = args.cover
        if args.origin is not None:
            options["origin"] = args.origin
        # Every option checked once here, before any task starts.
        quimbrel.check_summary_options(**options)
    except (quimbrel.Error, ValueError) as e:
        parser.error(str(e))
    if args.workers < 0:
        parser.error(f"--workers {args.workers} is not valid: 0 (one per processor) or more")
    return args, options


def main(argv=None):
    args, options = parse_arguments(sys.argv[1:] if argv is None else argv)
    files = folder_entries(args.folder)
    if not files:
        print(f"batch_dask.py: '{args.folder}' matches no file", file=sys.stderr)
        return 1

    client = cluster = None
    if args.scheduler:
        from distributed import Client
        client = Client(args.scheduler)
    elif args.local_cluster:
        from distributed import Client, LocalCluster
        cluster = LocalCluster(n_workers=args.workers or len(os.sched_getaffinity(0)),
                               threads_per_worker=1, processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        rows = count_rows(files, options, client=client, workers=args.workers or None,
                          progress=not args.no_progress)
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()

    for _, _, error, notes in rows:
        for note in notes:
            print(f"batch_dask.py: note: {note}", file=sys.stderr)
        if error:
            print(f"batch_dask.py: {error}", file=sys.stderr)
    try:
        write_summary(args.summary, rows)
    except OSError as e:
        print(f"batch_dask.py: cannot write '{args.summary}': {e.strerror}", file=sys.stderr)
        return 1
    statuses = {status for _, status, _, _ in rows}
    return 1 if 1 in statuses else (3 if 3 in statuses else 0)


if __name__ == "__main__":
    sys.exit(main())
