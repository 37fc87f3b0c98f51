"""The Grid class: one loaded grid-shift file."""

import math
import os
from dataclasses import dataclass
from typing import Any, Dict, Optional, Sequence, Tuple

import numpy as np

from . import _tavo
from ._errors import Error

_BYTE_ORDERS = {"input": 0, "big": 1, "little": 2, "native": 3}
_RADIANS = 180.0 / math.pi  # the library's factor from radians to degrees

# Mode bits of the library's dump and list.
_DUMP_HDRS_EXT, _DUMP_HDRS_INT, _DUMP_SUMMARY, _DUMP_DATA, _DUMP_DATA_ACC = 1, 2, 4, 16, 32
_LIST_SUMMARY = 4

# Overview fields only a kept header record holds.
_OVERVIEW_TEXTS = ("num_orec", "num_srec", "version", "system_f", "system_t", "major_f",
                   "minor_f", "major_t", "minor_t")


@dataclass(frozen=True)
class SubGrid:
    """One sub-grid of a loaded file.

    Bounds and increments are degrees, longitude positive east, as the
    library holds them.  ``shifts`` and ``accuracies`` are read-only numpy
    views of the values exactly as the file stores them (float32, no copy):
    shape ``(nrows, ncols, 2)``, row 0 the southernmost, column 0 the
    EASTERNMOST; element ``[..., 0]`` the longitude value, counted positive
    WEST, element ``[..., 1]`` the latitude value, both in the file's unit
    (``Grid.header["gs_type"]``, nearly always seconds of arc;
    ``Grid.header["shift_to_seconds"]`` converts).  ``shift_degrees()``
    gives them in degrees, longitude positive east.  A damaged sub-grid
    holding fewer than ``nrows * ncols`` nodes gives the flat shape
    ``(count, 2)``.  ``shifts`` is None when the values stay in the file
    (``on_demand=True``); ``accuracies`` is None unless the grid was loaded
    with ``keep_headers=True``.  The arrays keep the loaded grid's memory
    alive after the grid is closed.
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
    shifts: Optional[np.ndarray]
    accuracies: Optional[np.ndarray]
    created: Optional[str]  #: CREATED text
    updated: Optional[str]  #: UPDATED text
    shift_to_seconds: float  #: factor from the file's value unit to seconds of arc

    @property
    def bounds(self) -> Tuple[float, float, float, float]:
        """(west, south, east, north) in degrees, longitude positive east."""
        return (self.lon_min, self.lat_min, self.lon_max, self.lat_max)

    def shift_degrees(self) -> Optional[np.ndarray]:
        """The node shifts as a new float64 array in degrees, longitude
        positive EAST: ``[..., 0]`` longitude shift, ``[..., 1]`` latitude
        shift, nodes laid out as in ``shifts``.  None without values."""
        if self.shifts is None:
            return None
        out = self.shifts.astype(np.float64) * (self.shift_to_seconds / 3600.0)
        out[..., 0] *= -1.0
        return out


def _check_extent(extent) -> Optional[Tuple[float, float, float, float]]:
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
    return values


def load(path, extent=None, on_demand: bool = False, keep_headers: bool = False) -> "Grid":
    """Load a grid-shift file and return a :class:`Grid`.

    path          a ``.gsb`` (binary) or ``.gsa`` (text) file; the extension,
                  in any letter case, picks the reader.
    extent        None, or ``(west, south, east, north)`` in degrees,
                  longitude positive east: a binary file is clipped to the
                  whole cells this window needs, sub-grids outside it are
                  dropped.  A window of zero width or height is ignored.
                  Text files always load whole.
    on_demand     leave a binary file's values in the file and read them
                  as points need them (little memory, slower).  Text files
                  are always read whole.
    keep_headers  keep the file's header records and the accuracies:
                  needed by ``write()``, by the header sections of
                  ``dump()`` and for ``SubGrid.accuracies``.

    Raises :class:`tavo.Error` (an ``OSError``) carrying the library's
    code and message and naming the path: for example 321 "Cannot open
    file" for a missing file, 315 "Unknown file type" for another
    extension, 313 "Invalid extent" for a window that holds no grid.
    """
    return Grid._open(path, extent, on_demand, keep_headers)


def _path_bytes(path) -> bytes:
    b = os.fsencode(path)
    if b"\0" in b:
        raise ValueError(f"embedded null byte in path {path!r}")
    return b


def _as_float64(name: str, value) -> np.ndarray:
    a = np.asarray(value)
    if a.dtype == np.float64:
        return a
    if a.dtype.kind not in "iuf":
        raise TypeError(f"{name} must hold real numbers, not dtype {a.dtype}")
    return a.astype(np.float64)


def _check_out(out, shape) -> Tuple[np.ndarray, np.ndarray]:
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


def _same_view(a: np.ndarray, b: np.ndarray) -> bool:
    return (a.__array_interface__["data"][0] == b.__array_interface__["data"][0]
            and a.strides == b.strides and a.shape == b.shape)


class Grid:
    """One loaded grid-shift file; made by :func:`tavo.load`.

    Use it as a context manager, or call :meth:`close`, to release the file
    and its memory early.  One Grid may be shared by many threads: the
    transformations release the GIL and run in parallel.  A Grid pickles as
    what it was loaded from (path, extent, on_demand, keep_headers) and is
    loaded again where it is unpickled, so the file must be reachable at the
    same path there.
    """

    def __init__(self, *args, **kwargs):
        raise TypeError("use tavo.load(path) to load a grid")

    @classmethod
    def _open(cls, path, extent, on_demand, keep_headers, headers_only=False) -> "Grid":
        if path is None:
            raise TypeError("path must be a path, not None")
        bpath = _path_bytes(path)
        ext = _check_extent(extent)
        text_file = _tavo.filetype(bpath) == 2
        # A text file's values are read whole: loaded without them it would
        # give zero shifts, and on_demand is about binary files only.
        read_data = False if headers_only else (not on_demand or text_file)
        handle, code = _tavo.load(bpath, bool(keep_headers), bool(read_data), ext)
        if code:
            hint = ("; the extent (west, south, east, north) must overlap a grid"
                    if code == 313 else "")
            raise Error(code, os.fsdecode(bpath), _tavo.errmsg(code) + hint)
        self = object.__new__(cls)
        self._handle = handle
        self._path = os.fsdecode(bpath)
        self._abspath = os.path.abspath(bpath)
        self._extent = ext
        self._on_demand = bool(on_demand)
        self._keep_headers = bool(keep_headers)
        self._subgrids = None
        self._names = None
        self._values = None
        self._texts = None
        return self

    # ---- life cycle ----

    def close(self) -> None:
        """Release the grid.  Arrays taken from ``subgrids`` stay valid."""
        self._handle = None
        self._values = None
        self._texts = None

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "Grid":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def _h(self):
        h = self._handle
        if h is None:
            raise ValueError("operation on a closed grid")
        return h

    def __reduce__(self):
        return (load, (os.fsdecode(self._abspath), self._extent, self._on_demand,
                       self._keep_headers))

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self.subgrids)} sub-grids"
        return f"<tavo.Grid {self._path!r}, {state}>"

    # ---- what was loaded ----

    @property
    def path(self) -> str:
        """The path given to load()."""
        return self._path

    @property
    def extent(self) -> Optional[Tuple[float, float, float, float]]:
        """The clipping window given to load(), or None."""
        return self._extent

    @property
    def on_demand(self) -> bool:
        return self._on_demand

    @property
    def keep_headers(self) -> bool:
        return self._keep_headers

    @property
    def file_type(self):
        """The file's type (tavo.FileType) by its extension."""
        from . import FileType

        return FileType(_tavo.filetype(os.fsencode(self._path)))

    @property
    def header(self) -> Dict[str, Any]:
        """The overview of the file, as a new dict.

        ``gs_type`` (the unit of the file: "SECONDS", "MINUTES" or
        "DEGREES"), ``num_file`` (number of sub-grids in the file),
        ``lon_min``, ``lat_min``, ``lon_max``, ``lat_max`` (the extent of all
        sub-grids, degrees, longitude positive east, before any clipping),
        ``fixed`` (bit set of repairs made while loading) and
        ``shift_to_seconds`` (factor from the file's value unit to seconds
        of arc), and the overview record's ``num_orec``, ``num_srec``, ``version``, ``system_f``, ``system_t``
        (the source and target datums), ``major_f``, ``minor_f``,
        ``major_t``, ``minor_t`` (ellipsoid axes, metres).  A grid loaded
        without ``keep_headers`` reads these from the file's headers when
        first asked for (None if the file can no longer be read).
        """
        h = self._h()
        head = _tavo.header(h)
        if head["version"] is None:
            texts = self._header_texts()
            if texts is not None:
                head.update((k, v) for k, v in _tavo.header(texts).items()
                            if k in _OVERVIEW_TEXTS)
        return head

    def _header_texts(self):
        """A handle with the file's header records only, loaded once, for
        the texts a grid loaded without keep_headers does not keep."""
        if self._texts is None:
            handle, code = _tavo.load(_path_bytes(self._path), True, False, None)
            self._texts = handle if not code else False
        return self._texts or None

    @property
    def subgrids(self) -> Tuple[SubGrid, ...]:
        """The sub-grids in file order (those clipped away by an extent are
        left out; ``index`` keeps each one's position in the file)."""
        if self._subgrids is None:
            h = self._h()
            conv = _tavo.header(h)["shift_to_seconds"]
            recs = _tavo.records(h)
            if self._on_demand and recs:
                recs = self._merge_values(recs)
            if recs and recs[0]["created"] is None and self._header_texts() is not None:
                for r, r2 in zip(recs, _tavo.records(self._header_texts())):
                    r["created"], r["updated"] = r2["created"], r2["updated"]
            self._subgrids = tuple(self._subgrid(r, conv) for r in recs if r["active"])
        return self._subgrids

    def _merge_values(self, recs):
        # Values left in the file are read by loading the file again, whole.
        h2, code = _tavo.load(os.fsencode(self._path), self._keep_headers, True, self._extent)
        if code:
            raise Error(code, self._path)
        self._values = h2
        for r, r2 in zip(recs, _tavo.records(h2)):
            r["shifts"], r["accuracies"] = r2["shifts"], r2["accuracies"]
        return recs

    @staticmethod
    def _subgrid(r, conv) -> SubGrid:
        top = r["parent"] is None
        return SubGrid(
            index=r["index"], name=r["name"], parent=None if top else r["parent_name"],
            parent_index=r["parent"], children=tuple(r["children"]),
            lon_min=r["lon_min"], lat_min=r["lat_min"], lon_max=r["lon_max"],
            lat_max=r["lat_max"], lon_inc=r["lon_inc"], lat_inc=r["lat_inc"],
            nrows=r["nrows"], ncols=r["ncols"], count=r["count"], shifts=r["shifts"],
            accuracies=r["accuracies"], created=r["created"], updated=r["updated"],
            shift_to_seconds=conv)

    # ---- transformations ----

    def _points(self, lon, lat) -> Tuple[np.ndarray, np.ndarray]:
        lon = _as_float64("lon", lon)
        lat = _as_float64("lat", lat)
        try:
            return np.broadcast_arrays(lon, lat)
        except ValueError:
            raise ValueError(f"lon and lat cannot be broadcast together: shapes {lon.shape} "
                             f"and {lat.shape}") from None

    def _transform(self, lon, lat, radians, out, with_mask, direction):
        h = self._h()
        lon_in, lat_in = self._points(lon, lat)
        shape = lon_in.shape
        if out is None:
            out_lon = np.empty(shape, np.float64)
            out_lat = np.empty(shape, np.float64)
        else:
            out_lon, out_lat = _check_out(out, shape)
            # An output that overlaps an input other than element for
            # element would be read after it is written: work on a copy.
            for o in (out_lon, out_lat):
                if np.shares_memory(o, lon_in) and not _same_view(o, lon_in):
                    lon_in = lon_in.copy()
                if np.shares_memory(o, lat_in) and not _same_view(o, lat_in):
                    lat_in = lat_in.copy()
        mask = np.empty(shape, np.bool_) if with_mask else None
        factor = _RADIANS if radians else 1.0
        _tavo.transform(h, lon_in, lat_in, out_lon, out_lat, mask, factor, direction)
        if with_mask:
            return out_lon, out_lat, mask
        return out_lon, out_lat

    def forward(self, lon, lat, radians=False, out=None, with_mask=False):
        """Carry points from the file's source datum to its target datum.

        lon, lat   scalars, sequences or numpy arrays of any shapes that
                   broadcast together; longitude positive east, in degrees
                   (or radians with ``radians=True``).  Any real dtype is
                   taken (converted to float64); arrays of any strides are
                   read as they are, without a copy.
        out        None, or a pair ``(lon_out, lat_out)`` of writeable
                   float64 arrays of the broadcast shape to write into; they
                   may be the input arrays themselves (in place).
        with_mask  also return a boolean array, True where a grid governs
                   the point (the point was transformed).

        Returns ``(lon, lat)``, new float64 arrays of the broadcast shape
        (0-d arrays for scalars) or the ``out`` arrays, in the input unit;
        with ``with_mask=True``, ``(lon, lat, mask)``.

        Each point is shifted by the value interpolated bilinearly between
        the four nodes around it in the finest sub-grid that holds it.  At
        the edges: on a grid's north or west edge the shift comes from the
        nodes on that edge; within one cell increment outside a top-level
        grid the shift fades linearly to zero one cell out.  Points farther
        out, and NaN or infinite coordinates, come back unchanged and
        unmarked in the mask: a point outside every grid is never moved.
        The GIL is released while the points are transformed.
        """
        return self._transform(lon, lat, radians, out, with_mask, 1)

    def inverse(self, lon, lat, radians=False, out=None, with_mask=False):
        """Carry points from the file's target datum back to its source
        datum: the point whose forward image is the given point, found by
        fixed-point iteration of the forward shift (at most 50 corrections,
        to within 2**-50 degrees).

        Arguments, units, results and the out-of-grid rule are those of
        :meth:`forward`: points that no grid governs come back unchanged
        and unmarked in the mask; the mask is True where a grid governs the
        given point.  An estimate that leaves the grids keeps the
        corrections made so far.  The GIL is released while the points are
        transformed.
        """
        return self._transform(lon, lat, radians, out, with_mask, 0)

    def find(self, lon, lat, radians=False):
        """The sub-grid that governs each point, and where the point lies.

        Returns ``(names, status)``: ``names`` an object array of sub-grid
        names (str) or None where no grid governs the point; ``status`` an
        int8 array of :class:`tavo.Status` values (0 not found, 1 inside,
        2 north edge, 3 west edge, 4 north-west corner, 5 near: less than
        one cell outside a top-level grid).  Both have the broadcast shape
        of lon and lat (degrees, or radians with ``radians=True``).
        """
        h = self._h()
        lon_in, lat_in = self._points(lon, lat)
        idx = np.empty(lon_in.shape, np.int32)
        status = np.empty(lon_in.shape, np.int8)
        _tavo.find(h, lon_in, lat_in, idx, status, _RADIANS if radians else 1.0)
        if self._names is None:
            recs = _tavo.records(h)
            self._names = np.array([r["name"] for r in recs] + [None], dtype=object)
        return self._names[idx], status

    # ---- writing and reports ----

    def write(self, path, byte_order: str = "input") -> None:
        """Write the grid to ``path``: binary for ``.gsb``, text for
        ``.gsa`` (any letter case), converting between the two.

        byte_order  binary output only: "input" (that of the loaded file;
                    the host's for a text file), "big", "little" or
                    "native".

        Needs a grid loaded with ``keep_headers=True`` and its values in
        memory (not ``on_demand``).  The kept header texts are repaired in
        place first.  Sub-grids clipped away by an extent are left out.
        Raises :class:`tavo.Error` on failure (319 headers not kept, 320
        values not read, 315 unknown extension, 321 cannot create the file,
        2 write error).
        """
        h = self._h()
        try:
            order = _BYTE_ORDERS[byte_order]
        except (KeyError, TypeError):
            raise ValueError(f"byte_order must be one of {sorted(_BYTE_ORDERS)}, "
                             f"not {byte_order!r}") from None
        bpath = _path_bytes(path)
        code = _tavo.write(h, bpath, order)
        if code:
            hint = {319: "; load with keep_headers=True",
                    320: "; load without on_demand"}.get(code, "")
            raise Error(code, os.fsdecode(bpath), _tavo.errmsg(code) + hint)
        self._subgrids = None  # the kept texts may have been repaired

    def validate(self) -> Tuple[int, str]:
        """Examine the file; returns ``(code, report)``.

        ``code`` is 0 when nothing was found, 101 when only repairs were
        needed, otherwise the library's code of the last failing check
        (201-208, 305, 306, 311, 312).  ``report`` is the library's report
        text (empty for a clean file), starting with the file's path.  The
        kept header texts are repaired in place.  Never raises for a
        problem of the file.
        """
        code, text = _tavo.validate(self._h())
        self._subgrids = None
        return code, text.decode("utf-8", "replace")

    def dump(self, records: bool = True, headers: bool = False, values: bool = False,
             accuracies: bool = False, summary: bool = False, mode: Optional[int] = None) -> str:
        """The library's readable dump of the grid, as text.

        records     the handle's summary and each sub-grid in degrees,
                    longitude positive east;
        headers     the header records as kept from the file (needs
                    ``keep_headers=True``);
        values      the values of every sub-grid held in memory, one block
                    per row (node positions and shifts, in the file's unit);
        accuracies  with values: the accuracies in place of the positions;
        summary     leave out the summary and per-record sections;
        mode        the library's mode bits, instead of the flags above.
        """
        if mode is None:
            mode = ((_DUMP_HDRS_INT if records else 0) | (_DUMP_HDRS_EXT if headers else 0)
                    | (_DUMP_SUMMARY if summary else 0)
                    | (_DUMP_DATA if values or accuracies else 0)
                    | (_DUMP_DATA_ACC if accuracies else 0))
        return _tavo.dump(self._h(), int(mode)).decode("utf-8", "replace")

    def list(self, summary: bool = False, heading: bool = False) -> str:
        """The library's listing of this grid (see :func:`tavo.list`)."""
        text = _tavo.list(self._h(), _LIST_SUMMARY if summary else 0, bool(heading))
        return text.decode("utf-8", "replace")
