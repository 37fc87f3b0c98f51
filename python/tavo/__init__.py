"""tavo: grid-shift files in the National Transformation version 2 format.

Load a binary (``.gsb``), text (``.gsa``) or GeoTIFF (``.tif``) grid-shift
file, or the bytes of a binary or text one, and carry longitude/latitude coordinates between
its two datums, vectorised over numpy arrays, as pyproj's
``Transformer.transform`` does, and ask for the shift and its accuracy at
any point (``Grid.values``)::

    import tavo
    with tavo.load("/usr/share/proj/BETA2007.gsb") as grid:
        lon, lat = grid.forward([7.5, 8.0], [50.1, 51.2])

Angles are degrees (or radians with ``radians=True``), longitude positive
east.  ``tavo.pandas`` adds transformed columns to a DataFrame;
``tavo.dask`` (imported when first used, needs Dask) runs the same
transformations over Dask arrays and DataFrame columns on a cluster.  See
docs/python.md.
"""

import importlib
import os
from typing import Any, Iterable, Union

from . import _tavo
from ._constants import FileType, Outcome, Status
from ._errors import Error, FileNotFoundError, PermissionError, errmsg
from ._args import Extent, PathLike, path_bytes
from ._grid import Grid, load
from ._records import SubGrid, Values

__all__ = [
    "Error",
    "Extent",
    "FileNotFoundError",
    "FileType",
    "Grid",
    "Outcome",
    "PathLike",
    "PermissionError",
    "Status",
    "SubGrid",
    "Values",
    "errmsg",
    "file_type",
    "list",
    "load",
]

__version__: str = _tavo.VERSION


def file_type(path: PathLike) -> FileType:
    """The file type of ``path`` by its extension (the text after the last
    dot, compared without regard to case); reads nothing from disk."""
    return FileType(_tavo.filetype(path_bytes(path)))


_list = list  # the builtin, before the function below takes its name


def list(paths: Union[PathLike, Iterable[PathLike]], summary: bool = False,
         heading: bool = True) -> str:
    """The library's listing of one or more grid files, as text.

    Per file: its path and one line per sub-grid (number, name, parent's
    number, extent in degrees, increments, rows and columns), then a total
    line for files of several sub-grids.  With ``summary=True`` one line per
    file (path, number of sub-grids, extent), under one heading.  Only the
    headers are read.  Raises ``tavo.Error`` for a file that cannot be
    loaded.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    parts = []
    for k, path in enumerate(_list(paths)):
        with Grid._open(path, None, True, False, headers_only=True) as grid:
            parts.append(grid.list(summary=summary, heading=heading and k == 0))
    return "".join(parts)


def __getattr__(name: str) -> Any:
    # tavo.dask and tavo.pandas are imported on first use, so that
    # "import tavo" neither needs Dask or pandas nor pays for importing them.
    if name in ("dask", "pandas"):
        return importlib.import_module("." + name, __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
