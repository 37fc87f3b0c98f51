# Type hints of the compiled core (private; use the tavo module).
from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

VERSION: str
FILE_TYPE_UNKNOWN: int
FILE_TYPE_BIN: int
FILE_TYPE_ASC: int
FILE_TYPE_TIF: int
GEOTIFF: bool
STATUS_NOT_FOUND: int
STATUS_INSIDE: int
STATUS_NORTH_EDGE: int
STATUS_WEST_EDGE: int
STATUS_NW_CORNER: int
STATUS_NEAR: int
OUTCOME_OUTSIDE: int
OUTCOME_INSIDE: int
OUTCOME_FADED: int
OUTCOME_NOT_CONVERGED: int
OUTCOME_UNREADABLE: int
TRANSFORM_NO_FADE: int
ENDIAN_INPUT_FILE: int
ENDIAN_BIG: int
ENDIAN_LITTLE: int
ENDIAN_NATIVE: int
DUMP_HDRS_EXT: int
DUMP_HDRS_INT: int
DUMP_SUMMARY: int
DUMP_DATA: int
DUMP_DATA_ACC: int
LIST_SUMMARY: int
ERR_INV_EXTENT: int
ERR_ORIG_DATA_NOT_KEPT: int
ERR_DATA_NOT_READ: int
ERR_CANNOT_OPEN_FILE: int
ERR_UNKNOWN_FILE_TYPE: int
ERR_NO_GEOTIFF: int

class Handle:
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def path(self) -> bytes: ...

def load(path: bytes, keep_orig: bool, read_data: bool,
         extent: Optional[Tuple[float, float, float, float]]) -> Tuple[Optional[Handle], int]: ...
def load_buffer(data: bytes, filetype: int, keep_orig: bool, read_data: bool,
                extent: Optional[Tuple[float, float, float, float]]
                ) -> Tuple[Optional[Handle], int]: ...
def transform(h: Handle, lon: npt.NDArray[Any], lat: npt.NDArray[Any], out_lon: npt.NDArray[Any],
              out_lat: npt.NDArray[Any], mask: Optional[npt.NDArray[Any]], outcome: Optional[npt.NDArray[Any]],
              deg_factor: float, direction: int, flags: int, fresh: bool) -> int: ...
def find(h: Handle, lon: npt.NDArray[Any], lat: npt.NDArray[Any], rec_out: npt.NDArray[Any],
         status_out: npt.NDArray[Any], deg_factor: float) -> None: ...
def values(h: Handle, lon: npt.NDArray[Any], lat: npt.NDArray[Any], rec_out: npt.NDArray[Any],
           status_out: npt.NDArray[Any], outcome_out: npt.NDArray[Any],
           has_acc_out: npt.NDArray[Any], numbers_out: npt.NDArray[Any],
           deg_factor: float) -> int: ...
def records(h: Handle) -> List[Dict[str, Any]]: ...
def header(h: Handle) -> Dict[str, Any]: ...
def write(h: Handle, path: bytes, byte_order: int) -> int: ...
def validate(h: Handle) -> Tuple[int, bytes]: ...
def dump(h: Handle, mode: int) -> bytes: ...
def list(h: Handle, mode: int, heading: bool) -> bytes: ...
def errmsg(code: int) -> str: ...
def filetype(path: bytes) -> int: ...
