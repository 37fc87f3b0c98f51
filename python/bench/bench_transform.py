#!/usr/bin/env python3
"""Forward and inverse transformation of one million points: the Python
package against the C library's own call and against pyproj, side by side
in one run.

    build/python-venv/bin/python python/bench/bench_transform.py [--lib build/libtavo.so]
        [--grid /usr/share/proj/CHENYX06.gsb ...] [--nested ntv2_0_downsampled.gsb]
        [--points 1000000] [--rounds 7]

Run it with an interpreter that has the package installed (the venv that
scripts/ci-python.sh makes, or one made as docs/python.md says).  For each
grid and direction, each round times in turn:

- "C call": tavo_forward / tavo_inverse of the shared library the CMake
  build makes (build/libtavo.so), through ctypes, on an interleaved
  (lon, lat) array in place (a fresh copy of the points each round, not
  timed): the library's own time for the same job;
- "Python": grid.forward(lon, lat) (or inverse), which returns new arrays;
- "out=": the same into arrays made beforehand, as the C call writes in
  place;
- "pyproj": Transformer.from_pipeline("+proj=pipeline +step
  +proj=hgridshift +grids=GRID").transform(lon, lat[, direction=INVERSE]),
  the same grid doing the same job (degrees in and out).

A first round, not counted, warms every party up.  The medians are
compared: Python / C (goal at most 1.3 forward) and
pyproj / Python (goals at least 10 forward, 5 inverse; on a file of nested
grids at least 8 forward).  The points are drawn uniformly over the grid's
first sub-grid, half a cell in, so that every one is transformed by all
three.  Last, threads sharing one Grid show that the GIL is released during
the transformation.

Without --grid the grids are CHENYX06 and BETA2007 (one grid each) and a
file of nested grids: the one --nested names (PROJ's test file
ntv2_0_downsampled.gsb, say), else ntv2_0_downsampled.gsb where PROJ's data
holds it (PROJ_DATA, PROJ_LIB or /usr/share/proj), else a stand-in made
here (see nested_grid), which the output names as such.  With --grid the
nested file is measured only when --nested names it.
"""

import argparse
import ctypes
import math
import os
import shutil
import statistics
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import tavo

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GOALS = {"forward": (1.3, 10.0), "inverse": (None, 5.0)}  # Python/C at most, pyproj/Python at least
NESTED_FORWARD = 8.0  # pyproj/Python at least, forward, on a file of nested grids
NESTED_FILE = "ntv2_0_downsampled.gsb"


def interior_points(grid, n, seed=20240101):
    """n points drawn uniformly from the first sub-grid, half a cell in."""
    s = grid.subgrids[0]
    rng = np.random.default_rng(seed)
    lon = rng.uniform(s.lon_min + s.lon_inc / 2, s.lon_max - s.lon_inc / 2, n)
    lat = rng.uniform(s.lat_min + s.lat_inc / 2, s.lat_max - s.lat_inc / 2, n)
    return lon, lat


def find_nested():
    """PROJ's nested test file where PROJ's data holds it, or None."""
    dirs = [os.environ.get("PROJ_DATA"), os.environ.get("PROJ_LIB"), "/usr/share/proj"]
    for d in filter(None, dirs):
        path = os.path.join(d, NESTED_FILE)
        if os.path.isfile(path):
            return path
    return None


def nested_grid(folder):
    """A binary file of nested grids, as a national grid nests finer grids
    over its regions: a parent of 0.5 degree cells over 140-50 W, 40-84 N,
    24 children of 0.1 degree cells (8 by 5 degrees, a quarter of the
    parent's area) and in each child two grandchildren of 0.025 degree
    cells (1.5 by 1 degree): 73 sub-grids, 235 000 nodes.  The shifts are a
    smooth field of a few seconds of arc.  Written as text, then converted
    to binary by the package."""
    grids = [("PARENT", "NONE", -140.0, 40.0, -50.0, 84.0, 0.5)]
    for i in range(6):
        for j in range(4):
            w, s = -138.0 + 15 * i, 42.0 + 10 * j
            child = f"C{i}{j}"
            grids.append((child, "PARENT", w, s, w + 8, s + 5, 0.1))
            for k, (dw, ds) in enumerate(((1.0, 1.0), (5.0, 3.0))):
                grids.append((f"C{i}{j}G{k}", child, w + dw, s + ds, w + dw + 1.5, s + ds + 1, 0.025))
    lines = [f"NUM_OREC 11\nNUM_SREC 11\nNUM_FILE {len(grids)}\nGS_TYPE  SECONDS\n"
             "VERSION  NTv2.0\nSYSTEM_F NAD27\nSYSTEM_T NAD83\nMAJOR_F  6378206.4\n"
             "MINOR_F  6356583.8\nMAJOR_T  6378137.0\nMINOR_T  6356752.314\n"]
    for name, parent, west, south, east, north, inc in grids:
        ncols = round((east - west) / inc) + 1
        nrows = round((north - south) / inc) + 1
        # Bounds in seconds, longitude positive west; nodes row by row from
        # the south, each row from the east.
        lines.append(f"SUB_NAME {name}\nPARENT   {parent}\nCREATED  20270101\n"
                     f"UPDATED  20270101\nS_LAT    {south * 3600:.1f}\nN_LAT    {north * 3600:.1f}\n"
                     f"E_LONG   {-east * 3600:.1f}\nW_LONG   {-west * 3600:.1f}\n"
                     f"LAT_INC  {inc * 3600:.1f}\nLONG_INC {inc * 3600:.1f}\n"
                     f"GS_COUNT {nrows * ncols}\n")
        rows = []
        for r in range(nrows):
            lat = math.radians(south + r * inc)
            for c in range(ncols):
                lon = math.radians(east - c * inc)
                dlat = 0.3 + 0.8 * math.sin(3 * lon) * math.cos(2 * lat)
                dlon = 2.5 + 1.2 * math.cos(2 * lon + lat)  # positive west
                rows.append(f"{dlat:.6f} {dlon:.6f} 0.010000 0.010000\n")
        lines.append("".join(rows))
    lines.append("END\n")
    text = os.path.join(folder, "nested.gsa")
    with open(text, "w") as f:
        f.write("".join(lines))
    path = os.path.join(folder, "nested.gsb")
    with tavo.load(text, keep_headers=True) as grid:
        grid.write(path)
    return path


def c_library(path):
    lib = ctypes.CDLL(path)
    lib.tavo_load_file.restype = ctypes.c_void_p
    lib.tavo_load_file.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_void_p,
                                   ctypes.POINTER(ctypes.c_int)]
    for name in ("tavo_forward", "tavo_inverse"):
        fn = getattr(lib, name)
        fn.restype = ctypes.c_int
        fn.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_int, ctypes.c_void_p]
    lib.tavo_delete.argtypes = [ctypes.c_void_p]
    return lib


def timed(fn):
    t = time.perf_counter()
    result = fn()
    return time.perf_counter() - t, result


def run(lib, path, direction, n, rounds):
    """Medians (ms) of the four, and the largest difference from pyproj."""
    import pyproj

    grid = tavo.load(path)
    lon, lat = interior_points(grid, n)
    if direction == "inverse":  # targets whose inverse is inside the grid
        lon, lat = grid.forward(lon, lat)
    rc = ctypes.c_int(0)
    hdr = lib.tavo_load_file(os.fsencode(path), 0, 1, None, ctypes.byref(rc))
    if rc.value != 0:
        sys.exit(f"{path}: C load failed with code {rc.value}")
    c_fn = getattr(lib, f"tavo_{direction}")
    py_fn = getattr(grid, direction)
    tr = pyproj.Transformer.from_pipeline(f"+proj=pipeline +step +proj=hgridshift +grids={path}")
    proj_dir = pyproj.enums.TransformDirection.FORWARD if direction == "forward" else \
        pyproj.enums.TransformDirection.INVERSE

    coords = np.empty((n, 2))
    out = (np.empty(n), np.empty(n))
    times: dict = {"C call": [], "Python": [], "out=": [], "pyproj": []}
    # One round more than asked for, the first not counted: it pays once for
    # what the later ones reuse (the allocator's growth, PROJ's grid cache).
    for r in range(rounds + 1):
        if r == 1:
            times = {k: [] for k in times}
        coords[:, 0], coords[:, 1] = lon, lat
        times["C call"].append(timed(lambda: c_fn(hdr, 1.0, n, coords.ctypes.data))[0])
        t, (out_lon, out_lat) = timed(lambda: py_fn(lon, lat))
        times["Python"].append(t)
        times["out="].append(timed(lambda: py_fn(lon, lat, out=out))[0])
        t, (plon, plat) = timed(lambda: tr.transform(lon, lat, direction=proj_dir))
        times["pyproj"].append(t)
    # All must agree on the points, or the times mean nothing.
    assert np.array_equal(coords[:, 0], out_lon) and np.array_equal(coords[:, 1], out_lat)
    assert np.array_equal(out[0], out_lon) and np.array_equal(out[1], out_lat)
    diff = max(np.max(np.abs(plon - out_lon)), np.max(np.abs(plat - out_lat)))
    lib.tavo_delete(hdr)
    grid.close()
    return {k: statistics.median(v) * 1e3 for k, v in times.items()}, diff


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--lib", default=os.path.join(ROOT, "build", "libtavo.so"))
    ap.add_argument("--grid", action="append")
    ap.add_argument("--nested", help="a file of nested grids (default: PROJ's "
                    f"{NESTED_FILE} where installed, else a stand-in made here)")
    ap.add_argument("--points", type=int, default=1_000_000)
    ap.add_argument("--rounds", type=int, default=7)
    args = ap.parse_args()
    scratch = None
    grids = list(args.grid or ["/usr/share/proj/CHENYX06.gsb", "/usr/share/proj/BETA2007.gsb"])
    if args.nested or not args.grid:
        nested = args.nested or find_nested()
        if nested is None:
            scratch = tempfile.mkdtemp(prefix="tavo-bench-")
            nested = nested_grid(scratch)
            print(f"{NESTED_FILE} is not installed here (name it with --nested): the nested "
                  "file measured, nested.gsb, is a stand-in made by nested_grid() (73 "
                  "sub-grids in three levels), not PROJ's file")
        else:
            print(f"the nested file measured: {nested}")
        grids.append(nested)
    try:
        measure(args, grids)
    finally:
        if scratch is not None:
            shutil.rmtree(scratch)


def measure(args, grids):
    if not os.path.exists(args.lib):
        sys.exit(f"{args.lib} not found: build the library first (cmake -S . -B build && "
                 "cmake --build build -j) or name it with --lib")
    import pyproj

    lib = c_library(args.lib)
    print(f"{args.points} points, {args.rounds} rounds, medians in ms; "
          f"tavo {tavo.__version__}, pyproj {pyproj.__version__} (PROJ {pyproj.proj_version_str})")
    print(f"{'grid':<16} {'direction':<9} {'C call':>8} {'Python':>8} {'out=':>8} {'pyproj':>8} "
          f"{'Python/C':>9} {'out=/C':>7} {'pyproj/Python':>14}")
    missed = []
    for path in grids:
        for direction in ("forward", "inverse"):
            m, diff = run(lib, path, direction, args.points, args.rounds)
            py_c, out_c = m["Python"] / m["C call"], m["out="] / m["C call"]
            proj_py = m["pyproj"] / m["Python"]
            name = os.path.basename(path)
            print(f"{name:<16} {direction:<9} {m['C call']:8.1f} {m['Python']:8.1f} "
                  f"{m['out=']:8.1f} {m['pyproj']:8.1f} {py_c:9.2f} {out_c:7.2f} {proj_py:14.1f}"
                  f"   (largest difference from pyproj {diff:.1e} deg)")
            most_c, least_proj = GOALS[direction]
            with tavo.load(path) as grid:
                nested = len(grid.subgrids) > 1
            if direction == "forward" and nested:
                least_proj = NESTED_FORWARD
            if (most_c is not None and py_c > most_c) or proj_py < least_proj:
                missed.append(f"{name} {direction}")
    print("goals: forward Python/C at most 1.3 and pyproj/Python at least 10 (8 on nested "
          "grids), inverse pyproj/Python at least 5:", "missed on " + ", ".join(missed) if missed
          else "met")
    threads(grids[0], args.points, args.rounds)


def threads(path, n, rounds, counts=(1, 2, 4, 8)):
    """The GIL is released during the transformation: k threads sharing one
    Grid, each transforming its own n / k points, against one thread."""
    grid = tavo.load(path)
    lon, lat = interior_points(grid, n)
    line = []
    base = None
    for k in counts:
        parts = [(a, b) for a, b in zip(np.array_split(lon, k), np.array_split(lat, k))]
        with ThreadPoolExecutor(k) as pool:
            times = []
            for _ in range(rounds):
                t = time.perf_counter()
                list(pool.map(lambda p: grid.forward(*p), parts))
                times.append(time.perf_counter() - t)
        m = statistics.median(times) * 1e3
        base = base or m
        line.append(f"{k} threads {m:.1f} ms (speed-up {base / m:.2f})")
    print(f"threads sharing one Grid, {os.path.basename(path)}, {n} points: " + "; ".join(line))


if __name__ == "__main__":
    main()
