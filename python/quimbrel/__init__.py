"""Box counting of black-and-white pictures: the counts, dimension fit,
lacunarity and multifractal spectrum of quimbrel-count, on numpy arrays as
well as picture files.

Sizes are in pixels; box counts are weighted sums, a box cut by the picture's
edge weighing its area inside / N^2 (edge="weight", the window's rule) or 1
(edge="whole"). Every result turns into data: ``to_dict()``, ``to_pandas()``
(pandas is imported only then) and, per size, ``records()``; a CountResult is
the sequence of its records, so that ``pandas.DataFrame(result)`` and
``numpy.asarray(result)`` are its table too.
"""

try:
    import numpy as _numpy  # noqa: F401  (the extension's arrays need it loaded)
except ImportError as _missing:
    raise ImportError(
        "quimbrel needs numpy: install the Debian package python3-numpy "
        "(apt-get install python3-numpy) or pip's numpy (pip install numpy)") from _missing

from . import _quimbrel
# Every public name of the extension (the functions, CountResult, the named
# tuples, the exceptions), then what the Python side adds.
from ._quimbrel import *  # noqa: F401,F403
from ._quimbrel import __version__
# The private subclasses of FileError by errno, where pickle looks them up.
from ._quimbrel import _FileNotFound, _IsADirectory, _PermissionDenied  # noqa: F401
from . import _results
from ._results import (
    CountRecord,
    CountsRecord,
    Lacunarity,
    LacunarityRecord,
    MultifractalRecord,
    PlacedCountRecord,
    lacunarity,
)

__all__ = sorted(
    [name for name in vars(_quimbrel) if not name.startswith("_")]
    + ["CountRecord", "CountsRecord", "Lacunarity", "LacunarityRecord", "MultifractalRecord",
       "PlacedCountRecord", "lacunarity"])

# The native and the Python functions and classes read as the package's own in reprs, help()
# and pickles (pickle looks CountResult up as quimbrel.CountResult).
for _name in __all__:
    _value = globals()[_name]
    if getattr(_value, "__module__", None) in (_quimbrel.__name__, _results.__name__):
        _value.__module__ = __name__
del _name, _value
