"""What goes in and what comes out, as pyproj and numpy users expect: Python
floats for scalars, lists for lists, arrays of the input's shape for
arrays; float32, big-endian, strided and read-only arrays; pandas Series,
the nullable ones too; numpy masked arrays; xarray DataArrays."""

import numpy as np
import pandas as pd
import pytest

import tavo
from conftest import interior_points

IN_PARENT = (5.6, 45.3)
IN_CHILD = (7.7, 46.4)
OUTSIDE = (12.0, 46.0)


@pytest.fixture(scope="module")
def grid(sample_gsb):
    with tavo.load(sample_gsb) as g:
        yield g


def want(grid, lon, lat, fn="forward"):
    """The results for plain contiguous float64 arrays."""
    a = np.ascontiguousarray(lon, np.float64)
    b = np.ascontiguousarray(lat, np.float64)
    return getattr(grid, fn)(a, b)


@pytest.mark.parametrize("lon,lat,kind,shape", [
    (5.6, 45.3, float, None),
    (np.float64(5.6), np.float32(45.3), float, None),
    (6, 46, float, None),
    ([5.6, 7.7], [45.3, 46.4], list, None),
    ((5.6, 7.7), (45.3, 46.4), tuple, None),
    ([5.6, 7.7], 46.0, list, None),
    (np.array(5.6), np.array(45.3), float, None),
    (np.array([[5.6, 7.7, 9.0]]), np.array([[45.3], [46.4]]), np.ndarray, (2, 3)),
], ids=["floats", "numpy-scalars", "ints", "lists", "tuples", "list-and-scalar", "0-d",
        "broadcast"])
def test_result_kind_follows_the_input(grid, lon, lat, kind, shape):
    for fn in ("forward", "inverse"):
        got = getattr(grid, fn)(lon, lat, with_mask=True)
        ref = want(grid, *np.broadcast_arrays(np.asarray(lon, np.float64),
                                              np.asarray(lat, np.float64)), fn)
        for k, value in enumerate(got):
            assert type(value) is (kind if kind is not float or k < 2 else bool)
            if shape is not None:
                assert value.shape == shape
            if k < 2:
                np.testing.assert_array_equal(np.asarray(value), ref[k])


def test_find_follows_the_same_rule(grid):
    assert grid.find(*IN_CHILD) == ("CHILD", tavo.Status.INSIDE)
    name, status = grid.find(*OUTSIDE)
    assert name is None and status is tavo.Status.NOT_FOUND
    assert grid.find([IN_PARENT[0], OUTSIDE[0]], [IN_PARENT[1], OUTSIDE[1]]) == (
        ["PARENT", None], [1, 0])
    names, status = grid.find(np.full((2, 2), IN_CHILD[0]), IN_CHILD[1])
    assert names.shape == status.shape == (2, 2) and status.dtype == np.int8


@pytest.mark.parametrize("make", [
    lambda a: a.astype(np.float32),
    lambda a: a.astype(">f8"),
    lambda a: a.astype(np.float16).astype(np.int64),
    lambda a: a[::2],
    lambda a: np.asfortranarray(a.reshape(20, 30)),
    lambda a: _read_only(a),
], ids=["float32", "big-endian", "int64", "strided", "fortran", "read-only"])
def test_array_inputs(grid, make):
    lon, lat = interior_points(grid, 600)
    a, b = make(lon), make(lat)
    before = (a.copy(), b.copy())
    got = grid.forward(a, b)
    ref = want(grid, a, b)
    for g, r in zip(got, ref):
        assert g.dtype == np.float64 and g.dtype.isnative and g.shape == a.shape
        np.testing.assert_array_equal(g, r)
    np.testing.assert_array_equal(a, before[0])  # inputs are never written
    np.testing.assert_array_equal(b, before[1])


def _read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


@pytest.mark.parametrize("dtype", ["float64", "Float64", "Int64", "float32"])
def test_pandas_series(grid, dtype):
    index = pd.Index([10, 20, 30, 40], name="id")
    lon = pd.Series([IN_PARENT[0], IN_CHILD[0], None, 6], index=index, name="x")
    lat = pd.Series([IN_PARENT[1], IN_CHILD[1], 46.0, None], index=index, name="y")
    if dtype == "Int64":
        lon, lat = lon.round().astype(dtype), lat.round().astype(dtype)
    else:
        lon, lat = lon.astype(dtype), lat.astype(dtype)
    out_lon, out_lat, ok, why = grid.forward(lon, lat, with_mask=True, with_outcome=True)
    for s, name in ((out_lon, "x"), (out_lat, "y"), (ok, None), (why, None)):
        assert isinstance(s, pd.Series) and s.index.equals(index) and s.name == name
    assert out_lon.dtype == np.float64
    # NA in gives NaN out, and the point is not transformed.
    assert np.isnan(out_lon[30]) and np.isnan(out_lat[40])
    assert ok.tolist() == [True, True, False, False]
    ref = want(grid, lon.to_numpy(np.float64, na_value=np.nan),
               lat.to_numpy(np.float64, na_value=np.nan))
    np.testing.assert_array_equal(out_lon.to_numpy(), ref[0])
    np.testing.assert_array_equal(out_lat.to_numpy(), ref[1])


def test_series_of_strings_is_refused(grid):
    with pytest.raises(TypeError, match="real numbers"):
        grid.forward(pd.Series(["5.6"]), pd.Series([45.3]))


def test_masked_arrays_keep_the_mask_and_skip_masked_points(grid):
    lon = np.ma.array([IN_PARENT[0], IN_CHILD[0], 6.0, 7.0],
                      mask=[False, True, False, False])
    lat = np.ma.array([IN_PARENT[1], IN_CHILD[1], 46.0, 45.5],
                      mask=[False, False, False, True])
    for fn in (grid.forward, grid.inverse):
        out_lon, out_lat, ok, why = fn(lon, lat, with_mask=True, with_outcome=True)
        for a in (out_lon, out_lat, ok, why):
            assert isinstance(a, np.ma.MaskedArray)
            assert a.mask.tolist() == [False, True, False, True]
        # Under the mask the values are the input's, untransformed.
        assert out_lon.data[1] == lon.data[1] and out_lat.data[3] == lat.data[3]
        assert ok.data.tolist() == [True, False, True, False]
        assert why.data.tolist() == [tavo.Outcome.INSIDE, tavo.Outcome.OUTSIDE,
                                     tavo.Outcome.INSIDE, tavo.Outcome.OUTSIDE]
        ref = fn(lon.data, lat.data)
        np.testing.assert_array_equal(out_lon.data[[0, 2]], ref[0][[0, 2]])
    names, status = grid.find(lon, lat)
    assert names.tolist() == ["PARENT", None, "PARENT", None]
    # Into out= arrays that are the inputs themselves: masked points stay.
    a, b = lon.data.copy(), lat.data.copy()
    grid.forward(np.ma.array(a, mask=lon.mask), b, out=(a, b))
    assert (a[1], b[1]) == (lon.data[1], lat.data[1])
    np.testing.assert_array_equal((a[[0, 2]], b[[0, 2]]), want(grid, lon.data[[0, 2]],
                                                               lat.data[[0, 2]]))


def test_xarray_keeps_coordinates(grid):
    xr = pytest.importorskip("xarray")
    lon = xr.DataArray([IN_PARENT[0], IN_CHILD[0], 6.0], dims="x",
                       coords={"x": [1, 2, 3]}, name="lon", attrs={"units": "degree"})
    lat = xr.DataArray([IN_PARENT[1], IN_CHILD[1]], dims="y", coords={"y": [10, 20]},
                       name="lat")
    out_lon, out_lat, ok = grid.forward(lon, lat, with_mask=True)
    # Broadcast by dimension names, as xarray does.
    assert out_lon.dims == ("x", "y") and out_lon.shape == (3, 2)
    assert out_lon.coords["x"].values.tolist() == [1, 2, 3]
    assert out_lat.coords["y"].values.tolist() == [10, 20]
    assert (out_lon.name, out_lat.name) == ("lon", "lat")
    ref = want(grid, *np.broadcast_arrays(lon.values[:, None], lat.values[None, :]))
    np.testing.assert_array_equal(out_lon.values, ref[0])
    np.testing.assert_array_equal(out_lat.values, ref[1])
    assert ok.dtype == bool and bool(ok.all())
    # With a plain scalar the DataArray's own coordinates are kept.
    one = grid.forward(lon, 46.0)[0]
    assert one.dims == ("x",) and one.attrs == {"units": "degree"}


def test_rest_is_keyword_only_and_transform_takes_a_direction(grid):
    lon, lat = np.array([IN_PARENT[0]]), np.array([IN_PARENT[1]])
    height = np.array([100.0])
    for fn in (grid.forward, grid.inverse, grid.transform):
        with pytest.raises(TypeError):
            fn(lon, lat, height)  # pyproj's third argument is a height
    with pytest.raises(TypeError):
        grid.find(lon, lat, True)
    fwd, inv = grid.forward(lon, lat), grid.inverse(lon, lat)
    np.testing.assert_array_equal(grid.transform(lon, lat), fwd)
    np.testing.assert_array_equal(grid.transform(lon, lat, direction="inverse"), inv)
    pyproj = pytest.importorskip("pyproj")
    np.testing.assert_array_equal(
        grid.transform(lon, lat, direction=pyproj.enums.TransformDirection.INVERSE), inv)
    for bad in ("IDENT", "sideways", 1, None):
        with pytest.raises(ValueError, match="direction"):
            grid.transform(lon, lat, direction=bad)
