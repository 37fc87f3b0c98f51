"""What a loaded grid holds and gives: its sub-grids and the values at points."""

from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, NamedTuple, Optional, Tuple

import numpy as np
import numpy.typing as npt

from ._args import Extent
from ._points import F64

if TYPE_CHECKING:
    from ._grid import Grid


@dataclass(frozen=True, eq=False)
class SubGrid:
    """One sub-grid of a loaded file.

    Two SubGrid objects are equal, and hash alike, when they are the same
    sub-grid (``index``) of the same :class:`Grid` object.

    Bounds and increments are degrees, longitude positive east, as the
    library holds them.  ``shifts`` and ``accuracies`` are read-only numpy
    arrays of the values exactly as the file stores them (float32): shape
    ``(nrows, ncols, 2)``, row 0 the southernmost, column 0 the
    EASTERNMOST; element ``[..., 0]`` the longitude value, counted positive
    WEST, element ``[..., 1]`` the latitude value, both in the file's unit
    (``Grid.header["gs_type"]``, nearly always seconds of arc;
    ``Grid.header["shift_to_seconds"]`` converts).  ``shift_degrees()``
    gives them in degrees, longitude positive east.  A damaged sub-grid
    whose node count differs from ``nrows * ncols`` gives the flat shape
    ``(count, 2)``.  On a grid loaded in memory they are views of the
    values the library holds, without a copy; on an ``on_demand`` grid
    they come from loading the file once more, in memory, when
    ``Grid.subgrids`` is first asked for.  ``accuracies`` is None unless
    the grid was loaded with ``keep_headers=True``.  The arrays stay valid
    after the grid is closed.
    """

    index: int  #: position in the file, from 0
    name: str  #: SUB_NAME, without padding
    parent: Optional[str]  #: parent's name, None at the top level
    parent_index: Optional[int]  #: parent's index, None at the top level
    children: Tuple[int, ...]  #: indices of the direct sub-grids
    lon_min: float
    lat_min: float
    lon_max: float
    lat_max: float
    lon_inc: float
    lat_inc: float
    nrows: int
    ncols: int
    count: int  #: number of nodes (GS_COUNT, or rows x columns once clipped)
    shifts: Optional[npt.NDArray[np.float32]]
    accuracies: Optional[npt.NDArray[np.float32]]
    created: Optional[str]  #: CREATED text
    updated: Optional[str]  #: UPDATED text
    shift_to_seconds: float  #: factor from the file's value unit to seconds of arc
    grid: "Grid" = field(repr=False)  #: the Grid this sub-grid belongs to

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, SubGrid):
            return NotImplemented
        return self.grid is other.grid and self.index == other.index

    def __hash__(self) -> int:
        return hash((id(self.grid), self.index))

    @property
    def bounds(self) -> Extent:
        """(west, south, east, north) in degrees, longitude positive east."""
        return (self.lon_min, self.lat_min, self.lon_max, self.lat_max)

    def shift_degrees(self) -> Optional[F64]:
        """The node shifts as a new float64 array in degrees, longitude
        positive EAST: ``[..., 0]`` longitude shift, ``[..., 1]`` latitude
        shift, nodes laid out as in ``shifts``.  None without values."""
        if self.shifts is None:
            return None
        out = self.shifts.astype(np.float64) * (self.shift_to_seconds / 3600.0)
        out[..., 0] *= -1.0
        return out


class Values(NamedTuple):
    """The grid's values at points, as :meth:`Grid.values` gives them: each
    field in the kind of the input (a float, bool, str or enum for scalars,
    an array of the broadcast shape for arrays, ...).  Shifts and
    accuracies count longitude positive EAST.  A number that has no value
    is NaN: every number of a point that no grid governs, whose
    coordinates are not finite or whose values could not be read; the
    accuracies where the grid holds none (``has_accuracy`` False)."""

    subgrid: Any  #: name of the governing sub-grid, None where none governs
    status: Any  #: tavo.Status of the point in it
    outcome: Any  #: tavo.Outcome: what forward() does there (INSIDE, FADED, OUTSIDE, UNREADABLE)
    has_accuracy: Any  #: the accuracies are the grid's own
    dlon: Any  #: longitude shift, degrees: forward()'s longitude minus the point's
    dlat: Any  #: latitude shift, degrees
    lon_shift: Any  #: longitude shift, seconds of arc
    lat_shift: Any  #: latitude shift, seconds of arc
    east: Any  #: the shift eastward, metres on the source datum's ellipsoid
    north: Any  #: the shift northward, metres
    lon_accuracy: Any  #: seconds of arc
    lat_accuracy: Any  #: seconds of arc
    east_accuracy: Any  #: metres
    north_accuracy: Any  #: metres
