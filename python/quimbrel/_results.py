"""Results as data: records, dicts, pandas tables and arrays for every result
of the extension, and the lacunarity result.

The per-size results (CountResult, Counts, Lacunarity, and Multifractal per
moment q) give one record per row from ``records()``: a named tuple of plain
Python numbers, the size first. ``to_dict()`` keeps the columns as numpy
arrays (``lists=True``: plain lists, for JSON); ``to_pandas()`` gives a
DataFrame of one row per record, the result's other fields in
``DataFrame.attrs``. Dimension and SummaryRow are one row each.

A CountResult is a sequence of its records (iteration, len(), indexing), so
``pandas.DataFrame(result)`` is the table of to_pandas() without the attrs,
and ``numpy.asarray(result)`` the same table as a 2-D float64 array. The
named tuples (Counts, Multifractal, Dimension, SummaryRow) stay tuples of
their fields for unpacking and pickling; ``numpy.asarray`` of a Multifractal
is its per-q table. A Lacunarity is the float64 array of its values.
"""

import collections
import os
from collections.abc import Iterable

import numpy as np

from . import _quimbrel

_COUNT_FIELDS = ("black", "white", "blackwhite", "b_plus_bw")

CountRecord = collections.namedtuple("CountRecord", ("size",) + _COUNT_FIELDS,
                                     module="quimbrel")
CountRecord.__doc__ = """One size of a CountResult counted with the grid at (0, 0) only: the
size N in pixels and the Black, White, BlackWhite and Black + BlackWhite boxes (weighted
sums, cut boxes by their area inside / N^2 under edge='weight', 1 under 'whole')."""

PlacedCountRecord = collections.namedtuple(
    "PlacedCountRecord",
    ("size",) + _COUNT_FIELDS + ("placements",)
    + tuple(f"{stat}_{field}" for stat in ("min", "mean", "max") for field in _COUNT_FIELDS),
    module="quimbrel")
PlacedCountRecord.__doc__ = """One size of a CountResult counted over several grid
placements: the size N in pixels, the (0, 0) grid's counts, the number of placements, and the
min, mean and max of each count over them (min_black ... max_b_plus_bw, exact)."""

CountsRecord = collections.namedtuple("CountsRecord", ("size",) + _COUNT_FIELDS,
                                      module="quimbrel")
CountsRecord.__doc__ = """One size of a Counts tuple (CountResult.min, .mean or .max): the size
in pixels (None when Counts.records() was not given the sizes) and the four counts."""

LacunarityRecord = collections.namedtuple("LacunarityRecord", ("size", "lacunarity"),
                                          module="quimbrel")
LacunarityRecord.__doc__ = """One size of a Lacunarity: the box side r in pixels and the
gliding-box lacunarity E[M^2] / E[M]^2 (NaN where no r x r box fits or the figure is empty)."""

_MULTIFRACTAL_FIELDS = tuple(f for f in _quimbrel.Multifractal._fields if f != "sizes")
MultifractalRecord = collections.namedtuple("MultifractalRecord", _MULTIFRACTAL_FIELDS,
                                            module="quimbrel")
MultifractalRecord.__doc__ = """One moment q of a Multifractal: q, the mass exponent tau(q), the
generalised dimension D(q), the exponent alpha(q), its dimension f(q), the fits' r2 and
standard errors."""


_COUNT_DOCS = {
    "black": "Black boxes (only black pixels), a weighted sum.",
    "white": "White boxes (only white pixels), a weighted sum.",
    "blackwhite": "BlackWhite boxes (both colours), a weighted sum.",
    "b_plus_bw": "Black + BlackWhite boxes, a weighted sum.",
}


def _document(cls, docs):
    """Writes each field's docstring of a named tuple (collections.namedtuple leaves
    "Alias for field number N")."""
    for name, doc in docs.items():
        getattr(cls, name).__doc__ = doc


def _record_docs(fields):
    docs = {"size": "The grid size N (box side) in pixels.",
            "placements": "How many grid placements were counted."}
    for name in fields:
        stat, _, count = name.partition("_")
        if name in _COUNT_DOCS:
            docs[name] = _COUNT_DOCS[name] + " Grid at (0, 0)."
        elif stat in ("min", "mean", "max") and count in _COUNT_DOCS:
            docs[name] = f"The {stat} over the placements of: " + _COUNT_DOCS[count]
    return {name: docs[name] for name in fields}


_document(CountRecord, _record_docs(CountRecord._fields))
_document(PlacedCountRecord, _record_docs(PlacedCountRecord._fields))
_document(CountsRecord, {"size": "The grid size N in pixels, or None when not given.",
                         **_COUNT_DOCS})
_document(LacunarityRecord, {"size": "The box side r in pixels.",
                             "lacunarity": "E[M^2] / E[M]^2 of the figure's pixels M in an "
                                           "r x r gliding box; NaN when undefined."})

_MULTIFRACTAL_DOCS = {
    "q": "The moment q.",
    "tau": "The mass exponent tau(q): the slope of ln sum P_i^q over ln N.",
    "D": "The generalised dimension D(q) = tau(q) / (q - 1) (D(1) the information dimension).",
    "alpha": "The singularity exponent alpha(q).",
    "f": "The dimension f(q) of the boxes of exponent alpha(q).",
    "r2_tau": "R^2 of the fit of tau.",
    "r2_alpha": "R^2 of the fit of alpha.",
    "r2_f": "R^2 of the fit of f.",
    "se_tau": "Standard error of tau.",
    "se_alpha": "Standard error of alpha.",
    "se_f": "Standard error of f.",
}
_document(MultifractalRecord, _MULTIFRACTAL_DOCS)


def _pandas():
    try:
        import pandas
    except ImportError as missing:
        raise ImportError(
            "to_pandas() needs pandas: install the Debian package python3-pandas "
            "(apt-get install python3-pandas) or pip's pandas (pip install pandas)"
        ) from missing
    return pandas


def _short(values, shown=3):
    """The first values of a column for a repr: [2, 4, 8, ...]."""
    items = list(values[:shown + 1])
    text = [format(v, ".6g") if isinstance(v, float) else repr(v) for v in items[:shown]]
    if len(values) > shown:
        text.append("...")
    return "[" + ", ".join(text) + "]"


def _column(values, lists):
    return values.tolist() if lists else values


# --- CountResult ------------------------------------------------------------------------------

def _count_records(self):
    """The counts as records, one per size in the order counted: CountRecord with only the
    grid at (0, 0), PlacedCountRecord (with the placements' min, mean and max) otherwise."""
    columns = [self.sizes.tolist()] + [getattr(self, f).tolist() for f in _COUNT_FIELDS]
    if self.placements is None:
        return [CountRecord(*row) for row in zip(*columns)]
    columns.append(self.placements.tolist())
    for stat in (self.min, self.mean, self.max):
        columns += [getattr(stat, f).tolist() for f in _COUNT_FIELDS]
    return [PlacedCountRecord(*row) for row in zip(*columns)]


def _count_info(self):
    return {"file": self.file, "width": self.width, "height": self.height,
            "depth": self.depth, "threshold": self.threshold, "origins": self.origins,
            "cover": self.cover, "edge": self.edge, "exact": self.exact,
            "surface": self.surface}


def _count_to_dict(self, lists=False):
    """The result as a dict: the fields of the picture and the count (file, width, height,
    depth, threshold, origins, cover, edge, exact, surface) as plain Python values, then the
    per-size columns sizes, black, white, blackwhite, b_plus_bw, placements and min, mean, max
    (each a dict of the four counts; None with only the grid at (0, 0)) as numpy arrays, or as
    lists with lists=True."""
    out = _count_info(self)
    out["sizes"] = _column(self.sizes, lists)
    for f in _COUNT_FIELDS:
        out[f] = _column(getattr(self, f), lists)
    out["placements"] = None if self.placements is None else _column(self.placements, lists)
    for stat in ("min", "mean", "max"):
        counts = getattr(self, stat)
        out[stat] = None if counts is None else counts.to_dict(lists=lists)
    return out


def _count_to_pandas(self):
    """The counts as a pandas DataFrame, one row per size in the order counted, the columns
    those of records(); the picture's fields (file, width, ...) in DataFrame.attrs."""
    frame = _pandas().DataFrame.from_records(self.records(), columns=_record_fields(self))
    frame.attrs.update(_count_info(self))
    return frame


def _record_fields(self):
    return PlacedCountRecord._fields if self.placements is not None else CountRecord._fields


def _count_item(self, index):
    """The record of one size (an index as for a list), or a list of them for a slice."""
    return self.records()[index]


def _count_repr(self):
    shape = f"{self.width} x {self.height}" + (f" x {self.depth}" if self.depth else "")
    parts = [] if self.file is None else [f"file={self.file!r}"]
    parts.append(shape)
    sizes = self.sizes.tolist()
    parts.append(f"sizes={_short(sizes)}")
    for f in _COUNT_FIELDS:
        parts.append(f"{f}={_short(getattr(self, f).tolist())}")
    if self.origins != 1:
        parts.append(f"origins={self.origins!r}")
    return f"CountResult({', '.join(parts)})"


CountResult = _quimbrel.CountResult
CountResult.records = _count_records
CountResult.to_dict = _count_to_dict
CountResult.to_pandas = _count_to_pandas
CountResult.__iter__ = lambda self: iter(self.records())
CountResult.__iter__.__doc__ = "Iterates over records(): one record per size."
CountResult.__getitem__ = _count_item
CountResult.__repr__ = _count_repr


# --- Counts -----------------------------------------------------------------------------------

def _counts_records(self, sizes=None):
    """One CountsRecord per size; `sizes` (the CountResult's) fills the size field, else None."""
    columns = [getattr(self, f).tolist() for f in _COUNT_FIELDS]
    n = len(columns[0])
    sizes = [None] * n if sizes is None else list(np.asarray(sizes).tolist())
    if len(sizes) != n:
        raise ValueError(f"{len(sizes)} sizes for {n} counts")
    return [CountsRecord(*row) for row in zip(sizes, *columns)]


def _counts_to_dict(self, lists=False):
    """The four counts, black, white, blackwhite and b_plus_bw, as numpy arrays (lists with
    lists=True)."""
    return {f: _column(getattr(self, f), lists) for f in _COUNT_FIELDS}


def _counts_to_pandas(self, sizes=None):
    """The counts as a pandas DataFrame, one row per size: the columns of CountsRecord (size
    None unless `sizes` is given)."""
    return _pandas().DataFrame.from_records(self.records(sizes), columns=CountsRecord._fields)


def _counts_repr(self):
    return "Counts(" + ", ".join(f"{f}={_short(getattr(self, f).tolist())}"
                                 for f in _COUNT_FIELDS) + ")"


Counts = _quimbrel.Counts
Counts.__doc__ = """The four counts of every size over the placements, each a float64 array
parallel to CountResult.sizes (weighted sums, exact): CountResult.min, .mean and .max. A named
tuple: iterating and len() give its four fields."""
_document(Counts, {name: doc[:-1] + ", for each size (float64 array, exact)."
                   for name, doc in _COUNT_DOCS.items()})
Counts.records = _counts_records
Counts.to_dict = _counts_to_dict
Counts.to_pandas = _counts_to_pandas
Counts.__repr__ = _counts_repr


# --- Lacunarity -------------------------------------------------------------------------------

class Lacunarity(np.ndarray):
    """The gliding-box lacunarity for each size, what lacunarity() returns: a read-only float64
    array (as before, one value per size; iterating and len() are the array's), with the
    sizes beside it. records(), to_dict() and to_pandas() pair the sizes and the values.
    Arithmetic, ufuncs and indexing give plain numpy arrays and numbers."""

    def __new__(cls, sizes, values):
        values = np.array(values, dtype=np.float64)
        sizes = np.array(sizes, dtype=np.int32)
        if sizes.shape != values.shape or values.ndim != 1:
            raise ValueError(f"{sizes.size} sizes for {values.size} lacunarity values")
        obj = values.view(cls)
        sizes.flags.writeable = False
        obj._sizes = sizes
        obj.flags.writeable = False
        return obj

    def __array_finalize__(self, obj):
        self._sizes = getattr(obj, "_sizes", None)

    def __array_ufunc__(self, ufunc, method, *inputs, **kwargs):
        plain = tuple(x.view(np.ndarray) if isinstance(x, Lacunarity) else x for x in inputs)
        if "out" in kwargs:
            kwargs["out"] = tuple(x.view(np.ndarray) if isinstance(x, Lacunarity) else x
                                  for x in kwargs["out"])
        return getattr(ufunc, method)(*plain, **kwargs)

    def __getitem__(self, key):
        return self.view(np.ndarray)[key]

    def __reduce__(self):
        return (Lacunarity, (self.sizes.copy(), self.view(np.ndarray).copy()))

    @property
    def sizes(self):
        """The box sides r in pixels, an int32 array parallel to the values."""
        return self._sizes

    @property
    def values(self):
        """The lacunarity values as a plain float64 array."""
        return self.view(np.ndarray)

    def records(self):
        """One LacunarityRecord(size, lacunarity) per size."""
        return [LacunarityRecord(*row) for row in zip(self.sizes.tolist(), self.values.tolist())]

    def to_dict(self, lists=False):
        """{"sizes": ..., "lacunarity": ...}: numpy arrays, or lists with lists=True."""
        return {"sizes": _column(self.sizes, lists), "lacunarity": _column(self.values, lists)}

    def to_pandas(self):
        """A pandas DataFrame, one row per size: the columns size and lacunarity."""
        return _pandas().DataFrame({"size": self.sizes, "lacunarity": self.values})

    def __repr__(self):
        return (f"Lacunarity(sizes={_short(self.sizes.tolist())}, "
                f"lacunarity={_short(self.values.tolist())})")


def lacunarity(picture: str | bytes | os.PathLike[str] | np.ndarray,
               sizes: Iterable[int] | int | str | None = None, *, set: str = "black",
               threshold: str | int = "window", jobs: int = 0,
               max_pixels: int | None = None) -> Lacunarity:
    """The gliding-box lacunarity L(r) = E[M^2] / E[M]^2 of the figure (black pixels, or white
    with set='white') for each box side r in `sizes` (pixels; None: the default series), M the
    figure's pixels in an r x r box slid over every position wholly inside the picture (no box
    is cut by the edge), as quimbrel-count --lacunarity. Returns a Lacunarity: a float64 array
    of one value per size, NaN where no r x r box fits or the figure is empty, with .sizes.
    `picture`, `threshold`, `jobs` and `max_pixels` are those of count()."""
    sizes, values = _quimbrel._lacunarity(picture, sizes, set=set, threshold=threshold,
                                          jobs=jobs, max_pixels=max_pixels)
    return Lacunarity(sizes, values)


# --- Multifractal -----------------------------------------------------------------------------

def _multifractal_records(self):
    """One MultifractalRecord per moment q, in the order of q."""
    columns = [getattr(self, f).tolist() for f in _MULTIFRACTAL_FIELDS]
    return [MultifractalRecord(*row) for row in zip(*columns)]


def _multifractal_to_dict(self, lists=False):
    """Every field (q, tau, D, ..., se_f, and the sizes fitted) as numpy arrays, or lists with
    lists=True."""
    return {f: _column(getattr(self, f), lists) for f in self._fields}


def _multifractal_to_pandas(self):
    """A pandas DataFrame, one row per moment q, the columns of MultifractalRecord; the sizes
    fitted (a list) in DataFrame.attrs["sizes"]."""
    frame = _pandas().DataFrame.from_records(self.records(),
                                             columns=MultifractalRecord._fields)
    frame.attrs["sizes"] = self.sizes.tolist()
    return frame


def _multifractal_array(self, dtype=None):
    """The records as a 2-D float64 array, one row per q, one column per MultifractalRecord
    field."""
    table = np.column_stack([getattr(self, f) for f in _MULTIFRACTAL_FIELDS])
    return table.astype(np.float64 if dtype is None else dtype)


def _multifractal_repr(self):
    return ("Multifractal(" + ", ".join(f"{f}={_short(getattr(self, f).tolist())}"
                                        for f in ("q", "tau", "D", "alpha", "f", "sizes"))
            + ", ...)")


Multifractal = _quimbrel.Multifractal
Multifractal.__doc__ = """The multifractal spectrum: q, tau, D, alpha, f and the fits' r2_tau,
r2_alpha, r2_f, se_tau, se_alpha, se_f (float64 arrays parallel to q), and the sizes fitted
(int32, pixels). A named tuple: iterating and len() give its fields; records() gives one
record per q."""
_document(Multifractal, {
    **{name: doc[:-1] + ", for each q (float64 array)." for name, doc in
       _MULTIFRACTAL_DOCS.items()},
    "q": "The moments q (float64 array).",
    "sizes": "The grid sizes fitted, in pixels (int32 array)."})
Multifractal.records = _multifractal_records
Multifractal.to_dict = _multifractal_to_dict
Multifractal.to_pandas = _multifractal_to_pandas
Multifractal.__array__ = _multifractal_array
Multifractal.__repr__ = _multifractal_repr


# --- Dimension and SummaryRow: one row each ---------------------------------------------------

def _dimension_to_dict(self):
    """The fit as a dict of plain Python values: value, std_error, ci_low, ci_high, r2 (float),
    sizes (int, how many sizes were fitted) and fit_range ((first, last) or None)."""
    return dict(self._asdict())


def _dimension_to_pandas(self):
    """The fit as a one-row pandas DataFrame; fit_range as fit_first and fit_last (None
    without fit_sizes='auto')."""
    row = self.to_dict()
    first, last = row.pop("fit_range") or (None, None)
    row["fit_first"], row["fit_last"] = first, last
    return _pandas().DataFrame([row])


Dimension = _quimbrel.Dimension
Dimension.__doc__ = """The dimension fit: value (the box-counting dimension), std_error, the 95 %
interval ci_low, ci_high (NaN with two sizes), r2, sizes (how many sizes the fit took) and
fit_range ((first, last) chosen by fit_sizes='auto', else None)."""
_document(Dimension, {
    "value": "The box-counting dimension: minus the slope of log(count) over log(size).",
    "std_error": "The slope's standard error (NaN with two sizes).",
    "ci_low": "The 95 % confidence interval's lower end (Student's t; NaN with two sizes).",
    "ci_high": "The 95 % confidence interval's upper end (NaN with two sizes).",
    "r2": "R^2 of the line fit.",
    "sizes": "How many sizes the fit took.",
    "fit_range": "(first, last) size of the range fit_sizes='auto' chose, else None."})
Dimension.to_dict = _dimension_to_dict
Dimension.to_pandas = _dimension_to_pandas

# The summary CSV's columns by type; the others are text.
_INT_COLUMNS = {"width", "height", "sizes_fitted", "depth"}
_FLOAT_COLUMNS = {"dimension", "std_error", "ci_low", "ci_high", "r2", "lacunarity_mean",
                  "d0", "d1", "d2", "alpha_min", "alpha_max"}


def _summary_value(name, text):
    if text == "":
        return None
    if name in _INT_COLUMNS:
        return int(text)
    if name in _FLOAT_COLUMNS:
        return float(text)
    return text


def _summary_to_dict(self):
    """The row's CSV columns (those of summary_header()) as plain Python values, None where a
    cell is empty (numbers that do not apply, no error): width, height, sizes_fitted, depth
    int; dimension ... alpha_max float; file, threshold, origins and the rest str; then
    status, the exit status the row stands for (int)."""
    import csv
    header = next(csv.reader([_quimbrel.summary_header()]))
    cells = next(csv.reader([self.text]))
    if len(cells) != len(header):
        raise ValueError(f"the summary row has {len(cells)} cells for {len(header)} columns")
    out = {name: _summary_value(name, cell) for name, cell in zip(header, cells)}
    out["status"] = self.status
    return out


def _summary_to_pandas(self):
    """The row as a one-row pandas DataFrame, the columns of to_dict(); pandas.concat of
    several rows gives the summary CSV's table."""
    return _pandas().DataFrame([self.to_dict()])


SummaryRow = _quimbrel.SummaryRow
SummaryRow.__doc__ = """One picture's row of quimbrel-count --dimension --summary: text (the CSV
line with its line break), status (0, 1 not read, 3 no fit), error (the message, empty when
none) and notes (a tuple of str)."""
_document(SummaryRow, {
    "text": "The row of the summary CSV, with its line break.",
    "status": "The exit status the row stands for: 0, 1 (not read) or 3 (no fit).",
    "error": "The error message, empty when none.",
    "notes": "What quimbrel-count notes for the picture, a tuple of str."})
SummaryRow.to_dict = _summary_to_dict
SummaryRow.to_pandas = _summary_to_pandas
