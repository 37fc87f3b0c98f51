"""Grids loaded from the bytes of a file, without the file system."""

import pickle

import numpy as np
import pytest

import tavo
from conftest import interior_points


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview])
@pytest.mark.parametrize("form", ["gsb", "gsa"])
def test_bytes_load_as_the_file_does(sample_gsa, sample_gsb, form, wrap):
    path = sample_gsb if form == "gsb" else sample_gsa
    data = open(path, "rb").read()
    with tavo.load(path, keep_headers=True) as f, tavo.load(wrap(data), keep_headers=True) as b:
        assert b.path is None and "bytes" in repr(b)
        assert b.file_type is f.file_type
        assert b.header == f.header
        assert [s.bounds for s in b.subgrids] == [s.bounds for s in f.subgrids]
        np.testing.assert_array_equal(b.subgrids[1].accuracies, f.subgrids[1].accuracies)
        lon, lat = interior_points(f, 500)
        np.testing.assert_array_equal(b.forward(lon, lat), f.forward(lon, lat))
        np.testing.assert_array_equal(b.inverse(lon, lat), f.inverse(lon, lat))
        assert b.validate() == (0, "")


def test_on_demand_extent_and_pickle(sample_gsb):
    data = bytearray(open(sample_gsb, "rb").read())
    with tavo.load(sample_gsb, extent=(5, 45, 8, 47)) as f:
        g = tavo.load(data, extent=(5, 45, 8, 47), on_demand=True)
        data[:] = bytes(len(data))  # the grid holds its own copy of a mutable buffer
        lon, lat = interior_points(f, 300)
        np.testing.assert_array_equal(g.forward(lon, lat), f.forward(lon, lat))
        np.testing.assert_array_equal(g.subgrids[0].shifts, f.subgrids[0].shifts)
        copy = pickle.loads(pickle.dumps(g))
        assert copy.path is None and copy.extent == (5.0, 45.0, 8.0, 47.0) and copy.on_demand
        np.testing.assert_array_equal(copy.forward(lon, lat), f.forward(lon, lat))


def test_bytes_errors_and_bytes_paths(sample_gsb):
    with pytest.raises(tavo.Error) as e:
        tavo.load(b"NUM_OREC\x0b\x00\x00\x00 cut short")
    assert e.value.code == 2 and e.value.path is None
    with pytest.raises(tavo.Error) as e:
        tavo.load(b"NUM_OREC 11\nthis is not a grid\n")
    assert e.value.code == 302
    # A bytes object with neither a newline nor a NUL byte names a file.
    with tavo.load(sample_gsb.encode()) as g:
        assert g.path == sample_gsb
    with pytest.raises(FileNotFoundError):
        tavo.load(b"/no/such/grid.gsb")
    # The form may be named: read as text, a binary file is refused.
    with pytest.raises(tavo.Error):
        tavo.load(open(sample_gsb, "rb").read(), file_type=tavo.FileType.TEXT)
