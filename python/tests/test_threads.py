"""Threads sharing one Grid."""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import tavo
from conftest import interior_points


def test_threads_share_one_grid(sample_gsb):
    for on_demand in (False, True):
        with tavo.load(sample_gsb, on_demand=on_demand) as grid:
            lon, lat = interior_points(grid, 40_000, seed=5)
            want_f = grid.forward(lon, lat)
            want_i = grid.inverse(lon, lat)
            want_n = grid.find(lon, lat)
            want_v = grid.values(lon, lat)
            parts = np.array_split(np.arange(lon.size), 16)

            def work(k):
                idx = parts[k]
                if k % 4 == 0:
                    return grid.forward(lon[idx], lat[idx])
                if k % 4 == 1:
                    return grid.inverse(lon[idx], lat[idx])
                if k % 4 == 2:
                    return grid.find(lon[idx], lat[idx])
                return grid.values(lon[idx], lat[idx])

            with ThreadPoolExecutor(8) as pool:
                results = list(pool.map(work, range(len(parts))))
            for k, got in enumerate(results):
                want = (want_f, want_i, want_n, want_v)[k % 4]
                for g, w in zip(got, want):
                    np.testing.assert_array_equal(g, w[parts[k]])


def test_validate_and_write_wait_for_transforms(sample_gsa, tmp_path):
    # Validation and writing repair the kept headers in place: the Grid
    # makes them wait for running transformations instead of racing them.
    with tavo.load(sample_gsa, keep_headers=True) as grid:
        lon, lat = interior_points(grid, 200_000, seed=6)
        want = grid.forward(lon, lat)
        errors = []

        def transform():
            for _ in range(5):
                got = grid.forward(lon, lat)
                if not (np.array_equal(got[0], want[0]) and np.array_equal(got[1], want[1])):
                    errors.append("differs")

        threads = [threading.Thread(target=transform) for _ in range(4)]
        for t in threads:
            t.start()
        for k in range(5):
            assert grid.validate() == (0, "")
            grid.write(str(tmp_path / f"copy{k}.gsb"))
        for t in threads:
            t.join()
        assert not errors
        with tavo.load(str(tmp_path / "copy4.gsb")) as copy:
            np.testing.assert_array_equal(copy.forward(lon, lat), want)
