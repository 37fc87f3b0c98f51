"""The arguments of loading and transforming, checked and converted."""

import math
import os
from typing import Any, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from ._constants import FileType
from ._points import F64

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Buffer = Union[bytes, bytearray, memoryview]
Extent = Tuple[float, float, float, float]
#: what a grid was loaded from: source (absolute path or bytes), extent,
#: on_demand, keep_headers, file type (for bytes)
GridKey = Tuple[Union[str, bytes], Optional[Extent], bool, bool, Optional[int]]

# Directions by name, as pyproj names them (its TransformDirection too).
_DIRECTIONS = {"FORWARD": 1, "INVERSE": 0}


def check_extent(extent: Optional[Sequence[float]]) -> Optional[Extent]:
    if extent is None:
        return None
    try:
        values = tuple(float(v) for v in extent)
    except TypeError:
        raise TypeError("extent must be a sequence (west, south, east, north) of numbers") from None
    if len(values) != 4:
        raise ValueError(f"extent must hold four numbers (west, south, east, north), not {len(values)}")
    if not all(math.isfinite(v) for v in values):
        raise ValueError(f"extent must hold finite numbers, not {values}")
    return (values[0], values[1], values[2], values[3])


def data_bytes(source: Any) -> Optional[bytes]:
    """The bytes of a file given as a buffer, or None for a path."""
    if isinstance(source, (str, os.PathLike)):
        return None
    if isinstance(source, bytes):
        # Bytes were the way to give a path in the system's encoding: they
        # stay one unless they hold what no path does and every file does.
        return source if b"\n" in source or b"\0" in source else None
    try:
        return bytes(memoryview(source))
    except TypeError:
        return None


def sniff(data: bytes) -> int:
    """The form of a file's bytes: a TIFF starts with its byte-order mark and
    version; the binary form's first record holds a 32-bit count after its
    8-byte keyword, so NUL bytes; the text form none."""
    if data[:4] in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+"):
        return FileType.TIFF
    return FileType.BINARY if b"\0" in data[:16] else FileType.TEXT


def path_bytes(path: PathLike) -> bytes:
    b = os.fsencode(path)
    if b"\0" in b:
        raise ValueError(f"embedded null byte in path {path!r}")
    return b


def check_out(out: Any, shape: Tuple[int, ...]) -> Tuple[F64, F64]:
    try:
        out_lon, out_lat = out
    except (TypeError, ValueError):
        raise TypeError("out must be a pair (lon_out, lat_out) of numpy arrays") from None
    for name, a in (("lon_out", out_lon), ("lat_out", out_lat)):
        if not isinstance(a, np.ndarray):
            raise TypeError(f"{name} must be a numpy array, not {type(a).__name__}")
        if a.dtype != np.float64:
            raise TypeError(f"{name} must have dtype float64, not {a.dtype}")
        if a.shape != shape:
            raise ValueError(f"{name} has shape {a.shape}, the points have shape {shape}")
        if not a.flags.writeable:
            raise ValueError(f"{name} is read-only")
    if np.shares_memory(out_lon, out_lat):
        raise ValueError("lon_out and lat_out overlap")
    return out_lon, out_lat


def same_view(a: npt.NDArray[Any], b: npt.NDArray[Any]) -> bool:
    return bool(a.__array_interface__["data"][0] == b.__array_interface__["data"][0]
                and a.strides == b.strides and a.shape == b.shape)


def direction_code(direction: Any) -> int:
    name = getattr(direction, "name", direction)  # an enum (pyproj's) gives its name
    code = _DIRECTIONS.get(name.upper()) if isinstance(name, str) else None
    if code is None:
        raise ValueError(f"direction must be 'FORWARD' or 'INVERSE', not {direction!r}")
    return code
