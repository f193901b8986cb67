# Type stubs of the package quimbrel: the extension's functions and classes
# and what quimbrel/_results.py adds to them.
import os
from typing import Any, Iterable, Iterator, NamedTuple, overload

import numpy
import numpy.typing as npt
import pandas

__version__: str

Picture = str | bytes | os.PathLike[str] | npt.NDArray[Any]
Sizes = Iterable[int] | int | str | None
FitSizes = Iterable[int] | str | None
Threshold = str | int

# The exceptions. Every public name of the extension is re-exported by
# __init__.py, so a new one (another FileError subclass, say) belongs here as
# well: tests/python/test_package.py fails for a public name without a stub.
class Error(Exception):
    kind: str

class InvalidValue(Error, ValueError): ...
class FileError(Error, OSError): ...
class BadPicture(FileError, InvalidValue): ...
class Warning(UserWarning): ...

class CountRecord(NamedTuple):
    size: int
    black: float
    white: float
    blackwhite: float
    b_plus_bw: float

class PlacedCountRecord(NamedTuple):
    size: int
    black: float
    white: float
    blackwhite: float
    b_plus_bw: float
    placements: int
    min_black: float
    min_white: float
    min_blackwhite: float
    min_b_plus_bw: float
    mean_black: float
    mean_white: float
    mean_blackwhite: float
    mean_b_plus_bw: float
    max_black: float
    max_white: float
    max_blackwhite: float
    max_b_plus_bw: float

class CountsRecord(NamedTuple):
    size: int | None
    black: float
    white: float
    blackwhite: float
    b_plus_bw: float

class LacunarityRecord(NamedTuple):
    size: int
    lacunarity: float

class MultifractalRecord(NamedTuple):
    q: float
    tau: float
    D: float
    alpha: float
    f: float
    r2_tau: float
    r2_alpha: float
    r2_f: float
    se_tau: float
    se_alpha: float
    se_f: float

class Counts(NamedTuple):
    black: npt.NDArray[numpy.float64]
    white: npt.NDArray[numpy.float64]
    blackwhite: npt.NDArray[numpy.float64]
    b_plus_bw: npt.NDArray[numpy.float64]
    def records(self, sizes: Iterable[int] | None = None) -> list[CountsRecord]: ...
    def to_dict(self, lists: bool = False) -> dict[str, Any]: ...
    def to_pandas(self, sizes: Iterable[int] | None = None) -> pandas.DataFrame: ...

class CountResult:
    @property
    def sizes(self) -> npt.NDArray[numpy.int32]: ...
    @property
    def black(self) -> npt.NDArray[numpy.float64]: ...
    @property
    def white(self) -> npt.NDArray[numpy.float64]: ...
    @property
    def blackwhite(self) -> npt.NDArray[numpy.float64]: ...
    @property
    def b_plus_bw(self) -> npt.NDArray[numpy.float64]: ...
    @property
    def placements(self) -> npt.NDArray[numpy.int64] | None: ...
    @property
    def min(self) -> Counts | None: ...
    @property
    def mean(self) -> Counts | None: ...
    @property
    def max(self) -> Counts | None: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def depth(self) -> int | None: ...
    @property
    def surface(self) -> bool: ...
    @property
    def threshold(self) -> str | int: ...
    @property
    def origins(self) -> int | str: ...
    @property
    def cover(self) -> str: ...
    @property
    def file(self) -> str | None: ...
    @property
    def edge(self) -> str: ...
    @property
    def exact(self) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[CountRecord | PlacedCountRecord]: ...
    @overload
    def __getitem__(self, index: int) -> CountRecord | PlacedCountRecord: ...
    @overload
    def __getitem__(self, index: slice) -> list[CountRecord] | list[PlacedCountRecord]: ...
    def records(self) -> list[CountRecord] | list[PlacedCountRecord]: ...
    def to_dict(self, lists: bool = False) -> dict[str, Any]: ...
    def to_pandas(self) -> pandas.DataFrame: ...

class Dimension(NamedTuple):
    value: float
    std_error: float
    ci_low: float
    ci_high: float
    r2: float
    sizes: int
    fit_range: tuple[int, int] | None = None
    def to_dict(self) -> dict[str, Any]: ...
    def to_pandas(self) -> pandas.DataFrame: ...

class SummaryRow(NamedTuple):
    text: str
    status: int
    error: str
    notes: tuple[str, ...]
    def to_dict(self) -> dict[str, Any]: ...
    def to_pandas(self) -> pandas.DataFrame: ...

class Multifractal(NamedTuple):
    q: npt.NDArray[numpy.float64]
    tau: npt.NDArray[numpy.float64]
    D: npt.NDArray[numpy.float64]
    alpha: npt.NDArray[numpy.float64]
    f: npt.NDArray[numpy.float64]
    r2_tau: npt.NDArray[numpy.float64]
    r2_alpha: npt.NDArray[numpy.float64]
    r2_f: npt.NDArray[numpy.float64]
    se_tau: npt.NDArray[numpy.float64]
    se_alpha: npt.NDArray[numpy.float64]
    se_f: npt.NDArray[numpy.float64]
    sizes: npt.NDArray[numpy.int32]
    def records(self) -> list[MultifractalRecord]: ...
    def to_dict(self, lists: bool = False) -> dict[str, Any]: ...
    def to_pandas(self) -> pandas.DataFrame: ...
    def __array__(self, dtype: npt.DTypeLike = None) -> npt.NDArray[numpy.float64]: ...

class Lacunarity(npt.NDArray[numpy.float64]):
    def __new__(cls, sizes: Iterable[int], values: Iterable[float]) -> Lacunarity: ...
    @property
    def sizes(self) -> npt.NDArray[numpy.int32]: ...
    @property
    def values(self) -> npt.NDArray[numpy.float64]: ...
    def records(self) -> list[LacunarityRecord]: ...
    def to_dict(self, lists: bool = False) -> dict[str, Any]: ...
    def to_pandas(self) -> pandas.DataFrame: ...

def count(picture: Picture, sizes: Sizes = None, *, origins: int | str = 1,
          cover: str | None = None, origin: str | None = None, threshold: Threshold = "window",
          jobs: int = 0, set: str = "black", max_pixels: int | None = None,
          stack: bool = False, surface: bool = False, edge: str = "weight",
          exact: bool = False) -> CountResult: ...
def dimension(result: CountResult, *, set: str = "black",
              fit_sizes: FitSizes = None) -> Dimension: ...
def lacunarity(picture: Picture, sizes: Sizes = None, *, set: str = "black",
               threshold: Threshold = "window", jobs: int = 0,
               max_pixels: int | None = None) -> Lacunarity: ...
def local_map(picture: Picture, window: int, step: int | None = None, sizes: Sizes = None, *,
              set: str = "black", edge: str = "weight", exact: bool = False,
              threshold: Threshold = "window", jobs: int = 0,
              max_pixels: int | None = None) -> npt.NDArray[numpy.float32]: ...
def multifractal(picture: Picture, sizes: Sizes = None, *,
                 q: str | Iterable[float] = "-10:10:0.5", set: str = "black",
                 origin: str | None = None, origins: int | str = 1,
                 threshold: Threshold = "window", jobs: int = 0, fit_sizes: FitSizes = None,
                 max_pixels: int | None = None) -> Multifractal: ...
def summary_header() -> str: ...
def summary_row(picture: Picture, sizes: Sizes = None, *, set: str = "black",
                fit_sizes: FitSizes = None, threshold: Threshold = "window",
                origins: int | str = 1, cover: str | None = None, origin: str | None = None,
                lacunarity: bool = False, jobs: int = 1, max_pixels: int | None = None,
                edge: str = "weight", exact: bool = False, stack: bool = False) -> SummaryRow: ...
def check_summary_options(sizes: Sizes = None, *, set: str = "black",
                          fit_sizes: FitSizes = None, threshold: Threshold = "window",
                          origins: int | str = 1, cover: str | None = None,
                          origin: str | None = None, lacunarity: bool = False, jobs: int = 1,
                          max_pixels: int | None = None, edge: str = "weight",
                          exact: bool = False, stack: bool = False) -> None: ...
def size_list(text: str) -> list[int]: ...
def default_sizes(width: int, height: int, depth: int | None = None) -> list[int]: ...
