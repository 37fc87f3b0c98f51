"""GeoTIFF grids, where the package was built with libtiff: a .tif loads
wherever a .gsb does, and gives the same results."""

import numpy as np
import pytest

import tavo
import tavo._tavo
from conftest import interior_points, write_gsa

needs_libtiff = pytest.mark.skipif(not tavo._tavo.GEOTIFF, reason="built without libtiff")


@pytest.fixture(scope="module")
@needs_libtiff
def tif_pair(sample_gsb, tmp_path_factory):
    """The sample grid as a GeoTIFF written by the library, and its .gsb."""
    path = str(tmp_path_factory.mktemp("tif") / "sample.TIF")
    with tavo.load(sample_gsb, keep_headers=True) as g:
        g.write(path)
    return path, sample_gsb


@needs_libtiff
@pytest.mark.parametrize("kwargs", [{}, {"on_demand": True}, {"extent": (5, 45, 8, 47)},
                                    {"keep_headers": True}])
def test_tif_gives_the_bits_of_the_gsb(tif_pair, kwargs):
    tif, gsb = tif_pair
    assert tavo.file_type(tif) is tavo.FileType.TIFF
    with tavo.load(tif, **kwargs) as t, tavo.load(gsb, **kwargs) as b:
        assert t.file_type is tavo.FileType.TIFF
        assert [(s.name, s.bounds, s.parent) for s in t.subgrids] == [
            (s.name, s.bounds, s.parent) for s in b.subgrids]
        lon, lat = interior_points(b, 2000)
        lon = np.concatenate([lon, [10.1, 12.0]])
        lat = np.concatenate([lat, [46.0, 46.0]])
        for fn in ("forward", "inverse"):
            got = getattr(t, fn)(lon, lat, with_outcome=True)
            want = getattr(b, fn)(lon, lat, with_outcome=True)
            for g, w in zip(got, want):
                np.testing.assert_array_equal(g, w)
        np.testing.assert_array_equal(t.values(lon, lat).dlon, b.values(lon, lat).dlon)
        assert t.find(7.7, 46.4) == b.find(7.7, 46.4)


@needs_libtiff
@pytest.mark.parametrize("on_demand", [False, True])
def test_tif_without_accuracy_samples_says_so(tmp_path, on_demand):
    # A grid whose accuracies are all zero is written without accuracy
    # samples: read back, it has no accuracies rather than zeros, while
    # the grid it came from reports its zeros.
    gsa = write_gsa(tmp_path / "flat.gsa", lon_shift=1e-4, lat_shift=2e-4)
    tif = str(tmp_path / "flat.tif")
    with tavo.load(gsa, keep_headers=True) as g:
        g.write(tif)
        want = g.values([0.3, 0.7], [0.4, 0.6])
    assert want.has_accuracy == [True, True] and want.lat_accuracy == [0.0, 0.0]
    with tavo.load(tif, keep_headers=True, on_demand=on_demand) as t:
        v = t.values([0.3, 0.7], [0.4, 0.6])
    assert v.has_accuracy == [False, False]
    assert v.outcome == [tavo.Outcome.INSIDE] * 2
    for field in ("lon_accuracy", "lat_accuracy", "east_accuracy", "north_accuracy"):
        assert all(np.isnan(getattr(v, field))), field
    assert v.dlon == want.dlon and v.north == want.north


@needs_libtiff
def test_tif_in_dask_and_pickle(tif_pair):
    dask = pytest.importorskip("dask")
    import pickle

    import tavo.dask

    tif, _ = tif_pair
    with tavo.load(tif) as g:
        lon, lat = interior_points(g, 5000)
        out = dask.compute(*tavo.dask.forward(g, lon, lat), scheduler="sync")
        np.testing.assert_array_equal(out, g.forward(lon, lat))
        copy = pickle.loads(pickle.dumps(g))
        np.testing.assert_array_equal(copy.forward(lon, lat), out)


@needs_libtiff
def test_tif_bytes_are_refused_clearly(tif_pair):
    data = open(tif_pair[0], "rb").read()
    with pytest.raises(tavo.Error, match="from its path") as e:
        tavo.load(data)
    assert e.value.code == tavo._tavo.ERR_UNKNOWN_FILE_TYPE


@pytest.mark.skipif(tavo._tavo.GEOTIFF, reason="built with libtiff")
def test_without_libtiff_a_tif_is_refused_clearly(tmp_path):
    path = tmp_path / "grid.tif"
    path.write_bytes(b"II*\0" + bytes(100))
    with pytest.raises(tavo.Error, match="without libtiff") as e:
        tavo.load(str(path))
    assert e.value.code == tavo._tavo.ERR_NO_GEOTIFF
