# Type hints of the public API of tavo.
import enum
import os
from typing import Any, Dict, Iterable, Literal, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from . import dask as dask

__version__: str

PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
Extent = Tuple[float, float, float, float]
Points = npt.ArrayLike
F64 = npt.NDArray[np.float64]

class Error(OSError):
    code: int
    message: str
    path: Optional[str]
    def __init__(self, code: int, path: Optional[str] = ..., message: Optional[str] = ...) -> None: ...

class FileType(enum.IntEnum):
    UNKNOWN = 0
    BINARY = 1
    TEXT = 2

class Status(enum.IntEnum):
    NOT_FOUND = 0
    INSIDE = 1
    NORTH_EDGE = 2
    WEST_EDGE = 3
    NW_CORNER = 4
    NEAR = 5

class SubGrid:
    index: int
    name: str
    parent: Optional[str]
    parent_index: Optional[int]
    children: Tuple[int, ...]
    lon_min: float
    lat_min: float
    lon_max: float
    lat_max: float
    lon_inc: float
    lat_inc: float
    nrows: int
    ncols: int
    count: int
    shifts: Optional[npt.NDArray[np.float32]]
    accuracies: Optional[npt.NDArray[np.float32]]
    created: Optional[str]
    updated: Optional[str]
    shift_to_seconds: float
    @property
    def bounds(self) -> Extent: ...
    def shift_degrees(self) -> Optional[F64]: ...

class Grid:
    def __enter__(self) -> Grid: ...
    def __exit__(self, *exc: Any) -> None: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def path(self) -> str: ...
    @property
    def extent(self) -> Optional[Extent]: ...
    @property
    def on_demand(self) -> bool: ...
    @property
    def keep_headers(self) -> bool: ...
    @property
    def file_type(self) -> FileType: ...
    @property
    def header(self) -> Dict[str, Any]: ...
    @property
    def subgrids(self) -> Tuple[SubGrid, ...]: ...
    @overload
    def forward(self, lon: Points, lat: Points, radians: bool = ...,
                out: Optional[Tuple[F64, F64]] = ..., with_mask: Literal[False] = ...
                ) -> Tuple[F64, F64]: ...
    @overload
    def forward(self, lon: Points, lat: Points, radians: bool = ...,
                out: Optional[Tuple[F64, F64]] = ..., *, with_mask: Literal[True]
                ) -> Tuple[F64, F64, npt.NDArray[np.bool_]]: ...
    @overload
    def inverse(self, lon: Points, lat: Points, radians: bool = ...,
                out: Optional[Tuple[F64, F64]] = ..., with_mask: Literal[False] = ...
                ) -> Tuple[F64, F64]: ...
    @overload
    def inverse(self, lon: Points, lat: Points, radians: bool = ...,
                out: Optional[Tuple[F64, F64]] = ..., *, with_mask: Literal[True]
                ) -> Tuple[F64, F64, npt.NDArray[np.bool_]]: ...
    def find(self, lon: Points, lat: Points, radians: bool = ...
             ) -> Tuple[npt.NDArray[np.object_], npt.NDArray[np.int8]]: ...
    def write(self, path: PathLike,
              byte_order: Literal["input", "big", "little", "native"] = ...) -> None: ...
    def validate(self) -> Tuple[int, str]: ...
    def dump(self, records: bool = ..., headers: bool = ..., values: bool = ...,
             accuracies: bool = ..., summary: bool = ..., mode: Optional[int] = ...) -> str: ...
    def list(self, summary: bool = ..., heading: bool = ...) -> str: ...

def load(path: PathLike, extent: Optional[Sequence[float]] = ..., on_demand: bool = ...,
         keep_headers: bool = ...) -> Grid: ...
def file_type(path: PathLike) -> FileType: ...
def list(paths: Union[PathLike, Iterable[PathLike]], summary: bool = ...,
         heading: bool = ...) -> str: ...
def errmsg(code: int) -> str: ...
