"""The package's API on the sample grid: loading, transformations, search,
sub-grids, header, writing, validation and reports."""

import os
import pickle

import numpy as np
import pytest

import tavo
from conftest import interior_points, require_real_grids, write_gsa

# Points of the sample grid (parent 5..10 E, 45..48 N; child 7..8.5 E,
# 46..47 N; parent cells 0.25 degrees).
IN_PARENT = (5.6, 45.3)
IN_CHILD = (7.7, 46.4)
NEAR = (10.1, 46.0)  # less than one cell east of the parent
OUTSIDE = (12.0, 46.0)


@pytest.fixture(params=["gsa", "gsb", "gsb-on-demand"])
def grid(request, sample_gsa, sample_gsb):
    path = sample_gsa if request.param == "gsa" else sample_gsb
    with tavo.load(path, on_demand=request.param.endswith("on-demand")) as g:
        yield g


def test_forward_at_a_node_adds_that_nodes_shift(grid):
    parent = grid.subgrids[0]
    shifts = parent.shift_degrees()
    for r, c in [(0, 0), (3, 2), (12, 20), (1, 19)]:
        lon = parent.lon_max - c * parent.lon_inc
        lat = parent.lat_min + r * parent.lat_inc
        if 7 <= lon <= 8.5 and 46 <= lat <= 47:
            continue  # governed by the child
        out_lon, out_lat = grid.forward(lon, lat)
        assert out_lon == pytest.approx(lon + shifts[r, c, 0], abs=1e-12)
        assert out_lat == pytest.approx(lat + shifts[r, c, 1], abs=1e-12)


def test_broadcasting_matches_point_by_point(grid):
    lon = np.array([[5.6], [7.7], [9.9]])  # (3, 1)
    lat = np.array([45.3, 46.4, 47.9, 46.0])  # (4,)
    out_lon, out_lat = grid.forward(lon, lat)
    assert out_lon.shape == (3, 4)
    for i in range(3):
        for j in range(4):
            one = grid.forward(lon[i, 0], lat[j])
            assert out_lon[i, j] == one[0] and out_lat[i, j] == one[1]


def test_sequences_and_arrays_agree(grid):
    lon, lat = [IN_PARENT[0], IN_CHILD[0]], (IN_PARENT[1], IN_CHILD[1])
    a = grid.forward(lon, lat)
    b = grid.forward(np.array(lon), np.array(lat))
    np.testing.assert_array_equal(a, b)


def test_out_writes_in_place_and_may_alias_the_inputs(grid):
    lon, lat = interior_points(grid, 1000)
    want = grid.forward(lon, lat)
    out = (np.empty_like(lon), np.empty_like(lat))
    got = grid.forward(lon, lat, out=out)
    assert got[0] is out[0] and got[1] is out[1]
    np.testing.assert_array_equal(got, want)
    a, b = lon.copy(), lat.copy()
    grid.forward(a, b, out=(a, b))
    np.testing.assert_array_equal((a, b), want)
    # Swapped, and shifted by one element: still the right results.
    a, b = lon.copy(), lat.copy()
    grid.forward(a, b, out=(b, a))
    np.testing.assert_array_equal((b, a), want)
    # Large outputs: new ones (written with streaming stores), and given
    # ones, one of them off the 16-byte alignment.
    big_lon, big_lat = interior_points(grid, 70_001, seed=4)
    rev = grid.forward(big_lon[::-1], big_lat[::-1])  # reversed strides: one at a time
    np.testing.assert_array_equal(grid.forward(big_lon, big_lat), (rev[0][::-1], rev[1][::-1]))
    raw = np.empty(70_002)
    big_out = (raw[1:], np.empty(70_001))
    grid.forward(big_lon, big_lat, out=big_out)
    np.testing.assert_array_equal(big_out, (rev[0][::-1], rev[1][::-1]))
    buf = np.concatenate([lon, [0.0]])
    grid.forward(buf[:-1], lat, out=(buf[1:], np.empty_like(lat)))
    np.testing.assert_array_equal(buf[1:], want[0])


def test_radians_agree_with_degrees(grid):
    lon, lat = interior_points(grid, 500)
    deg = grid.forward(lon, lat)
    rad = grid.forward(np.radians(lon), np.radians(lat), radians=True)
    np.testing.assert_allclose(np.degrees(rad[0]), deg[0], rtol=0, atol=1e-12)
    np.testing.assert_allclose(np.degrees(rad[1]), deg[1], rtol=0, atol=1e-12)
    inv = grid.inverse(*rad, radians=True)
    np.testing.assert_allclose(inv, (np.radians(lon), np.radians(lat)), rtol=0, atol=1e-13)


def test_mask_and_outcome(grid):
    lon = np.array([IN_PARENT[0], IN_CHILD[0], NEAR[0], OUTSIDE[0], np.nan, np.inf, 7.0])
    lat = np.array([IN_PARENT[1], IN_CHILD[1], NEAR[1], OUTSIDE[1], 46.0, 46.0, np.nan])
    O = tavo.Outcome
    for fn in (grid.forward, grid.inverse):
        out_lon, out_lat, mask, why = fn(lon, lat, with_mask=True, with_outcome=True)
        assert mask.dtype == np.bool_ and why.dtype == np.uint8
        assert why.tolist() == [O.INSIDE, O.INSIDE, O.FADED, O.OUTSIDE, O.OUTSIDE,
                                O.OUTSIDE, O.OUTSIDE]
        assert mask.tolist() == [True, True, True, False, False, False, False]
        # Points no grid governs come back exactly as they were.
        assert out_lon[3] == lon[3] and out_lat[3] == lat[3]
        assert np.isnan(out_lon[4]) and np.isinf(out_lon[5]) and np.isnan(out_lat[6])
        assert out_lon[0] != lon[0] and out_lon[2] != lon[2]
        # Without the fade the point in the band stays as given.
        out_lon, out_lat, mask, why = fn(lon, lat, fade=False, with_mask=True,
                                         with_outcome=True)
        assert why[2] == O.OUTSIDE and not mask[2] and (out_lon[2], out_lat[2]) == NEAR
        assert why[:2].tolist() == [O.INSIDE, O.INSIDE] and mask[:2].all()


def test_inverse_that_cannot_be_solved_is_left_as_given(tmp_path):
    # A grid that moves every point 2 degrees east, over 0..1 E: the point
    # whose image is 0.5 E would lie at 1.5 W, outside the grid, so the
    # iteration's estimate leaves it.
    path = write_gsa(tmp_path / "east.gsa", lon_shift=2.0)
    with tavo.load(path) as g:
        assert g.forward(0.5, 0.5) == (2.5, 0.5)
        lon, lat, ok, why = g.inverse(0.5, 0.5, with_mask=True, with_outcome=True)
        assert (lon, lat, ok, why) == (0.5, 0.5, False, tavo.Outcome.NOT_CONVERGED)
        assert g.inverse(2.5, 0.5, with_mask=True) == (2.5, 0.5, False)
        assert g.inverse(0.9, 0.5, with_outcome=True)[2] == tavo.Outcome.NOT_CONVERGED


def test_inverse_undoes_forward(grid):
    lon, lat = interior_points(grid, 2000)
    back = grid.inverse(*grid.forward(lon, lat))
    np.testing.assert_allclose(back, (lon, lat), rtol=0, atol=1e-12)


@pytest.mark.parametrize("make", [
    lambda a: a[::3],                               # strided
    lambda a: a.reshape(20, 30).T,                  # transposed
    lambda a: np.asfortranarray(a.reshape(30, 20)),  # Fortran order
    lambda a: a.reshape(30, 20)[:, ::-2],           # negative strides
    lambda a: np.broadcast_to(a[:1], (7, 5)),       # zero strides
], ids=["strided", "transposed", "fortran", "reversed", "broadcast"])
def test_non_contiguous_inputs_give_the_same_bits(grid, make):
    rng = np.random.default_rng(2)
    lon, lat = rng.uniform(4, 11, 600), rng.uniform(44, 49, 600)
    assert 0 < np.mean(grid.forward(lon, lat, with_mask=True)[2]) < 1  # inside and outside
    a, b = make(lon), make(lat)
    got = grid.forward(a, b, with_mask=True, with_outcome=True)
    want = grid.forward(np.ascontiguousarray(a), np.ascontiguousarray(b), with_mask=True,
                        with_outcome=True)
    for g, w in zip(got, want):
        np.testing.assert_array_equal(g, w)
    # A non-contiguous output is written as it is laid out, too.
    out = (np.zeros((2,) + a.shape)[0].T.copy().T, np.empty(a.shape, order="F"))
    grid.forward(a, b, out=out)
    np.testing.assert_array_equal(out, want[:2])


@pytest.mark.parametrize("name", ["BETA2007.gsb", "CHENYX06.gsb"])
def test_contiguous_forward_gives_the_bits_of_the_copying_path(name):
    """On a lone grid in memory the forward of contiguous float64 arrays
    reads and writes them where they lie; every other input goes through
    pairs copied in and out.  Both give the same bits, masks and outcomes,
    over the grid, its fade band and beyond, in degrees and radians, with
    and without the fade."""
    path = [g for g in require_real_grids() if os.path.basename(g) == name]
    if not path:
        pytest.skip(f"{name} is not installed")
    with tavo.load(path[0]) as grid:
        s = grid.subgrids[0]
        n = 20_003  # not a whole number of any vector's points
        rng = np.random.default_rng(4)
        lon = rng.uniform(s.lon_min - 2 * s.lon_inc, s.lon_max + 2 * s.lon_inc, n)
        lat = rng.uniform(s.lat_min - 2 * s.lat_inc, s.lat_max + 2 * s.lat_inc, n)
        lon[:s.ncols] = s.lon_max - np.arange(s.ncols) * s.lon_inc  # nodes of the south row
        lat[:s.ncols] = s.lat_min
        lon[-3:] = np.nan
        masked = rng.random(n) < 0.1
        for radians in (False, True):
            for fade in (True, False):
                a, b = (np.radians(lon), np.radians(lat)) if radians else (lon, lat)
                kw = dict(radians=radians, fade=fade, with_mask=True, with_outcome=True)

                def copying(x, y):
                    # Every other element of arrays twice as long: not contiguous.
                    wx, wy = np.full(2 * n, 7.0), np.full(2 * n, 7.0)
                    wx[::2], wy[::2] = x, y
                    return grid.forward(wx[::2], wy[::2], **kw)

                fast, slow = grid.forward(a, b, **kw), copying(a, b)
                for f, w in zip(fast, slow):
                    np.testing.assert_array_equal(f, w)
                outcomes = set(np.unique(fast[3]).tolist())
                want = {tavo.Outcome.INSIDE, tavo.Outcome.OUTSIDE} | (
                    {tavo.Outcome.FADED} if fade else set())
                assert outcomes == want
                # In place, into the inputs themselves, and crosswise.
                x, y = a.copy(), b.copy()
                grid.forward(x, y, radians=radians, fade=fade, out=(x, y))
                np.testing.assert_array_equal((x, y), fast[:2])
                x, y = a.copy(), b.copy()
                grid.forward(x, y, radians=radians, fade=fade, out=(y, x))
                np.testing.assert_array_equal((y, x), fast[:2])
                # float32, converted into new arrays.
                a32, b32 = a.astype(np.float32), b.astype(np.float32)
                got = grid.forward(a32, b32, **kw)
                for f, w in zip(got, copying(a32.astype(np.float64), b32.astype(np.float64))):
                    np.testing.assert_array_equal(f, w)
                # Masked points keep their values; the others are the copying path's.
                got = grid.forward(np.ma.array(a, mask=masked), b, **kw)
                np.testing.assert_array_equal(got[0].data, np.where(masked, a, slow[0]))
                np.testing.assert_array_equal(got[1].data, np.where(masked, b, slow[1]))
                np.testing.assert_array_equal(got[2].data, slow[2] & ~masked)
                np.testing.assert_array_equal(got[3].data, np.where(masked, 0, slow[3]))


def test_large_arrays_give_the_bits_of_small_pieces(grid):
    """Arrays long enough for new outputs to be written with streaming
    stores, and views that start off the vectors' alignment, give the bits
    of the same points sent in pieces too short for either."""
    n = 70_001
    rng = np.random.default_rng(3)
    lon, lat = rng.uniform(4, 11, n + 1), rng.uniform(44, 49, n + 1)
    pieces = [grid.forward(lon[i:i + 997], lat[i:i + 997], with_mask=True, with_outcome=True)
              for i in range(0, n + 1, 997)]
    want = [np.concatenate(p) for p in zip(*pieces)]
    for k in (0, 1):  # views at the start of the arrays and one element in
        got = grid.forward(lon[k:], lat[k:], with_mask=True, with_outcome=True)
        for g, w in zip(got, want):
            np.testing.assert_array_equal(g, w[k:])
        out = (np.empty(n + 2)[1 - k:][:n + 1 - k], np.empty(n + 1)[k:])
        grid.forward(lon[k:], lat[k:], out=out)
        np.testing.assert_array_equal(out, [w[k:] for w in want[:2]])


def test_other_real_dtypes_are_converted(grid):
    lon = np.array([5.6, 7.7], dtype=np.float32)
    lat = np.array([45, 46], dtype=np.int64)
    got = grid.forward(lon, lat)
    want = grid.forward(lon.astype(np.float64), lat.astype(np.float64))
    np.testing.assert_array_equal(got, want)


def test_find(grid):
    parent, child = grid.subgrids[0], grid.subgrids[1]
    lon = [IN_PARENT[0], IN_CHILD[0], NEAR[0], OUTSIDE[0], np.nan, 6.0, parent.lon_min]
    lat = [IN_PARENT[1], IN_CHILD[1], NEAR[1], OUTSIDE[1], 46.0, parent.lat_max, 46.0]
    names, status = grid.find(np.array(lon), np.array(lat))
    assert names.tolist() == [parent.name, child.name, parent.name, None, None, parent.name,
                              parent.name]
    S = tavo.Status
    assert status.tolist() == [S.INSIDE, S.INSIDE, S.NEAR, S.NOT_FOUND, S.NOT_FOUND,
                               S.NORTH_EDGE, S.WEST_EDGE]
    names, status = grid.find(np.radians([IN_CHILD[0]]), np.radians([[IN_CHILD[1]]]),
                              radians=True)
    assert names.shape == (1, 1) and names[0, 0] == child.name


def test_subgrids(grid):
    parent, child = grid.subgrids
    assert (parent.name, parent.parent, parent.parent_index, parent.children) == (
        "PARENT", None, None, (1,))
    assert (child.name, child.parent, child.parent_index, child.index) == ("CHILD", "PARENT", 0, 1)
    assert parent.bounds == (5.0, 45.0, 10.0, 48.0)
    assert (parent.nrows, parent.ncols, parent.lat_inc, parent.lon_inc) == (13, 21, 0.25, 0.25)
    assert (child.nrows, child.ncols, child.count) == (9, 13, 117)
    assert parent.shifts.shape == (13, 21, 2) and parent.shifts.dtype == np.float32
    # As the file stores them: seconds, longitude positive west; row 0 south,
    # column 0 east.  The sample's first node line is "1.000000 -1.750000".
    assert parent.shifts[0, 0].tolist() == [-1.75, 1.0]
    assert parent.shift_degrees()[0, 0].tolist() == pytest.approx([1.75 / 3600, 1.0 / 3600])
    with pytest.raises(ValueError):
        parent.shifts[0, 0, 0] = 1.0
    assert parent.accuracies is None


def test_subgrid_arrays_are_views_that_outlive_the_grid(sample_gsb):
    g = tavo.load(sample_gsb, keep_headers=True)
    shifts = g.subgrids[0].shifts
    assert not shifts.flags.owndata and not shifts.flags.writeable
    assert g.subgrids[0].accuracies[0, 0].tolist() == pytest.approx([0.06, 0.05])
    first = shifts.copy()
    g.close()
    del g
    np.testing.assert_array_equal(shifts, first)


def test_header(sample_gsa):
    for keep in (False, True):
        with tavo.load(sample_gsa, keep_headers=keep) as g:
            h = g.header
            assert (h["gs_type"], h["num_file"], h["shift_to_seconds"]) == ("SECONDS", 2, 1.0)
            assert (h["lon_min"], h["lat_min"], h["lon_max"], h["lat_max"]) == (5, 45, 10, 48)
            assert (h["system_f"], h["system_t"], h["version"]) == ("SAMPLEA", "SAMPLEB",
                                                                    "NTv2.0")
            assert h["major_t"] == 6378137.0 and h["num_orec"] == 11
            assert g.subgrids[1].created == "20261220"


def test_extent_clips(sample_gsb):
    with tavo.load(sample_gsb) as whole, tavo.load(sample_gsb, extent=(5, 45, 6, 46)) as part:
        assert [s.name for s in part.subgrids] == ["PARENT"]
        s = part.subgrids[0]
        assert s.bounds == (5.0, 45.0, 6.0, 46.0) and s.shifts.shape == (5, 5, 2)
        assert part.extent == (5.0, 45.0, 6.0, 46.0)
        pts = ([5.3, 5.9], [45.2, 45.8])
        np.testing.assert_array_equal(part.forward(*pts), whole.forward(*pts))


def test_extent_transforms_inside_the_window_as_the_whole_file(real_grid):
    """Forward to an ulp or so; the inverse within its convergence where the
    point it solves for lies in the clipped grid, and in the clipped grid's
    fade band where that point lies beyond it (the window's north edge here
    lies less than one shift south of a row of nodes)."""
    if "BETA2007" not in real_grid:
        pytest.skip("the window is drawn on BETA2007")
    window = (9.0, 50.75, 12.85, 51.5999)
    with tavo.load(real_grid) as whole, tavo.load(real_grid, extent=window) as part:
        rng = np.random.default_rng(4)
        lon = rng.uniform(window[0], window[2], 20000)
        lat = rng.uniform(window[1], window[3], 20000)
        np.testing.assert_allclose(part.forward(lon, lat), whole.forward(lon, lat), rtol=0,
                                   atol=2e-14)
        want = np.array(whole.inverse(lon, lat))
        s = part.subgrids[0]
        within = ((want[0] > s.lon_min) & (want[0] < s.lon_max) & (want[1] > s.lat_min)
                  & (want[1] < s.lat_max))
        assert 0 < np.count_nonzero(~within) < 100
        got = np.array(part.inverse(lon, lat))
        np.testing.assert_allclose(got[:, within], want[:, within], rtol=0, atol=1e-9)
        beyond = lon[~within], lat[~within]
        assert set(part.inverse(*beyond, with_outcome=True)[2]) == {tavo.Outcome.FADED}
        assert np.max(np.abs(got[:, ~within] - want[:, ~within])) > 1e-6
        left = part.inverse(*beyond, with_outcome=True, fade=False)
        assert set(left[2]) == {tavo.Outcome.NOT_CONVERGED}
        np.testing.assert_array_equal(left[:2], beyond)


def test_on_demand_values_match_in_memory(sample_gsb):
    with tavo.load(sample_gsb) as mem, tavo.load(sample_gsb, on_demand=True) as disk:
        np.testing.assert_array_equal(disk.subgrids[1].shifts, mem.subgrids[1].shifts)
        lon, lat = interior_points(mem, 300)
        np.testing.assert_array_equal(disk.forward(lon, lat), mem.forward(lon, lat))


@pytest.mark.parametrize("name,order", [("a.gsb", "input"), ("b.GSB", "big"),
                                        ("c.gsb", "little"), ("d.gsb", "native"),
                                        ("e.gsa", "input")])
def test_write_round_trip(sample_gsa, tmp_path, name, order):
    path = str(tmp_path / name)
    with tavo.load(sample_gsa, keep_headers=True) as g:
        g.write(path, byte_order=order)
        with tavo.load(path, keep_headers=True) as back:
            assert back.header == g.header
            for a, b in zip(back.subgrids, g.subgrids):
                np.testing.assert_array_equal(a.shifts, b.shifts)
                np.testing.assert_array_equal(a.accuracies, b.accuracies)
    if order in ("big", "little"):
        with open(path, "rb") as f:
            first_int = f.read(12)[8:12]
        assert first_int == (b"\0\0\0\x0b" if order == "big" else b"\x0b\0\0\0")


def test_write_errors(sample_gsa, sample_gsb, tmp_path):
    with tavo.load(sample_gsa) as g:
        with pytest.raises(tavo.Error) as e:
            g.write(str(tmp_path / "x.gsb"))
        assert e.value.code == 319 and "keep_headers" in str(e.value)
    with tavo.load(sample_gsb, keep_headers=True, on_demand=True) as g:
        with pytest.raises(tavo.Error) as e:
            g.write(str(tmp_path / "x.gsb"))
        assert e.value.code == 320
    with tavo.load(sample_gsa, keep_headers=True) as g:
        with pytest.raises(tavo.Error) as e:
            g.write(str(tmp_path / "x.txt"))
        assert e.value.code == 315 and e.value.path.endswith("x.txt")
        with pytest.raises(tavo.Error) as e:
            g.write(str(tmp_path / "no" / "such" / "dir.gsb"))
        assert e.value.code == 321
        with pytest.raises(ValueError):
            g.write(str(tmp_path / "x.gsb"), byte_order="middle")
    assert not os.path.exists(tmp_path / "x.gsb")


def test_validate(sample_gsa, tmp_path):
    with tavo.load(sample_gsa) as g:
        assert g.validate() == (0, "")
    # A lower-case GS_TYPE is repaired while loading and reported.
    text = open(sample_gsa).read().replace("GS_TYPE  SECONDS", "GS_TYPE  seconds")
    bad = tmp_path / "lower.gsa"
    bad.write_text(text)
    with tavo.load(str(bad)) as g:
        code, report = g.validate()
    assert code == 101
    assert report.startswith(str(bad) + ":\n") and "lowercase" in report and report.endswith("\n\n")


def test_dump_and_list(sample_gsa, sample_gsb):
    with tavo.load(sample_gsa, keep_headers=True) as g:
        assert "num-recs         2" in g.dump()
        assert "lat-shift" in g.dump(records=False, values=True)
        assert "lat-accuracy" in g.dump(records=False, accuracies=True)
        assert g.dump(records=False, headers=True).startswith(f"filename {sample_gsa}\n")
        assert g.dump(mode=0) == ""
        for bad in (999, -1, 0x08, 0x40):
            with pytest.raises(ValueError, match="mode"):
                g.dump(mode=bad)
        listing = g.list()
        assert listing.splitlines()[0] == sample_gsa and "CHILD" in listing
    text = tavo.list([sample_gsa, sample_gsb], summary=True)
    lines = text.splitlines()
    assert lines[0].startswith("filename") and len(lines) == 4
    assert lines[2].startswith(sample_gsa) and lines[3].startswith(sample_gsb)
    assert tavo.list(sample_gsa) == tavo.load(sample_gsa).list(heading=True)


@pytest.mark.parametrize("path,kind", [
    ("a.gsb", tavo.FileType.BINARY), ("dir/A.GsB", tavo.FileType.BINARY),
    ("b.gsa", tavo.FileType.TEXT), ("x.gsb.bak", tavo.FileType.UNKNOWN),
    ("a.gsb/x", tavo.FileType.UNKNOWN), ("noext", tavo.FileType.UNKNOWN),
    (b"bytes.gsa", tavo.FileType.TEXT),
])
def test_file_type(path, kind):
    assert tavo.file_type(path) is kind


def test_context_manager_and_closed_grid(sample_gsa):
    with tavo.load(sample_gsa) as g:
        assert not g.closed and g.file_type is tavo.FileType.TEXT
    assert g.closed
    calls = [lambda: g.forward(7, 46), lambda: g.inverse(7, 46), lambda: g.transform(7, 46),
             lambda: g.find(7, 46), lambda: g.subgrids, lambda: g.header,
             lambda: g.write("/nonexistent/x.gsb"), g.validate, g.dump, g.list,
             lambda: pickle.dumps(g)]
    for call in calls:
        with pytest.raises(ValueError, match="closed"):
            call()
    assert "closed" in repr(g) and g.path == sample_gsa


def test_subgrids_are_hashable_and_equal_by_grid_and_index(sample_gsa):
    with tavo.load(sample_gsa) as a, tavo.load(sample_gsa) as b:
        first = a.subgrids
        a.validate()  # makes new SubGrid objects
        assert a.subgrids is not first and a.subgrids == first
        assert {first[0], a.subgrids[0], first[1]} == {first[0], first[1]}
        assert first[0] != b.subgrids[0] and first[0] != first[1]
        assert first[0].grid is a and first[0] != "PARENT"
        assert len({s: s.name for s in a.subgrids + b.subgrids}) == 4


def test_help_explains_units_and_edges():
    doc = tavo.Grid.forward.__doc__
    for words in ("degrees", "radians", "positive east", "unchanged", "one cell", "broadcast"):
        assert words in doc


def test_values_that_cannot_be_read_leave_their_points(sample_gsb, tmp_path):
    # An on-demand grid whose file is cut short after loading: the points
    # whose nodes lie past the cut are left as given, not shifted by zero.
    path = tmp_path / "shrinks.gsb"
    path.write_bytes(open(sample_gsb, "rb").read())
    with tavo.load(str(path), on_demand=True) as g:
        with open(path, "r+b") as f:
            f.truncate(2048)  # the headers and the first parent rows only
        lon = np.array([IN_CHILD[0], IN_PARENT[0]])
        lat = np.array([IN_CHILD[1], 47.9])
        for fn in (g.forward, g.inverse):
            out_lon, out_lat, ok, why = fn(lon, lat, with_mask=True, with_outcome=True)
            assert why.tolist() == [tavo.Outcome.UNREADABLE] * 2 and not ok.any()
            np.testing.assert_array_equal((out_lon, out_lat), (lon, lat))
