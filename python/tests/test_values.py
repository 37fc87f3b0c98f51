"""Grid.values: the shift, its accuracies and the governing sub-grid at
each point."""

import math

import numpy as np
import pandas as pd
import pytest

import tavo
from conftest import interior_points, write_gsa


def test_hand_computation_on_a_crafted_grid(tmp_path):
    # Every node: 0.25 degrees east, 0.125 north, accuracies 0.5" and 0.25".
    path = write_gsa(tmp_path / "flat.gsa", lon_shift=0.25, lat_shift=0.125, lon_acc=0.5,
                     lat_acc=0.25)
    with tavo.load(path, keep_headers=True) as g:
        v = g.values(0.3, 0.6)
        assert (v.subgrid, v.status, v.outcome, v.has_accuracy) == (
            "ONE", tavo.Status.INSIDE, tavo.Outcome.INSIDE, True)
        # The forward's point minus the given one: 0.25 up to the rounding of 0.3 + 0.25.
        assert (v.dlon, v.dlat) == ((0.3 + 0.25) - 0.3, (0.6 + 0.125) - 0.6)
        assert (v.lon_shift, v.lat_shift) == pytest.approx((900.0, 450.0), abs=1e-9)
        assert (v.lon_accuracy, v.lat_accuracy) == (0.5, 0.25)
        # Metres on the file's ellipsoid (its MAJOR_F and MINOR_F) at 0.6 N.
        a, b = 6378137.0, 6356752.314
        e2 = 1 - (b / a) ** 2
        phi = math.radians(0.6)
        w = 1 - e2 * math.sin(phi) ** 2
        n_radius, m_radius = a / math.sqrt(w), a * (1 - e2) / w ** 1.5
        rad = math.pi / 180
        assert v.east == pytest.approx(0.25 * rad * n_radius * math.cos(phi), rel=1e-12)
        assert v.north == pytest.approx(0.125 * rad * m_radius, rel=1e-12)
        assert v.east_accuracy == pytest.approx(0.5 / 3600 * rad * n_radius * math.cos(phi),
                                                rel=1e-12)
        assert v.north_accuracy == pytest.approx(0.25 / 3600 * rad * m_radius, rel=1e-12)
        # A quarter cell outside the east edge: the shift fades, the accuracies
        # are those of the nearest point on the edge.
        f = g.values(1.125, 0.5)
        assert f.outcome == tavo.Outcome.FADED and f.status == tavo.Status.NEAR
        assert f.dlon == pytest.approx(0.75 * 0.25) and f.lon_accuracy == pytest.approx(0.5)
        assert f.lat_accuracy == pytest.approx(0.25)


@pytest.mark.parametrize("on_demand", [False, True])
def test_shift_is_the_forward_minus_the_point(sample_gsb, on_demand):
    with tavo.load(sample_gsb, on_demand=on_demand, keep_headers=True) as g:
        lon, lat = interior_points(g, 3000)
        lon = np.concatenate([lon, [10.1, 12.0, np.nan]])
        lat = np.concatenate([lat, [46.0, 46.0, 46.0]])
        v = g.values(lon, lat)
        out_lon, out_lat, why = g.forward(lon, lat, with_outcome=True)
        moved = why != tavo.Outcome.OUTSIDE
        np.testing.assert_array_equal(v.outcome, why)
        np.testing.assert_array_equal((lon + v.dlon)[moved], out_lon[moved])
        np.testing.assert_array_equal((lat + v.dlat)[moved], out_lat[moved])
        np.testing.assert_array_equal(v.lon_shift, v.dlon * 3600)
        names, status = g.find(lon, lat)
        np.testing.assert_array_equal(v.subgrid, names)
        np.testing.assert_array_equal(v.status, status)
        # Outside every grid, and for NaN: no values at all.
        assert v.subgrid[-2] is None and v.outcome[-1] == tavo.Outcome.OUTSIDE
        for field in ("dlon", "north", "lat_accuracy"):
            assert np.isnan(getattr(v, field)[-2:]).all()
        assert v.has_accuracy[:-2].all() and not v.has_accuracy[-2:].any()


def test_no_accuracies_say_so(sample_gsb):
    # Loaded in memory without keep_headers, the grid keeps no accuracies.
    with tavo.load(sample_gsb) as g:
        v = g.values([7.7, 5.6], [46.4, 45.3])
        assert v.has_accuracy == [False, False] and v.outcome == [1, 1]
        assert all(math.isnan(x) for x in v.lon_accuracy + v.north_accuracy)
        assert not any(math.isnan(x) for x in v.dlon + v.east)


def test_fields_follow_the_input_kind(sample_gsb):
    with tavo.load(sample_gsb, keep_headers=True) as g:
        idx = pd.Index(["p", "q"])
        v = g.values(pd.Series([7.7, 5.6], index=idx), pd.Series([46.4, 45.3], index=idx))
        assert all(isinstance(f, pd.Series) and f.index.equals(idx) for f in v)
        assert v.subgrid.tolist() == ["CHILD", "PARENT"]
        m = g.values(np.ma.array([7.7, 5.6], mask=[True, False]), 45.3)
        assert m.dlon.mask.tolist() == [True, False] and m.subgrid.data[0] is None
        assert g.values(np.radians(7.7), np.radians(46.4), radians=True).dlon == \
            pytest.approx(g.values(7.7, 46.4).dlon, abs=1e-15)
        shape = g.values(np.zeros((2, 3)) + 7.7, 46.4).east.shape
        assert shape == (2, 3)
