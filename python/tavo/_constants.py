"""The library's constants as enums; their values come from the compiled
core, which takes them from the C header."""

import enum

from . import _tavo


class FileType(enum.IntEnum):
    """The kind of grid file a path names, by its extension."""

    UNKNOWN = _tavo.FILE_TYPE_UNKNOWN
    BINARY = _tavo.FILE_TYPE_BIN  #: ".gsb", any letter case
    TEXT = _tavo.FILE_TYPE_ASC  #: ".gsa", any letter case
    TIFF = _tavo.FILE_TYPE_TIF  #: ".tif" or ".tiff", any letter case: a GeoTIFF grid


class Status(enum.IntEnum):
    """Where a point lies in the sub-grid that governs it (Grid.find)."""

    NOT_FOUND = _tavo.STATUS_NOT_FOUND  #: no grid governs the point
    INSIDE = _tavo.STATUS_INSIDE  #: inside; the east and south edges count as inside
    NORTH_EDGE = _tavo.STATUS_NORTH_EDGE  #: on the north edge
    WEST_EDGE = _tavo.STATUS_WEST_EDGE  #: on the west edge
    NW_CORNER = _tavo.STATUS_NW_CORNER  #: on the north-west corner
    NEAR = _tavo.STATUS_NEAR  #: less than one cell outside a top-level grid


class Outcome(enum.IntEnum):
    """What became of one point of a transformation (``with_outcome=True``).
    A point was transformed exactly when its outcome is INSIDE or FADED."""

    OUTSIDE = _tavo.OUTCOME_OUTSIDE  #: no grid governs it (nor a fade band, with fade=False)
    INSIDE = _tavo.OUTCOME_INSIDE  #: transformed inside a grid, or on its edge
    FADED = _tavo.OUTCOME_FADED  #: transformed with the faded shift outside a top-level grid
    NOT_CONVERGED = _tavo.OUTCOME_NOT_CONVERGED  #: inverse only: not solved, left as given
    UNREADABLE = _tavo.OUTCOME_UNREADABLE  #: a value could not be read from the file
