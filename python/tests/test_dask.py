"""tavo.dask on a real cluster: two worker processes on this machine."""

import logging

import dask
import dask.array as da
import numpy as np
import pytest
from distributed import Client, LocalCluster, wait

import tavo
import tavo.dask
import tavo.pandas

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


@pytest.fixture
def block_calls(monkeypatch):
    """Counts the calls of the block function (patched before any graph is
    built, since a graph holds the function it was built with)."""
    calls = []
    run = tavo.dask._run_block

    def counted(*args, **kwargs):
        calls.append(1)
        return run(*args, **kwargs)

    monkeypatch.setattr(tavo.dask, "_run_block", counted)
    return calls


def test_mask_and_outcome_from_one_task_per_block(sample_gsb, block_calls):
    with tavo.load(sample_gsb) as grid:
        lon, lat = points(20_000, 4_000)
        got = tavo.dask.inverse(grid, lon, lat, with_mask=True, with_outcome=True, fade=False)
        assert [a.dtype for a in got] == [np.float64, np.float64, np.bool_, np.uint8]
        assert all(type(a._meta) is np.ndarray for a in got)
        assert not block_calls  # building the graph computes nothing
        got = dask.compute(*got, scheduler="sync")
        assert len(block_calls) == 5  # one call per block for all four results
        want = grid.inverse(lon.compute(), lat.compute(), with_mask=True, with_outcome=True,
                            fade=False)
        for g, w in zip(got, want):
            np.testing.assert_array_equal(g, w)
        assert {tavo.Outcome.OUTSIDE, tavo.Outcome.INSIDE} <= set(np.unique(got[3]))


def test_dataframe_columns(sample_gsb, block_calls):
    dd = pytest.importorskip("dask.dataframe")
    import pandas as pd

    rng = np.random.default_rng(7)
    df = pd.DataFrame({"lon": rng.uniform(4, 11, 3000), "lat": rng.uniform(44, 49, 3000),
                       "v": np.arange(3000)}, index=np.arange(3000) * 2)
    df["lat"] = df["lat"].astype("Float64")
    df.loc[4, "lat"] = pd.NA
    ddf = dd.from_pandas(df, npartitions=3)
    with tavo.load(sample_gsb) as grid:
        lon, lat, ok, why = tavo.dask.forward(grid, ddf.lon, ddf.lat, with_mask=True,
                                              with_outcome=True)
        assert isinstance(lon, dd.Series) and (lon.name, lat.name) == ("lon", "lat")
        assert lon.dtype == np.float64 and ok.dtype == bool and why.dtype == np.uint8
        out = ddf.assign(lon_out=lon, lat_out=lat, ok=ok)
        assert not block_calls
        got = out.compute(scheduler="sync")
        assert len(block_calls) == 3
        want = grid.forward(df["lon"], df["lat"], with_mask=True)
        pd.testing.assert_series_equal(got["lon_out"], want[0], check_names=False)
        pd.testing.assert_series_equal(got["lat_out"], want[1], check_names=False)
        assert got["ok"].tolist() == want[2].tolist() and not got.loc[4, "ok"]
        # The pandas helper hands a Dask DataFrame to tavo.dask.
        helper = tavo.pandas.transform(ddf, grid, mask="ok").compute(scheduler="sync")
        pd.testing.assert_frame_equal(helper, got[helper.columns])
        with pytest.raises(TypeError):
            tavo.dask.forward(grid, ddf.lon, lat.compute())


def test_closed_grid_raises(sample_gsb):
    grid = tavo.load(sample_gsb)
    lon, lat = points(1_000, 500)
    out = tavo.dask.forward(grid, lon, lat)
    grid.close()
    with pytest.raises(ValueError, match="closed"):
        tavo.dask.forward(grid, lon, lat)
    with pytest.raises(ValueError, match="closed"):
        dask.compute(*out, scheduler="threads")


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

        # A grid closed here cannot be sent to the workers.
        other = tavo.load(sample_gsb)
        lazy = tavo.dask.forward(other, lon[:1000], lat[:1000])
        other.close()
        with pytest.raises(ValueError, match="closed"):
            client.gather(client.compute(list(lazy)), timeout=TIMEOUT)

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
