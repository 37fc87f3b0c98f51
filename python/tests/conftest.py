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


def write_gsa(path, lon_shift=0.0, lat_shift=0.0, lon_acc=0.0, lat_acc=0.0):
    """A text grid over 0..1 E, 0..1 N in cells of half a degree, every node
    shifted by lon_shift (east) and lat_shift (north) degrees, with the
    accuracies lon_acc and lat_acc (seconds of arc)."""
    # Longitudes and their shifts are stored positive west, in seconds.
    header = ("NUM_OREC 11\nNUM_SREC 11\nNUM_FILE 1\nGS_TYPE  SECONDS\nVERSION  NTv2.0\n"
              "SYSTEM_F A\nSYSTEM_T B\nMAJOR_F  6378137.0\nMINOR_F  6356752.314\n"
              "MAJOR_T  6378137.0\nMINOR_T  6356752.314\n"
              "SUB_NAME ONE\nPARENT   NONE\nCREATED  20270101\nUPDATED  20270101\n"
              "S_LAT    0.0\nN_LAT    3600.0\nE_LONG   -3600.0\nW_LONG   0.0\n"
              "LAT_INC  1800.0\nLONG_INC 1800.0\nGS_COUNT 9\n")
    node = f"{lat_shift * 3600:.6f} {-lon_shift * 3600:.6f} {lat_acc:.6f} {lon_acc:.6f}\n"
    with open(path, "w") as f:
        f.write(header + node * 9 + "END\n")
    return str(path)
