#!/usr/bin/env python3
"""Counts every picture of a folder as Dask tasks and writes the summary CSV
quimbrel-count --summary writes: one row per picture, in file-name order.

    batch_dask.py FOLDER --summary out.csv [--scheduler ADDRESS] [--workers N]
                  [--sizes LIST] [--fit-sizes LIST] [--set black|white]
                  [--threshold window|auto|V] [--origins K|all] [--cover min|mean|origin]
                  [--origin bbox] [--lacunarity] [--max-pixels N] [--jobs N]

Without --scheduler the tasks run on a local cluster of worker processes (one
per core, or --workers N); with it, on the Dask cluster whose scheduler listens
at ADDRESS (e.g. tcp://10.0.0.5:8786), whose workers must be able to import
quimbrel and read FOLDER under the same path. The counting options are
quimbrel-count's, with --dimension always on; with none of them the CSV has the
bytes of `quimbrel-count --dimension --summary out.csv FOLDER/*` for the same
pictures. A picture that cannot be read or fitted gets its row with the error
filled, as on the command line; the exit status is quimbrel-count's (0 every
picture counted and fitted, 1 some picture could not be read, 3 some fit was
impossible, 2 a usage error).

The pictures are the files of FOLDER (not its subfolders) whose names end in a
picture extension (.bmp .dib .png .jpg .jpeg .tif .tiff .gif .pbm .pgm .ppm),
in the order of their names.
"""

import argparse
import os
import pathlib
import sys

import quimbrel

PICTURE_EXTENSIONS = {".bmp", ".dib", ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".gif", ".pbm",
                      ".pgm", ".ppm"}


def pictures(folder):
    folder = pathlib.Path(folder)
    names = sorted(p.name for p in folder.iterdir()
                   if p.suffix.lower() in PICTURE_EXTENSIONS and p.is_file())
    return [str(folder / name) for name in names]


def summary_row(path, options):
    """One picture's row text, status and error, and the notes the count gave (sizes left
    out of the fit, too many colours); runs on a worker. The notes come with the row, so a
    worker that runs several tasks on threads keeps each picture's own."""
    import quimbrel as q  # imported on the worker
    row = q.summary_row(path, **options)
    return row.text, row.status, row.error, list(row.notes)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Counts every picture of a folder on Dask and writes quimbrel-count's "
                    "summary CSV.")
    parser.add_argument("folder")
    parser.add_argument("--summary", required=True, metavar="OUT.csv")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the scheduler of a running Dask cluster (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=0,
                        help="worker processes of the local cluster (default: one per core)")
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
                             "already use the cores)")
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
        parser.error(f"--workers {args.workers} is not valid: 0 (one per core) or more")
    return args, options


def main(argv=None):
    args, options = parse_arguments(sys.argv[1:] if argv is None else argv)
    try:
        files = pictures(args.folder)
    except OSError as e:
        print(f"batch_dask.py: cannot list '{args.folder}': {e.strerror}", file=sys.stderr)
        return 1
    if not files:
        print(f"batch_dask.py: '{args.folder}' holds no picture", file=sys.stderr)
        return 1

    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers or os.cpu_count(), threads_per_worker=1,
                               processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        futures = client.map(summary_row, files, options=options, pure=False)
        rows = client.gather(futures)  # in the order of `files`
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    for _, _, error, notes in rows:
        for note in notes:
            print(f"batch_dask.py: note: {note}", file=sys.stderr)
        if error:
            print(f"batch_dask.py: {error}", file=sys.stderr)
    text = quimbrel.summary_header() + "".join(text for text, _, _, _ in rows)
    # Written next to the target and renamed over it, so that a failed write
    # leaves an existing summary as it was.
    target = pathlib.Path(args.summary)
    temporary = target.with_name(f".{target.name}.{os.getpid()}.tmp")
    try:
        with open(temporary, "w", encoding="utf-8", newline="") as out:
            out.write(text)
        os.replace(temporary, target)
    except OSError as e:
        temporary.unlink(missing_ok=True)
        print(f"batch_dask.py: cannot write '{args.summary}': {e.strerror}", file=sys.stderr)
        return 1
    statuses = {status for _, status, _, _ in rows}
    return 1 if 1 in statuses else (3 if 3 in statuses else 0)


if __name__ == "__main__":
    sys.exit(main())
