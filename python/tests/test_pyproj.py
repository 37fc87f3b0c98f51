"""Against pyproj (PROJ's hgridshift) on every real grid of proj-data."""

import os

import numpy as np
import pyproj
import pytest

import tavo
from conftest import REAL_GRIDS, require_real_grids


def tolerance(grid):
    """The bound of the C tests against PROJ: PROJ keeps each node as a
    float in radians, which moves it by up to 2**-24 of its size; twice that
    of the largest node shift, plus 1e-12 degrees for the double arithmetic
    and the unit conversions.  The inverse adds PROJ's stopping rule, a last
    correction of at most 1e-12 radians."""
    largest = max(float(np.max(np.abs(s.shift_degrees()))) for s in grid.subgrids)
    tol = 2 * largest * 2.0 ** -24 + 1e-12
    return tol, tol + 5.8e-11


def test_real_grids_are_there():
    assert require_real_grids()


@pytest.mark.parametrize("path", REAL_GRIDS, ids=[os.path.basename(p) for p in REAL_GRIDS])
def test_agrees_with_pyproj(path, record_property):
    with tavo.load(path) as grid:
        rng = np.random.default_rng(20240101)
        lon, lat = [], []
        for s in grid.subgrids:  # random points half a cell inside each sub-grid
            lon.append(rng.uniform(s.lon_min + s.lon_inc / 2, s.lon_max - s.lon_inc / 2, 3000))
            lat.append(rng.uniform(s.lat_min + s.lat_inc / 2, s.lat_max - s.lat_inc / 2, 3000))
        lon, lat = np.concatenate(lon), np.concatenate(lat)
        tol, tol_inv = tolerance(grid)

        # pyproj takes and gives degrees for this pipeline.
        tr = pyproj.Transformer.from_pipeline(f"+proj=hgridshift +grids={path}")
        for direction, ours in (("FORWARD", grid.forward(lon, lat, with_mask=True)),
                                ("INVERSE", grid.inverse(lon, lat, with_mask=True))):
            assert ours[2].all()
            theirs = tr.transform(lon, lat, direction=direction)
            assert np.isfinite(theirs).all(), "pyproj failed on some points"
            diff = max(np.max(np.abs(ours[0] - theirs[0])), np.max(np.abs(ours[1] - theirs[1])))
            bound = tol if direction == "FORWARD" else tol_inv
            print(f"{os.path.basename(path)} {direction.lower()}: {lon.size} points, "
                  f"largest difference {diff:.3e} deg (bound {bound:.3e})")
            record_property(f"{direction.lower()}_max_diff_deg", diff)
            assert diff <= bound
