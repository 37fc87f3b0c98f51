"""tavo.dask on a real cluster: two worker processes on this machine."""

import logging

import dask
import dask.array as da
import numpy as np
import pytest
from distributed import Client, LocalCluster, wait

import tavo
import tavo.dask

N = 10_000_000
CHUNK = 1_000_000
TIMEOUT = 120  # seconds for any one step on the cluster


def points(n, chunks):
    """Points over the sample grid and around it: parent, child, the band
    outside and beyond, drawn by Dask from fixed seeds."""
    lon = da.random.RandomState(11).uniform(4.0, 11.0, size=n, chunks=chunks)
    lat = da.random.RandomState(12).uniform(44.0, 49.0, size=n, chunks=chunks)
    return lon, lat


def test_single_process_blocks_match_the_whole_array(sample_gsb):
    with tavo.load(sample_gsb) as grid:
        lon, lat = points(10_000, 1_500)
        lat2d = da.stack([lat, lat + 0.01]).rechunk((1, 2_000))  # (2, n): broadcast, other chunks
        out_lon, out_lat = tavo.dask.forward(grid, lon, lat2d)
        assert out_lon.shape == (2, 10_000)
        got = dask.compute(out_lon, out_lat, scheduler="threads")
        want = grid.forward(lon.compute(), lat2d.compute())
        np.testing.assert_array_equal(got, want)
        back = dask.compute(*tavo.dask.inverse(grid, *got), scheduler="sync")
        np.testing.assert_array_equal(back, grid.inverse(*want))
        with pytest.raises(TypeError):
            tavo.dask.forward(grid, da.from_array(np.array(["a"])), lat)
        with pytest.raises(TypeError):
            tavo.dask.forward(sample_gsb, lon, lat)


def test_local_cluster_two_processes_bit_for_bit(sample_gsb):
    grid = tavo.load(sample_gsb)
    lon, lat = points(N, CHUNK)
    with LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            Client(cluster, timeout=TIMEOUT) as client:
        out = tavo.dask.forward(grid, lon, lat)
        futures = client.compute(list(out))
        wait(futures, timeout=TIMEOUT)
        got_lon, got_lat = client.gather(futures)

        back = client.compute(list(tavo.dask.inverse(grid, *out)))
        wait(back, timeout=TIMEOUT)
        back_lon, back_lat = client.gather(back)

        # Each worker process loaded the grid at most once for its blocks,
        # and the blocks were shared out between the workers.
        info = client.run(tavo.dask.cache_info)
        assert len(info) == 2
        assert all(held <= 1 and loads <= 1 for held, loads in info.values()), info
        assert sum(loads for _, loads in info.values()) >= 1

        # A Grid sent to a worker arrives as a grid reopened there.
        f = client.submit(lambda g: (g.path, g.forward(7.7, 46.4)), grid)
        path, shifted = f.result(timeout=TIMEOUT)
        assert path == sample_gsb
        assert tuple(map(float, shifted)) == tuple(map(float, grid.forward(7.7, 46.4)))

    # The same points transformed in this process, in one call.
    plon, plat = dask.compute(lon, lat, scheduler="sync")
    want_lon, want_lat, mask = grid.forward(plon, plat, with_mask=True)
    assert 0.3 < mask.mean() < 0.9  # inside and outside the grid alike
    np.testing.assert_array_equal(got_lon, want_lon)
    np.testing.assert_array_equal(got_lat, want_lat)
    want_back = grid.inverse(want_lon, want_lat)
    np.testing.assert_array_equal(back_lon, want_back[0])
    np.testing.assert_array_equal(back_lat, want_back[1])
    grid.close()
