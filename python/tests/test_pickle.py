"""Pickling: a Grid travels as what it was loaded from."""

import multiprocessing
import os
import pickle

import numpy as np
import pytest

import tavo
from conftest import interior_points


@pytest.mark.parametrize("kwargs", [{}, {"extent": (5, 45, 8, 47)}, {"on_demand": True},
                                    {"keep_headers": True}])
def test_round_trip_reopens_the_file(sample_gsb, kwargs):
    with tavo.load(sample_gsb, **kwargs) as grid:
        copy = pickle.loads(pickle.dumps(grid))
        assert copy is not grid and not copy.closed
        assert (copy.extent, copy.on_demand, copy.keep_headers) == (
            grid.extent, grid.on_demand, grid.keep_headers)
        assert [s.bounds for s in copy.subgrids] == [s.bounds for s in grid.subgrids]
        lon, lat = interior_points(grid, 500)
        np.testing.assert_array_equal(copy.forward(lon, lat), grid.forward(lon, lat))
        copy.close()


def test_relative_path_pickles_as_absolute(sample_gsb, monkeypatch):
    monkeypatch.chdir(os.path.dirname(sample_gsb))
    grid = tavo.load(os.path.basename(sample_gsb))
    data = pickle.dumps(grid)
    monkeypatch.chdir("/")
    assert pickle.loads(data).path == sample_gsb


def test_missing_file_on_the_other_side(sample_gsb, tmp_path):
    path = tmp_path / "gone.gsb"
    path.write_bytes(open(sample_gsb, "rb").read())
    data = pickle.dumps(tavo.load(str(path)))
    path.unlink()
    with pytest.raises(tavo.Error) as e:
        pickle.loads(data)
    assert e.value.code == 321 and e.value.path == str(path)


def _forward_chunk(args):
    grid, lon, lat = args
    return grid.forward(lon, lat)


def test_multiprocessing_pool(sample_gsb):
    with tavo.load(sample_gsb) as grid:
        lon, lat = interior_points(grid, 20_000, seed=3)
        chunks = [(grid, a, b) for a, b in zip(np.array_split(lon, 8), np.array_split(lat, 8))]
        with multiprocessing.get_context("spawn").Pool(2) as pool:
            parts = pool.map(_forward_chunk, chunks)
        got = (np.concatenate([p[0] for p in parts]), np.concatenate([p[1] for p in parts]))
        np.testing.assert_array_equal(got, grid.forward(lon, lat))
