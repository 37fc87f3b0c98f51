"""Grid transformations over Dask arrays.

    import dask.array as da
    import tavo, tavo.dask

    grid = tavo.load("/usr/share/proj/BETA2007.gsb")
    lon = da.from_array(big_lon, chunks=1_000_000)
    lat = da.from_array(big_lat, chunks=1_000_000)
    out_lon, out_lat = tavo.dask.forward(grid, lon, lat)
    out_lon, out_lat = dask.compute(out_lon, out_lat)

Each block is transformed by :meth:`tavo.Grid.forward` (or ``inverse``) in
the process that runs it.  What travels with the tasks is only what the
grid was loaded from (its path, extent and mode); each worker process loads
the grid once, on its first block, and keeps it for the blocks after, so
the file must be readable at the same path on every worker.  Importing this
module needs Dask (``dask.array``).
"""

import threading
from typing import Dict, Tuple

import dask.array as da
import numpy as np

from ._grid import Grid, load

__all__ = ["forward", "inverse", "clear_cache", "cache_info"]

_lock = threading.Lock()
_grids: Dict[tuple, Grid] = {}
_loads = 0


def _grid_for(key: tuple) -> Grid:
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


def _block(lon, lat, key, direction, radians):
    grid = _grid_for(key)
    fn = grid.forward if direction else grid.inverse
    out_lon, out_lat = fn(lon, lat, radians=radians)
    return np.stack([out_lon, out_lat], axis=-1)


def _map(grid: Grid, lon, lat, radians: bool, direction: int):
    if not isinstance(grid, Grid):
        raise TypeError(f"grid must be a tavo.Grid, not {type(grid).__name__}")
    key = grid.__reduce__()[1]
    lon = da.asarray(lon)
    lat = da.asarray(lat)
    for name, a in (("lon", lon), ("lat", lat)):
        if a.dtype.kind not in "iuf":
            raise TypeError(f"{name} must hold real numbers, not dtype {a.dtype}")
    lon, lat = da.broadcast_arrays(lon.astype(np.float64), lat.astype(np.float64))
    lon, lat = da.core.unify_chunks(lon, "".join(_idx(lon.ndim)), lat, "".join(_idx(lat.ndim)))[1]
    pairs = da.map_blocks(_block, lon, lat, key=key, direction=direction, radians=radians,
                          dtype=np.float64, new_axis=lon.ndim,
                          chunks=lon.chunks + ((2,),), meta=np.empty((0,) * (lon.ndim + 1)),
                          name=f"tavo-{'forward' if direction else 'inverse'}")
    return pairs[..., 0], pairs[..., 1]


def _idx(ndim):
    return [chr(ord("a") + k) for k in range(ndim)]


def forward(grid: Grid, lon, lat, radians: bool = False):
    """:meth:`tavo.Grid.forward` over Dask arrays (or anything
    ``dask.array.asarray`` takes), block by block.

    lon and lat broadcast together; their blocks are aligned.  Returns a
    pair of lazy float64 Dask arrays of the broadcast shape; compute them
    together (``dask.compute(lon, lat)``) so that each block is transformed
    once.  Points outside every grid come back unchanged, as in
    ``Grid.forward``.
    """
    return _map(grid, lon, lat, radians, 1)


def inverse(grid: Grid, lon, lat, radians: bool = False):
    """:meth:`tavo.Grid.inverse` over Dask arrays; see :func:`forward`."""
    return _map(grid, lon, lat, radians, 0)
