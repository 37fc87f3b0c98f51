"""tavo.pandas: transformed columns added to a DataFrame, and the GeoPandas
recipe of the docs."""

import numpy as np
import pandas as pd
import pytest

import tavo
import tavo.pandas


@pytest.fixture(scope="module")
def grid(sample_gsb):
    with tavo.load(sample_gsb) as g:
        yield g


@pytest.fixture
def frame():
    return pd.DataFrame({"name": ["a", "b", "c", "d"],
                         "lon": [5.6, 7.7, 10.1, 12.0], "lat": [45.3, 46.4, 46.0, 46.0]},
                        index=pd.Index([7, 3, 9, 1], name="id"))


def test_adds_columns_and_keeps_the_frame(grid, frame):
    before = frame.copy()
    out = tavo.pandas.transform(frame, grid, mask="shifted", outcome="why")
    pd.testing.assert_frame_equal(frame, before)  # the input is not changed
    assert list(out.columns) == ["name", "lon", "lat", "lon_out", "lat_out", "shifted", "why"]
    assert out.index.equals(frame.index) and out["name"].tolist() == ["a", "b", "c", "d"]
    lon, lat = grid.forward(frame["lon"].to_numpy(), frame["lat"].to_numpy())
    np.testing.assert_array_equal(out["lon_out"].to_numpy(), lon)
    np.testing.assert_array_equal(out["lat_out"].to_numpy(), lat)
    O = tavo.Outcome
    assert out["why"].tolist() == [O.INSIDE, O.INSIDE, O.FADED, O.OUTSIDE]
    assert out["shifted"].tolist() == [True, True, True, False]


def test_names_direction_and_fade(grid, frame):
    frame = frame.rename(columns={"lon": "x", "lat": "y"})
    out = tavo.pandas.transform(frame, grid, lon="x", lat="y", out_lon="x", out_lat="y",
                                direction="inverse", fade=False)
    assert list(out.columns) == ["name", "x", "y"]
    lon, lat = grid.inverse(frame["x"].to_numpy(), frame["y"].to_numpy(), fade=False)
    np.testing.assert_array_equal(out["x"].to_numpy(), lon)
    np.testing.assert_array_equal(out["y"].to_numpy(), lat)
    assert out["x"].iloc[2] == 10.1  # the fade band left as given
    with pytest.raises(KeyError, match="lon"):
        tavo.pandas.transform(frame, grid)


def test_nullable_columns(grid, frame):
    frame = frame.astype({"lon": "Float64"})
    frame.loc[3, "lon"] = pd.NA
    out = tavo.pandas.transform(frame, grid, mask="ok")
    assert np.isnan(out.loc[3, "lon_out"]) and not out.loc[3, "ok"]
    assert out.loc[7, "ok"]


def test_geoseries_recipe(grid):
    geopandas = pytest.importorskip("geopandas")
    points = geopandas.GeoSeries.from_xy([5.6, 7.7], [45.3, 46.4], index=["p", "q"],
                                         crs="EPSG:4326")
    moved = tavo.pandas.transform(pd.DataFrame({"lon": points.x, "lat": points.y}), grid)
    shifted = geopandas.GeoSeries.from_xy(moved.lon_out, moved.lat_out, index=moved.index,
                                          crs=points.crs)
    lon, lat = grid.forward([5.6, 7.7], [45.3, 46.4])
    assert shifted.index.tolist() == ["p", "q"]
    assert shifted.x.tolist() == lon and shifted.y.tolist() == lat
