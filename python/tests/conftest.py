"""Shared fixtures: the sample grid of data/, a binary copy of it, and the
real agency grids of proj-data."""

import glob
import os

import numpy as np
import pytest

import tavo

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, "data", "sample.gsa")
REAL_GRIDS = sorted(glob.glob("/usr/share/proj/*.gsb"))


def require_real_grids():
    if REAL_GRIDS:
        return REAL_GRIDS
    if os.environ.get("TAVO_REQUIRE_ORACLES") == "1":
        pytest.fail("no real grids in /usr/share/proj (install proj-data)")
    pytest.skip("no real grids in /usr/share/proj")


@pytest.fixture(scope="session")
def sample_gsa():
    return SAMPLE


@pytest.fixture(scope="session")
def sample_gsb(tmp_path_factory):
    """The sample grid written as a binary file."""
    path = str(tmp_path_factory.mktemp("grids") / "sample.gsb")
    with tavo.load(SAMPLE, keep_headers=True) as g:
        g.write(path)
    return path


@pytest.fixture(scope="session")
def real_grid():
    return [g for g in require_real_grids() if "BETA2007" in g][0] if any(
        "BETA2007" in g for g in require_real_grids()) else require_real_grids()[0]


def interior_points(grid, n, seed=1, sub=0):
    """n random points at least half a cell inside one sub-grid."""
    s = grid.subgrids[sub]
    rng = np.random.default_rng(seed)
    lon = rng.uniform(s.lon_min + s.lon_inc / 2, s.lon_max - s.lon_inc / 2, n)
    lat = rng.uniform(s.lat_min + s.lat_inc / 2, s.lat_max - s.lat_inc / 2, n)
    return lon, lat
