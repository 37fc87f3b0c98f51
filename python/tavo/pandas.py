"""Transformed coordinates as new columns of a pandas (or Dask) DataFrame.

    import pandas as pd
    import tavo, tavo.pandas

    grid = tavo.load("/usr/share/proj/BETA2007.gsb")
    df = pd.DataFrame({"lon": [13.40, 8.68], "lat": [52.52, 50.11]})
    df = tavo.pandas.transform(df, grid, mask="shifted")
    # columns lon, lat, lon_out, lat_out, shifted

Importing this module needs pandas.
"""

from typing import Any, Dict, Optional

from ._grid import Grid

__all__ = ["transform"]


def transform(df: Any, grid: Grid, *, lon: str = "lon", lat: str = "lat",
              direction: Any = "FORWARD", out_lon: Optional[str] = None,
              out_lat: Optional[str] = None, mask: Optional[str] = None,
              outcome: Optional[str] = None, radians: bool = False,
              fade: bool = True) -> Any:
    """A new DataFrame: ``df`` with the transformed coordinates added.

    lon, lat          the columns holding the longitudes and latitudes
                      (degrees, or radians with ``radians=True``); float64,
                      other real dtypes and the nullable ones (NA is read
                      as NaN).
    direction         "FORWARD" or "INVERSE", as :meth:`tavo.Grid.transform`.
    out_lon, out_lat  the names of the new columns: by default the input
                      names with "_out" added.  Naming the input columns
                      replaces them.
    mask              a name: adds a boolean column, True where the point
                      was transformed.
    outcome           a name: adds each point's :class:`tavo.Outcome` (uint8).
    fade              as for :meth:`tavo.Grid.forward`.

    ``df`` itself is not changed; the index and the other columns are kept.
    A Dask DataFrame gives a lazy Dask DataFrame, by :mod:`tavo.dask`.
    """
    cols = [c for c in (lon, lat) if c not in df.columns]
    if cols:
        raise KeyError(f"no column {cols[0]!r} in the DataFrame")
    opts = {"direction": direction, "radians": radians, "fade": fade,
            "with_mask": mask is not None, "with_outcome": outcome is not None}
    if type(df).__module__.split(".")[0] == "dask":
        from . import dask as tavo_dask

        results = tavo_dask.transform(grid, df[lon], df[lat], **opts)
    else:
        results = grid.transform(df[lon], df[lat], **opts)
    names = [out_lon if out_lon is not None else f"{lon}_out",
             out_lat if out_lat is not None else f"{lat}_out"]
    names += [n for n in (mask, outcome) if n is not None]
    new: Dict[str, Any] = {}
    for name, values in zip(names, results):
        new[name] = values.rename(name)
    return df.assign(**new)
