"""The Grid class: one loaded grid-shift file."""

import math
import operator
import os
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _tavo
from ._args import (Buffer, Extent, GridKey, PathLike, check_extent, check_out, data_bytes,
                    direction_code, path_bytes, same_view, sniff)
from ._constants import FileType, Outcome, Status
from ._errors import Error, load_error
from ._points import F64, Points
from ._records import SubGrid, Values

_BYTE_ORDERS = {"input": _tavo.ENDIAN_INPUT_FILE, "big": _tavo.ENDIAN_BIG,
                "little": _tavo.ENDIAN_LITTLE, "native": _tavo.ENDIAN_NATIVE}
_DUMP_BITS = (_tavo.DUMP_HDRS_EXT | _tavo.DUMP_HDRS_INT | _tavo.DUMP_SUMMARY | _tavo.DUMP_DATA
              | _tavo.DUMP_DATA_ACC)
_RADIANS = 180.0 / math.pi  # the library's factor from radians to degrees

# Overview fields only a kept header record holds.
_OVERVIEW_TEXTS = ("num_orec", "num_srec", "version", "system_f", "system_t", "major_f",
                   "minor_f", "major_t", "minor_t")


def load(source: Union[PathLike, Buffer], extent: Optional[Sequence[float]] = None,
         on_demand: bool = False, keep_headers: bool = False,
         file_type: Optional[int] = None) -> "Grid":
    """Load a grid-shift file, or the bytes of one, and return a :class:`Grid`.

    source        a path: a ``.gsb`` (binary), ``.gsa`` (text) or ``.tif``
                  / ``.tiff`` (GeoTIFF) file; the extension, in any letter
                  case, picks the reader.  Or the bytes (``bytes``,
                  ``bytearray``, ``memoryview`` or another buffer) of a
                  whole ``.gsb`` or ``.gsa`` file, loaded from memory
                  through the same readers; the form is told by the bytes
                  (a binary file holds NUL bytes in its first record, a
                  text file none), or by ``file_type``.  A ``bytes`` object
                  holding neither a newline nor a NUL byte is a path.
    extent        None, or ``(west, south, east, north)`` in degrees,
                  longitude positive east: a binary or GeoTIFF file is
                  clipped to the whole cells this window needs, sub-grids
                  outside it are dropped.  A window of zero width or height is ignored.
                  Text files always load whole.  Inside the window points
                  go forward as with the whole file up to rounding: the
                  clipped grids count cells from new corners, which can
                  change a result by an ulp or so.  The inverse of a point
                  inside the window agrees within the inverse's
                  convergence (about 1e-9 degrees) when the point it
                  solves for lies in the clipped grids too; a window edge
                  less than one shift (a few seconds of arc) short of a
                  row or column of nodes can leave that point beyond them,
                  where it is found in the fade band (``fade=False``: not
                  found, the point left as given).  A window larger by the
                  largest shift avoids that.  The clipped grids' edges are
                  grid edges: a point within one cell outside them is
                  faded, as outside any grid (``fade=False`` leaves it).
    on_demand     leave a binary or GeoTIFF file's values in the file (or
                  the bytes) and read them as points need them (little
                  memory, slower; a GeoTIFF by strip or tile, each decoded
                  once).  Text files are always read whole.
    keep_headers  keep the file's header records and the accuracies:
                  needed by ``write()``, by the header sections of
                  ``dump()`` and for ``SubGrid.accuracies``.
    file_type     for bytes: a :class:`tavo.FileType` instead of telling
                  the form from the bytes.

    Raises :class:`tavo.FileNotFoundError` for a missing file and
    :class:`tavo.PermissionError` for one that may not be read (both are
    ``tavo.Error`` and the built-in exception of that name), and
    :class:`tavo.Error` (an ``OSError``) for the library's other codes,
    with the code and message and naming the path: for example 315
    "Unknown file type" for another extension, 313 "Invalid extent" for a
    window that holds no grid, 325 for a ``.tif`` when the package was built
    without libtiff (``tavo.FileType.TIFF``; see docs/python.md).
    """
    return Grid._open(source, extent, on_demand, keep_headers, file_type=file_type)


class Grid:
    """One loaded grid-shift file; made by :func:`tavo.load`.

    Use it as a context manager, or call :meth:`close`, to release the file
    and its memory early; a closed grid raises ValueError in every operation
    (pickling and ``tavo.dask`` included).  One Grid may be shared by many
    threads: the transformations release the GIL and run in parallel.  A
    Grid pickles as what it was loaded from (path, extent, on_demand,
    keep_headers) and is loaded again where it is unpickled, so the file
    must be reachable at the same path there; a grid loaded from bytes
    pickles with its bytes.
    """

    _handle: Optional[_tavo.Handle]
    _path: Optional[str]  # None for a grid loaded from bytes
    _source: Union[str, bytes]  # the absolute path, or the bytes
    _file_type: FileType
    _extent: Optional[Extent]
    _on_demand: bool
    _keep_headers: bool
    _subgrids: Optional[Tuple[SubGrid, ...]]
    _names: Optional[npt.NDArray[np.object_]]  # sub-grid names by record number, then None
    _values: Optional[_tavo.Handle]  # an on-demand grid's values, loaded for subgrids
    _texts: Union[None, bool, _tavo.Handle]  # the header texts; False: cannot be read

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        raise TypeError("use tavo.load(path) to load a grid")

    @classmethod
    def _open(cls, source: Any, extent: Optional[Sequence[float]], on_demand: bool,
              keep_headers: bool, headers_only: bool = False,
              file_type: Optional[int] = None) -> "Grid":
        if source is None:
            raise TypeError("source must be a path or the bytes of a file, not None")
        self = object.__new__(cls)
        self._handle = None
        data = data_bytes(source)
        if data is not None:
            self._path, self._source = None, data
            self._file_type = FileType(sniff(data) if file_type is None else file_type)
        else:
            bpath = path_bytes(source)
            self._path = os.fsdecode(bpath)
            self._source = os.fsdecode(os.path.abspath(bpath))
            self._file_type = FileType(_tavo.filetype(bpath))
        self._extent = check_extent(extent)
        self._on_demand = bool(on_demand)
        self._keep_headers = bool(keep_headers)
        # A text file's values are read whole: loaded without them it would
        # give zero shifts, and on_demand is about binary files only.
        text_file = self._file_type == FileType.TEXT
        read_data = False if headers_only else (not on_demand or text_file)
        handle, code = self._load(self._keep_headers, read_data, self._extent)
        if code or handle is None:
            raise self._error(code, self._hint(code))
        self._handle = handle
        self._subgrids = None
        self._names = None
        self._values = None
        self._texts = None
        return self

    def _load(self, keep_headers: bool, read_data: bool,
              extent: Optional[Extent]) -> Tuple[Optional[_tavo.Handle], int]:
        """A new handle on what this grid was loaded from."""
        if isinstance(self._source, bytes):
            return _tavo.load_buffer(self._source, self._file_type, keep_headers, read_data,
                                     extent)
        return _tavo.load(path_bytes(self._path or self._source), keep_headers, read_data,
                          extent)

    def _hint(self, code: int) -> str:
        if code == _tavo.ERR_INV_EXTENT:
            return "; the extent (west, south, east, north) must overlap a grid"
        if code == _tavo.ERR_NO_GEOTIFF:
            return "; this tavo was built without libtiff (install libtiff-dev and rebuild)"
        if code == _tavo.ERR_UNKNOWN_FILE_TYPE and self._file_type == FileType.TIFF:
            return "; a GeoTIFF grid loads from its path only, not from bytes"
        return ""

    def _error(self, code: int, hint: str = "") -> Error:
        if self._path is None:
            return Error(code, None, _tavo.errmsg(code) + hint)
        return load_error(code, path_bytes(self._path), hint)

    # ---- life cycle ----

    def close(self) -> None:
        """Release the grid.  Arrays taken from ``subgrids`` stay valid."""
        self._handle = None
        self._values = None
        self._texts = None
        self._subgrids = None

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "Grid":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def _h(self) -> _tavo.Handle:
        h = self._handle
        if h is None:
            raise ValueError("operation on a closed grid")
        return h

    def _key(self) -> "GridKey":
        """What the grid was loaded from: load(*key) loads it again."""
        self._h()
        return (self._source, self._extent, self._on_demand, self._keep_headers,
                None if self._path is not None else int(self._file_type))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (load, self._key())

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self.subgrids)} sub-grids"
        where = "from bytes" if self._path is None else repr(self._path)
        return f"<tavo.Grid {where}, {state}>"

    # ---- what was loaded ----

    @property
    def path(self) -> Optional[str]:
        """The path given to load(); None for a grid loaded from bytes."""
        return self._path

    @property
    def extent(self) -> Optional[Extent]:
        """The clipping window given to load(), or None."""
        return self._extent

    @property
    def on_demand(self) -> bool:
        return self._on_demand

    @property
    def keep_headers(self) -> bool:
        return self._keep_headers

    @property
    def file_type(self) -> FileType:
        """The file's type (tavo.FileType): by its extension, or told by
        its bytes."""
        return self._file_type

    @property
    def header(self) -> Dict[str, Any]:
        """The overview of the file, as a new dict.

        ``gs_type`` (the unit of the file: "SECONDS", "MINUTES" or
        "DEGREES"), ``num_file`` (number of sub-grids in the file),
        ``lon_min``, ``lat_min``, ``lon_max``, ``lat_max`` (the extent of all
        sub-grids, degrees, longitude positive east, before any clipping),
        ``fixed`` (bit set of repairs made while loading) and
        ``shift_to_seconds`` (factor from the file's value unit to seconds
        of arc), and the overview record's ``num_orec``, ``num_srec``,
        ``version``, ``system_f``, ``system_t`` (the source and target
        datums), ``major_f``, ``minor_f``, ``major_t``, ``minor_t``
        (ellipsoid axes, metres).  A grid loaded without ``keep_headers``
        reads these from the file's headers when first asked for (None if
        the file can no longer be read).
        """
        h = self._h()
        head = _tavo.header(h)
        if head["version"] is None:
            texts = self._header_texts()
            if texts is not None:
                head.update((k, v) for k, v in _tavo.header(texts).items()
                            if k in _OVERVIEW_TEXTS)
        return head

    def _header_texts(self) -> Optional[_tavo.Handle]:
        """A handle with the file's header records only, loaded once, for
        the texts a grid loaded without keep_headers does not keep."""
        if self._texts is None:
            handle, code = self._load(True, False, None)
            self._texts = handle if not code and handle is not None else False
        return self._texts if isinstance(self._texts, _tavo.Handle) else None

    @property
    def subgrids(self) -> Tuple[SubGrid, ...]:
        """The sub-grids in file order (those clipped away by an extent are
        left out; ``index`` keeps each one's position in the file)."""
        h = self._h()
        if self._subgrids is None:
            conv = _tavo.header(h)["shift_to_seconds"]
            recs = _tavo.records(h)
            if self._on_demand and recs:
                recs = self._merge_values(recs)
            texts = self._header_texts() if recs and recs[0]["created"] is None else None
            if texts is not None:
                for r, r2 in zip(recs, _tavo.records(texts)):
                    r["created"], r["updated"] = r2["created"], r2["updated"]
            self._subgrids = tuple(self._subgrid(r, conv) for r in recs if r["active"])
        return self._subgrids

    def _merge_values(self, recs: List[Dict[str, Any]]) -> List[Dict[str, Any]]:
        # Values left in the file are read by loading the file again, whole.
        h2, code = self._load(self._keep_headers, True, self._extent)
        if code or h2 is None:
            raise self._error(code)
        self._values = h2
        for r, r2 in zip(recs, _tavo.records(h2)):
            r["shifts"], r["accuracies"] = r2["shifts"], r2["accuracies"]
        return recs

    def _subgrid(self, r: Dict[str, Any], conv: float) -> SubGrid:
        top = r["parent"] is None
        return SubGrid(
            index=r["index"], name=r["name"], parent=None if top else r["parent_name"],
            parent_index=r["parent"], children=tuple(r["children"]),
            lon_min=r["lon_min"], lat_min=r["lat_min"], lon_max=r["lon_max"],
            lat_max=r["lat_max"], lon_inc=r["lon_inc"], lat_inc=r["lat_inc"],
            nrows=r["nrows"], ncols=r["ncols"], count=r["count"], shifts=r["shifts"],
            accuracies=r["accuracies"], created=r["created"], updated=r["updated"],
            shift_to_seconds=conv, grid=self)

    # ---- transformations ----

    def _run(self, lon: Any, lat: Any, direction: int, radians: bool, fade: bool, out: Any,
             with_mask: bool, with_outcome: bool) -> Tuple[Any, ...]:
        h = self._h()
        pts = Points(lon, lat)
        lon_in, lat_in, shape = pts.lon, pts.lat, pts.shape
        if out is None:
            out_lon = np.empty(shape, np.float64)
            out_lat = np.empty(shape, np.float64)
        else:
            out_lon, out_lat = check_out(out, shape)
            # An output that overlaps an input other than element for
            # element would be read after it is written: work on a copy.
            for o in (out_lon, out_lat):
                if np.shares_memory(o, lon_in) and not same_view(o, lon_in):
                    lon_in = lon_in.copy()
                if np.shares_memory(o, lat_in) and not same_view(o, lat_in):
                    lat_in = lat_in.copy()
        masked = pts.masked
        if masked is not None and out is not None:
            # Masked points keep their input values: copies of those, since
            # the output may be the input itself.
            keep_lon, keep_lat = lon_in[masked], lat_in[masked]
        mask = np.empty(shape, np.bool_) if with_mask else None
        outcome = np.empty(shape, np.uint8) if with_outcome else None
        flags = 0 if fade else _tavo.TRANSFORM_NO_FADE
        _tavo.transform(h, lon_in, lat_in, out_lon, out_lat, mask, outcome,
                        _RADIANS if radians else 1.0, direction, flags, out is None)
        if masked is not None:
            if out is None:
                np.copyto(out_lon, lon_in, where=masked)
                np.copyto(out_lat, lat_in, where=masked)
            else:
                out_lon[masked], out_lat[masked] = keep_lon, keep_lat
            if mask is not None:
                mask[masked] = False
            if outcome is not None:
                outcome[masked] = Outcome.OUTSIDE
        if out is not None:
            results: List[Any] = [out_lon, out_lat]
            results += [a for a in (mask, outcome) if a is not None]
            return tuple(results)
        results = [pts.give(out_lon, coord=0), pts.give(out_lat, coord=1)]
        if mask is not None:
            results.append(pts.give(mask))
        if outcome is not None:
            results.append(pts.give(outcome, Outcome))
        return tuple(results)

    def forward(self, lon: Any, lat: Any, *, radians: bool = False, fade: bool = True,
                with_mask: bool = False, with_outcome: bool = False,
                out: Optional[Tuple[F64, F64]] = None) -> Tuple[Any, ...]:
        """Carry points from the file's source datum to its target datum.

        lon, lat      longitude positive east and latitude, in degrees (or
                      radians with ``radians=True``): Python or numpy
                      scalars, lists or tuples, numpy arrays of any real
                      dtype, shapes that broadcast together and any strides
                      (float64 arrays are read where they lie, others
                      converted), numpy masked arrays, pandas Series (the
                      nullable Float64 and Int64 too: NA is read as NaN) and
                      xarray DataArrays.
        fade          True: a point within one cell increment outside a
                      top-level grid takes that grid's edge shift, faded
                      linearly to zero one cell out.  False: such a point
                      stays as given, as PROJ leaves it.
        with_mask     also return a boolean result, True exactly where the
                      point was transformed (inside a grid, or in a fade
                      band).
        with_outcome  also return each point's :class:`tavo.Outcome` (uint8):
                      INSIDE, FADED, OUTSIDE, or UNREADABLE (a value could
                      not be read from the file: left as given).
        out           None, or a pair ``(lon_out, lat_out)`` of writeable
                      float64 numpy arrays of the broadcast shape to write
                      into; they may be the input arrays themselves (in
                      place).

        Returns ``(lon, lat)``, then the mask and the outcome when asked
        for, in the kind of the input: Python floats (and a bool, an
        Outcome) for scalars and 0-d arrays, lists for lists, tuples for
        tuples, new arrays of the broadcast shape for arrays, masked arrays
        with the input's mask for masked arrays (masked points are not
        transformed: they keep their values, False in the mask, OUTSIDE),
        Series with the input's index, DataArrays with its coordinates; or
        numpy arrays with ``out`` (the ``out`` arrays themselves first).

        Each point is shifted by the value interpolated bilinearly between
        the four nodes around it in the finest sub-grid that holds it; on a
        grid's north or west edge the shift comes from the nodes on that
        edge.  Points outside every grid, and NaN or infinite coordinates,
        come back unchanged: a point outside every grid is never moved.
        The GIL is released while the points are transformed.
        """
        return self._run(lon, lat, 1, radians, fade, out, with_mask, with_outcome)

    def inverse(self, lon: Any, lat: Any, *, radians: bool = False, fade: bool = True,
                with_mask: bool = False, with_outcome: bool = False,
                out: Optional[Tuple[F64, F64]] = None) -> Tuple[Any, ...]:
        """Carry points from the file's target datum back to its source
        datum: the point whose forward image is the given point, found by
        fixed-point iteration of the forward shift (at most 50 corrections).

        Arguments, units and results are those of :meth:`forward`.  A point
        is transformed only when the iteration solved it: the forward image
        of the result lies within 1e-9 degrees of the given point.  Points
        that no grid governs, whose estimate leaves every grid, or that are
        not solved after 50 corrections come back exactly as given, False in
        the mask; the outcome tells OUTSIDE from NOT_CONVERGED.  With
        ``fade=False`` an estimate entering a fade band counts as leaving
        the grids.  The GIL is released while the points are transformed.
        """
        return self._run(lon, lat, 0, radians, fade, out, with_mask, with_outcome)

    def transform(self, lon: Any, lat: Any, *, direction: Any = "FORWARD",
                  radians: bool = False, fade: bool = True, with_mask: bool = False,
                  with_outcome: bool = False,
                  out: Optional[Tuple[F64, F64]] = None) -> Tuple[Any, ...]:
        """:meth:`forward` or :meth:`inverse`, as pyproj's
        ``Transformer.transform``: ``direction`` is "FORWARD" or "INVERSE"
        (any letter case), or pyproj's ``TransformDirection`` of that name.
        The other arguments and the results are those of :meth:`forward`."""
        return self._run(lon, lat, direction_code(direction), radians, fade, out, with_mask,
                         with_outcome)

    def find(self, lon: Any, lat: Any, *, radians: bool = False) -> Tuple[Any, Any]:
        """The sub-grid that governs each point, and where the point lies.

        Returns ``(names, status)``: each point's sub-grid name (str), or
        None where no grid governs it, and its :class:`tavo.Status` (0 not
        found, 1 inside, 2 north edge, 3 west edge, 4 north-west corner,
        5 near: less than one cell outside a top-level grid).  Inputs as
        for :meth:`forward`, and results in their kind: for two scalars a
        str (or None) and a Status; for arrays an object array of names and
        an int8 array of statuses of the broadcast shape.  Masked points
        give None and NOT_FOUND.
        """
        h = self._h()
        pts = Points(lon, lat)
        idx = np.empty(pts.shape, np.int32)
        status = np.empty(pts.shape, np.int8)
        _tavo.find(h, pts.lon, pts.lat, idx, status, _RADIANS if radians else 1.0)
        found = self._record_names()[idx.ravel()].reshape(idx.shape)
        if pts.masked is not None:
            found[pts.masked] = None
            status[pts.masked] = Status.NOT_FOUND
        return pts.give(found, lambda v: v), pts.give(status, Status)

    def values(self, lon: Any, lat: Any, *, radians: bool = False) -> Values:
        """The grid's values at each point: the shift that :meth:`forward`
        applies there, in degrees, seconds of arc and metres on the source
        datum's ellipsoid, the accuracies interpolated as the shift is (in
        seconds of arc and metres), the governing sub-grid, the point's
        status in it and the outcome, as a :class:`tavo.Values` of fields
        in the kind of the input (see :meth:`forward`).

        ``dlon`` and ``dlat`` are, bit for bit, forward's result minus the
        point, in degrees also with ``radians=True``.  The metres use the
        ellipsoid of the file's MAJOR_F and MINOR_F when the grid was loaded
        with ``keep_headers=True`` and they make one, GRS80's otherwise.
        The accuracies are NaN and ``has_accuracy`` False where the grid
        holds no accuracies: loaded in memory without ``keep_headers``, a
        GeoTIFF without accuracy samples, or values that could not be
        read.  Masked points give None, NOT_FOUND, OUTSIDE, False and NaN.
        The GIL is released while the points are looked up.
        """
        h = self._h()
        pts = Points(lon, lat)
        shape = pts.shape
        n = int(np.prod(shape, dtype=np.int64))
        rec = np.empty(n, np.int32)
        status = np.empty(n, np.int8)
        outcome = np.empty(n, np.uint8)
        has_acc = np.empty(n, np.bool_)
        numbers = np.empty((10, n), np.float64)
        _tavo.values(h, pts.lon, pts.lat, rec, status, outcome, has_acc, numbers,
                     _RADIANS if radians else 1.0)
        names = self._record_names()[rec]
        fields: List[Any] = [names, status, outcome, has_acc] + list(numbers)
        fields = [a.reshape(shape) for a in fields]
        if pts.masked is not None:
            for a, empty in zip(fields, [None, Status.NOT_FOUND, Outcome.OUTSIDE, False]
                                + [np.nan] * 10):
                a[pts.masked] = empty
        same: Callable[[Any], Any] = lambda v: v  # noqa: E731
        items: List[Callable[[Any], Any]] = [same, Status, Outcome, bool]
        items += [float] * 10
        return Values(*(pts.give(a, item) for a, item in zip(fields, items)))

    def _record_names(self) -> npt.NDArray[np.object_]:
        """The sub-grid names by record number, then None (for -1)."""
        if self._names is None:
            names = [r["name"] for r in _tavo.records(self._h())]
            self._names = np.array(names + [None], dtype=object)
        return self._names

    # ---- writing and reports ----

    def write(self, path: PathLike, byte_order: str = "input") -> None:
        """Write the grid to ``path``: binary for ``.gsb``, text for
        ``.gsa``, GeoTIFF for ``.tif`` or ``.tiff`` (any letter case),
        converting between the three.

        byte_order  binary output: "input" (that of the loaded file; the
                    host's for a text or GeoTIFF file), "big", "little" or
                    "native"; GeoTIFF output: "big" a big-endian TIFF file,
                    "native" the host's order, the others little-endian.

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
        bpath = path_bytes(path)
        code = _tavo.write(h, bpath, order)
        if code:
            hint = {_tavo.ERR_ORIG_DATA_NOT_KEPT: "; load with keep_headers=True",
                    _tavo.ERR_DATA_NOT_READ: "; load without on_demand"}.get(code, "")
            raise Error(code, os.fsdecode(bpath), _tavo.errmsg(code) + hint)
        self._subgrids = None  # the kept texts may have been repaired

    def validate(self) -> Tuple[int, str]:
        """Examine the file; returns ``(code, report)``.

        ``code`` is 0 when nothing was found, 101 when only repairs were
        needed, otherwise the library's code of the last failing check
        (201-208, 305, 306, 311, 312).  ``report`` is the library's report
        text (empty for a clean file), starting with the file's path
        (``<buffer>`` for a grid loaded from bytes).  On a GeoTIFF grid the
        checks of the header texts and the end record do not apply.  The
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
        mode        the library's mode bits (0x01 header images, 0x02
                    summary and records, 0x04 leave those out, 0x10 values,
                    0x20 accuracies), instead of the flags above; other bits
                    raise ValueError.
        """
        if mode is None:
            mode = ((_tavo.DUMP_HDRS_INT if records else 0)
                    | (_tavo.DUMP_HDRS_EXT if headers else 0)
                    | (_tavo.DUMP_SUMMARY if summary else 0)
                    | (_tavo.DUMP_DATA if values or accuracies else 0)
                    | (_tavo.DUMP_DATA_ACC if accuracies else 0))
        elif operator.index(mode) < 0 or operator.index(mode) & ~_DUMP_BITS:
            raise ValueError(f"mode must be a combination of the bits {_DUMP_BITS:#x}, "
                             f"not {mode!r}")
        return _tavo.dump(self._h(), int(mode)).decode("utf-8", "replace")

    def list(self, summary: bool = False, heading: bool = False) -> str:
        """The library's listing of this grid (see :func:`tavo.list`)."""
        text = _tavo.list(self._h(), _tavo.LIST_SUMMARY if summary else 0, bool(heading))
        return text.decode("utf-8", "replace")
