#!/usr/bin/env python3
"""Forward transformation of one million points: the Python package against
the C library's own call and against pyproj, side by side in one run.

    /usr/bin/python3 python/bench/bench_forward.py [--lib build/libtavo.so]
        [--grid /usr/share/proj/CHENYX06.gsb] [--points 1000000] [--rounds 7]

Run it with the interpreter that has the package installed (Debian's
/usr/bin/python3 or a venv made from it).  The C library is the shared
library the CMake build makes (build/libtavo.so), called through ctypes on
an interleaved (lon, lat) array in place: that is the library's own time
for the same call.  pyproj runs "+proj=hgridshift +grids=GRID" on the same
points (pyproj takes and gives degrees for this pipeline).  Each round
times all four in turn, the C call on a fresh copy of the points (the copy
not timed); the medians are compared.  "Python" is grid.forward(lon, lat),
which returns new arrays; "out=" writes into arrays made beforehand, as the
C call writes in place.  Last, threads sharing one Grid show that the GIL
is released during the transformation.
"""

import argparse
import ctypes
import os
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import tavo

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def interior_points(grid, n, seed=20240101):
    """n points drawn uniformly from the first sub-grid, half a cell in."""
    s = grid.subgrids[0]
    rng = np.random.default_rng(seed)
    lon = rng.uniform(s.lon_min + s.lon_inc / 2, s.lon_max - s.lon_inc / 2, n)
    lat = rng.uniform(s.lat_min + s.lat_inc / 2, s.lat_max - s.lat_inc / 2, n)
    return lon, lat


def c_library(path):
    lib = ctypes.CDLL(path)
    lib.tavo_load_file.restype = ctypes.c_void_p
    lib.tavo_load_file.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_void_p,
                                   ctypes.POINTER(ctypes.c_int)]
    lib.tavo_forward.restype = ctypes.c_int
    lib.tavo_forward.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_int, ctypes.c_void_p]
    lib.tavo_delete.argtypes = [ctypes.c_void_p]
    return lib


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--lib", default=os.path.join(ROOT, "build", "libtavo.so"))
    ap.add_argument("--grid", action="append")
    ap.add_argument("--points", type=int, default=1_000_000)
    ap.add_argument("--rounds", type=int, default=7)
    args = ap.parse_args()
    grids = args.grid or ["/usr/share/proj/CHENYX06.gsb", "/usr/share/proj/BETA2007.gsb"]

    if not os.path.exists(args.lib):
        sys.exit(f"{args.lib} not found: build the library first (cmake -S . -B build && "
                 "cmake --build build -j8) or name it with --lib")
    import pyproj

    lib = c_library(args.lib)
    print(f"{args.points} points, {args.rounds} rounds, medians in ms; "
          f"tavo {tavo.__version__}, pyproj {pyproj.__version__} (PROJ {pyproj.proj_version_str})")
    print(f"{'grid':<16} {'C call':>8} {'Python':>8} {'out=':>8} {'pyproj':>8} "
          f"{'Python/C':>9} {'out=/C':>7} {'pyproj/Python':>14}")
    failed = False
    for path in grids:
        grid = tavo.load(path)
        lon, lat = interior_points(grid, args.points)
        rc = ctypes.c_int(0)
        hdr = lib.tavo_load_file(os.fsencode(path), 0, 1, None, ctypes.byref(rc))
        if rc.value != 0:
            sys.exit(f"{path}: C load failed with code {rc.value}")
        coords = np.empty((args.points, 2))
        tr = pyproj.Transformer.from_pipeline(f"+proj=hgridshift +grids={path}")

        out = (np.empty(args.points), np.empty(args.points))
        t_c, t_py, t_out, t_proj = [], [], [], []
        for _ in range(args.rounds):
            coords[:, 0], coords[:, 1] = lon, lat
            t = time.perf_counter()
            lib.tavo_forward(hdr, 1.0, args.points, coords.ctypes.data)
            t_c.append(time.perf_counter() - t)

            t = time.perf_counter()
            out_lon, out_lat = grid.forward(lon, lat)
            t_py.append(time.perf_counter() - t)

            t = time.perf_counter()
            grid.forward(lon, lat, out=out)
            t_out.append(time.perf_counter() - t)

            t = time.perf_counter()
            plon, plat = tr.transform(lon, lat)
            t_proj.append(time.perf_counter() - t)

        # The three must agree on the points, or the times mean nothing.
        assert np.array_equal(coords[:, 0], out_lon) and np.array_equal(coords[:, 1], out_lat)
        diff = max(np.max(np.abs(plon - out_lon)),
                   np.max(np.abs(plat - out_lat)))
        lib.tavo_delete(hdr)
        grid.close()

        mc, mp, mo, mj = (statistics.median(v) * 1e3 for v in (t_c, t_py, t_out, t_proj))
        name = os.path.basename(path)
        print(f"{name:<16} {mc:8.1f} {mp:8.1f} {mo:8.1f} {mj:8.1f} {mp / mc:9.2f} {mo / mc:7.2f} "
              f"{mj / mp:14.1f}   (largest difference from pyproj {diff:.1e} deg)")
        if mp / mc > 1.5 or mj / mp < 10:
            failed = True
    print("goals: Python/C at most 1.5, pyproj/Python at least 10:",
          "MISSED" if failed else "met")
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
