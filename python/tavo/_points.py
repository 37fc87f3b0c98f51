"""Coordinates in, results out, in the kinds that numpy, pandas and xarray
users pass.

Each input becomes a float64 numpy array, without a copy where it already
is one (any strides, read-only included); the results come back in the kind
of the input that ranks highest: Python floats for scalars, lists for
lists, arrays of the broadcast shape for arrays, masked arrays keeping the
mask, pandas Series keeping the index, xarray DataArrays keeping the
coordinates.  pandas and xarray are recognised only when already imported:
this module never imports them.
"""

import sys
from typing import Any, Callable, Optional, Tuple

import numpy as np
import numpy.typing as npt

F64 = npt.NDArray[np.float64]
Mask = npt.NDArray[np.bool_]
_ma: Any = np.ma  # numpy's masked arrays, which have no type hints

# Kinds of input, in rising rank.
_SCALAR, _TUPLE, _LIST, _ARRAY, _MASKED, _SERIES, _DATAARRAY = range(7)


def _float64(name: str, value: Any) -> F64:
    a = np.asarray(value)
    if a.dtype.kind not in "iuf":
        raise TypeError(f"{name} must hold real numbers, not dtype {a.dtype}")
    if a.dtype != np.float64:  # float32, integers, big-endian float64: a new array
        return a.astype(np.float64)
    return a


def _series_values(name: str, s: Any) -> F64:
    if isinstance(s.dtype, np.dtype):
        return _float64(name, s.to_numpy())
    # pandas' nullable numbers (Float64, Int64, ...): NA becomes NaN.
    if getattr(s.dtype, "kind", "O") in "iuf":
        return np.asarray(s.to_numpy(dtype=np.float64, na_value=np.nan))
    raise TypeError(f"{name} must hold real numbers, not dtype {s.dtype}")


def _coerce(name: str, value: Any) -> Tuple[F64, Optional[Mask], int]:
    """(values, mask or None, kind) of one input."""
    xr = sys.modules.get("xarray")
    if xr is not None and isinstance(value, xr.DataArray):
        return _float64(name, value.to_numpy()), None, _DATAARRAY
    pd = sys.modules.get("pandas")
    if pd is not None and isinstance(value, pd.Series):
        return _series_values(name, value), None, _SERIES
    if isinstance(value, _ma.MaskedArray):
        return _float64(name, _ma.getdata(value)), _ma.getmaskarray(value), _MASKED
    if isinstance(value, np.ndarray):  # 0-d arrays count as scalars, as in numpy's ufuncs
        a = _float64(name, value)
        return a, None, (_SCALAR if a.ndim == 0 else _ARRAY)
    if isinstance(value, list):
        return _float64(name, value), None, _LIST
    if isinstance(value, tuple):
        return _float64(name, value), None, _TUPLE
    a = _float64(name, value)
    return a, None, (_SCALAR if a.ndim == 0 else _ARRAY)


class Points:
    """Two coordinate inputs, broadcast together, and the way back to the
    caller's kind for every result."""

    lon: F64
    lat: F64
    shape: Tuple[int, ...]
    #: the points masked in the input (masked arrays), or None
    masked: Optional[Mask]

    def __init__(self, lon: Any, lat: Any) -> None:
        xr = sys.modules.get("xarray")
        if (xr is not None and isinstance(lon, xr.DataArray)
                and isinstance(lat, xr.DataArray)):
            lon, lat = xr.broadcast(lon, lat)  # by dimension names, coordinates joined
        a, mask_a, kind_a = _coerce("lon", lon)
        b, mask_b, kind_b = _coerce("lat", lat)
        try:
            # Arrays of one shape need no broadcasting (and its cost, a few
            # microseconds a call).
            self.lon, self.lat = (a, b) if a.shape == b.shape else np.broadcast_arrays(a, b)
        except ValueError:
            raise ValueError(f"lon and lat cannot be broadcast together: shapes {a.shape} "
                             f"and {b.shape}") from None
        self.shape = self.lon.shape
        self.masked = None
        if mask_a is not None or mask_b is not None:
            none = np.zeros((), np.bool_)
            either = np.logical_or(none if mask_a is None else mask_a,
                                   none if mask_b is None else mask_b)
            self.masked = np.broadcast_to(either, self.shape).copy()
        # The template of the results: the higher-ranked input, if it has
        # the broadcast shape (a Series or DataArray broadcast to a larger
        # shape can no longer hold the results).
        self._kind, self._template = max((kind_a, lon), (kind_b, lat), key=lambda p: p[0])
        if self._kind >= _SERIES and np.shape(self._template) != self.shape:
            self._kind = _MASKED if self.masked is not None else _ARRAY
        # The longitude and latitude results take their own input's name
        # (and index or coordinates) where it is of the results' kind.
        self._own: Tuple[Any, Any] = (None, None)
        if self._kind >= _SERIES:
            self._own = (lon if kind_a == self._kind and np.shape(lon) == self.shape else None,
                         lat if kind_b == self._kind and np.shape(lat) == self.shape else None)

    @property
    def scalar(self) -> bool:
        return self._kind == _SCALAR

    def give(self, a: npt.NDArray[Any], item: Optional[Callable[[Any], Any]] = None,
             coord: Optional[int] = None) -> Any:
        """One result array in the caller's kind; item converts a scalar's
        value (float by default).  coord is 0 for the longitude result, 1
        for the latitude: those keep the names of their inputs, the others
        have none."""
        kind = self._kind
        if kind == _SCALAR:
            v = a.item()
            return item(v) if item is not None else v
        if kind == _LIST:
            return a.tolist()
        if kind == _TUPLE:
            return tuple(a.tolist())
        if kind == _MASKED:
            mask = self.masked if self.masked is not None else np.zeros(self.shape, np.bool_)
            return _ma.MaskedArray(a, mask=mask.copy())
        if kind < _SERIES:
            return a
        own = self._own[coord] if coord is not None else None
        t = own if own is not None else self._template
        name = t.name if own is not None else None
        if kind == _SERIES:
            return sys.modules["pandas"].Series(a, index=t.index, name=name, copy=False)
        return t.copy(data=a).rename(name)
