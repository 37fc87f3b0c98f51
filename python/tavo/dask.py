"""Grid transformations over Dask arrays and Dask DataFrame columns.

    import dask, dask.array as da
    import tavo, tavo.dask

    grid = tavo.load("/usr/share/proj/BETA2007.gsb")
    lon = da.from_array(big_lon, chunks=1_000_000)
    lat = da.from_array(big_lat, chunks=1_000_000)
    out_lon, out_lat, ok = tavo.dask.forward(grid, lon, lat, with_mask=True)
    out_lon, out_lat, ok = dask.compute(out_lon, out_lat, ok)

    lon, lat = tavo.dask.forward(grid, ddf.lon, ddf.lat)   # Dask Series
    ddf = ddf.assign(lon_out=lon, lat_out=lat)

Each block (or partition) is transformed once, by one call of
:meth:`tavo.Grid.forward` (or ``inverse``) in the process that runs it,
whatever results are asked for: they are fields of one task's result,
taken apart lazily.  In the process that built the graph the task uses the
Grid itself, so a grid closed there raises; what travels to other processes
is only what the grid was loaded from (its path, extent and mode), and a
closed grid cannot be sent.  Each worker process loads the grid once, on
its first block, and keeps it for the blocks after, so the file must be
readable at the same path on every worker.  Importing this module needs
Dask (``dask.array``; ``dask.dataframe`` for Series).
"""

import threading
from typing import Any, Dict, Optional, Tuple

import dask.array as da
import numpy as np
import numpy.typing as npt

from ._args import GridKey, direction_code
from ._grid import Grid, load

__all__ = ["forward", "inverse", "transform", "clear_cache", "cache_info"]

_Key = GridKey

_lock = threading.Lock()
_grids: Dict[_Key, Grid] = {}
_loads = 0


def _grid_for(key: _Key) -> Grid:
    """This process's copy of the grid that key describes, loaded once."""
    global _loads
    with _lock:
        grid = _grids.get(key)
        if grid is None or grid.closed:
            grid = load(*key)
            _grids[key] = grid
            _loads += 1
        return grid


def cache_info() -> Tuple[int, int]:
    """(grids held, loads made) in this process: loads count once per grid
    and process, however many blocks the process transformed."""
    with _lock:
        return len(_grids), _loads


def clear_cache() -> None:
    """Forget the grids this process loaded (the next block loads again)."""
    with _lock:
        for g in _grids.values():
            g.close()
        _grids.clear()


class _GridRef:
    """A grid as the tasks hold it: the Grid itself in the process that made
    the graph, what it was loaded from once pickled to another."""

    def __init__(self, grid: Optional[Grid], key: _Key) -> None:
        self.grid = grid
        self.key = key

    def get(self) -> Grid:
        if self.grid is not None:
            self.grid._key()  # raises for a closed grid
            return self.grid
        return _grid_for(self.key)

    def __reduce__(self) -> Tuple[Any, ...]:
        key = self.grid._key() if self.grid is not None else self.key
        return (_GridRef, (None, key))

    def __dask_tokenize__(self) -> Any:
        return self.key


# The fields of a task's result, in the order Grid.transform returns them.
_TYPES = {"lon": np.float64, "lat": np.float64, "mask": np.bool_, "outcome": np.uint8}


def _fields(with_mask: bool, with_outcome: bool) -> Tuple[str, ...]:
    return ("lon", "lat") + (("mask",) if with_mask else ()) + (
        ("outcome",) if with_outcome else ())


# Aligned, so that with a mask or outcome the records are 24 bytes long and
# the longitudes and latitudes lie at strides the compiled loop walks as one
# run (at 17 or 18 bytes it took them one element at a time: a block with a
# mask cost twice a plain forward).  Quoted: numpy's dtype takes a
# subscript at run time only from numpy 1.22 on Python 3.9, and the package
# supports older ones.
def _dtype(fields: Tuple[str, ...]) -> "np.dtype[np.void]":
    return np.dtype([(name, _TYPES[name]) for name in fields], align=True)


def _run_block(ref: _GridRef, lon: npt.NDArray[Any], lat: npt.NDArray[Any], direction: int,
               opts: Dict[str, Any], fields: Tuple[str, ...]) -> npt.NDArray[Any]:
    """One block's results as a structured array of the given fields."""
    grid = ref.get()
    lon, lat = np.broadcast_arrays(np.asarray(lon, np.float64), np.asarray(lat, np.float64))
    rec = np.empty(lon.shape, _dtype(fields))
    got = grid.transform(lon, lat, direction="FORWARD" if direction else "INVERSE",
                         out=(rec["lon"], rec["lat"]), **opts)
    for name, value in zip(fields[2:], got[2:]):
        rec[name] = value
    return rec


def _series_block(ref: _GridRef, lon: Any, lat: Any, direction: int, opts: Dict[str, Any],
                  fields: Tuple[str, ...]) -> Any:
    import pandas as pd

    rec = _run_block(ref, lon.to_numpy(np.float64, na_value=np.nan),
                     lat.to_numpy(np.float64, na_value=np.nan), direction, opts, fields)
    return pd.DataFrame({name: rec[name] for name in fields}, index=lon.index)


def _field(rec: npt.NDArray[Any], name: str) -> npt.NDArray[Any]:
    return rec[name]


def _map(grid: Grid, lon: Any, lat: Any, direction: int, radians: bool, fade: bool,
         with_mask: bool, with_outcome: bool) -> Tuple[Any, ...]:
    if not isinstance(grid, Grid):
        raise TypeError(f"grid must be a tavo.Grid, not {type(grid).__name__}")
    ref = _GridRef(grid, grid._key())
    opts = {"radians": radians, "fade": fade, "with_mask": with_mask,
            "with_outcome": with_outcome}
    fields = _fields(with_mask, with_outcome)
    label = "forward" if direction else "inverse"
    if _is_dask_series(lon) or _is_dask_series(lat):
        return _map_series(ref, lon, lat, direction, opts, fields, label)
    lon = da.asarray(lon)
    lat = da.asarray(lat)
    for name, a in (("lon", lon), ("lat", lat)):
        if a.dtype.kind not in "iuf":
            raise TypeError(f"{name} must hold real numbers, not dtype {a.dtype}")
    lon, lat = da.broadcast_arrays(lon.astype(np.float64), lat.astype(np.float64))
    ndim = lon.ndim
    index = "".join(chr(ord("a") + k) for k in range(ndim))
    lon, lat = da.core.unify_chunks(lon, index, lat, index)[1]
    dtype = _dtype(fields)
    rec = da.map_blocks(_run_block, ref, lon, lat, direction=direction, opts=opts,
                        fields=fields, dtype=dtype, meta=np.empty((0,) * ndim, dtype),
                        name=f"tavo-{label}")
    return tuple(rec.map_blocks(_field, name, dtype=_TYPES[name],
                                meta=np.empty((0,) * ndim, _TYPES[name]),
                                name=f"tavo-{label}-{name}")
                 for name in fields)


def _is_dask_series(a: Any) -> bool:
    try:
        import dask.dataframe as dd
    except ImportError:
        return False
    return isinstance(a, dd.Series)


def _map_series(ref: _GridRef, lon: Any, lat: Any, direction: int, opts: Dict[str, Any],
                fields: Tuple[str, ...], label: str) -> Tuple[Any, ...]:
    import dask.dataframe as dd
    import pandas as pd

    if not (_is_dask_series(lon) and _is_dask_series(lat)):
        raise TypeError("lon and lat must both be Dask Series, or both Dask arrays")
    for name, s in (("lon", lon), ("lat", lat)):
        if getattr(s.dtype, "kind", "O") not in "iuf":
            raise TypeError(f"{name} must hold real numbers, not dtype {s.dtype}")
    meta = pd.DataFrame({name: np.empty(0, _TYPES[name]) for name in fields},
                        index=lon._meta.index[:0])
    frame = dd.map_partitions(_series_block, ref, lon, lat, direction, opts, fields,
                              meta=meta, token=f"tavo-{label}")
    names = {"lon": lon.name, "lat": lat.name}
    return tuple(frame[name].rename(names.get(name, name)) for name in fields)


def forward(grid: Grid, lon: Any, lat: Any, *, radians: bool = False, fade: bool = True,
            with_mask: bool = False, with_outcome: bool = False) -> Tuple[Any, ...]:
    """:meth:`tavo.Grid.forward` over Dask arrays (or anything
    ``dask.array.asarray`` takes), block by block, or over two Dask Series
    (``ddf.lon``, ``ddf.lat``), partition by partition.

    Arrays broadcast together and their blocks are aligned; Series must
    have the same partitions (columns of one DataFrame do).  Returns lazy
    Dask arrays of the broadcast shape (or Dask Series with the input's
    index and names): ``(lon, lat)``, then the mask and the outcome when
    asked for.  Compute them together (``dask.compute(lon, lat)``), so that
    each block is transformed once.  Points outside every grid come back
    unchanged, as in ``Grid.forward``; NA in a Series is read as NaN.
    """
    return _map(grid, lon, lat, 1, radians, fade, with_mask, with_outcome)


def inverse(grid: Grid, lon: Any, lat: Any, *, radians: bool = False, fade: bool = True,
            with_mask: bool = False, with_outcome: bool = False) -> Tuple[Any, ...]:
    """:meth:`tavo.Grid.inverse` over Dask arrays or Series; see :func:`forward`."""
    return _map(grid, lon, lat, 0, radians, fade, with_mask, with_outcome)


def transform(grid: Grid, lon: Any, lat: Any, *, direction: Any = "FORWARD",
              radians: bool = False, fade: bool = True, with_mask: bool = False,
              with_outcome: bool = False) -> Tuple[Any, ...]:
    """:func:`forward` or :func:`inverse` by ``direction``, as
    :meth:`tavo.Grid.transform`."""
    return _map(grid, lon, lat, direction_code(direction), radians, fade, with_mask, with_outcome)
