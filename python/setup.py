"""Builds the tavo extension from the library's own sources.

Every .cpp file in the folders of the library's src/ is compiled into the
extension module, so that it needs no shared library at run time.  The library's functions stay
hidden inside the module (hidden visibility, no export macro): the module
exports only its initialisation function.

In a checkout the library is the tree around this folder (../src,
../include).  An sdist carries its own copy under lib/ (made by the sdist
command below), so that it builds from its own contents alone.
"""

import os
import re
import shlex
import shutil
import subprocess

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))
VENDORED = os.path.join(HERE, "lib")
ROOT = VENDORED if os.path.isdir(VENDORED) else os.path.dirname(HERE)


def _files(top, suffixes):
    found = []
    for folder, _, names in os.walk(top):
        found += [os.path.join(folder, n) for n in names if n.endswith(suffixes)]
    return sorted(found)


LIB_SOURCES = _files(os.path.join(ROOT, "src"), (".cpp",))
HEADERS = _files(os.path.join(ROOT, "include"), (".h",)) + _files(os.path.join(ROOT, "src"),
                                                                  (".h",))
TAVO_H = os.path.join(ROOT, "include", "tavo.h")

# GeoTIFF grids need libtiff: src/forms/tif_*.cpp with it, tif_off.cpp (which
# refuses .tif files with a clear code) without.  TAVO_WITH_GEOTIFF=1
# requires it, 0 leaves it out; unset, it is used when pkg-config finds it.
TIF_OFF = os.path.join(ROOT, "src", "forms", "tif_off.cpp")
TIF_SOURCES = [p for p in LIB_SOURCES if os.path.basename(p).startswith("tif_") and p != TIF_OFF]


def _libtiff():
    """(compile flags, link flags) of libtiff, or None without it."""
    want = os.environ.get("TAVO_WITH_GEOTIFF", "")
    if want == "0" or not TIF_SOURCES:
        return None
    try:
        out = subprocess.run(["pkg-config", "--cflags", "--libs", "libtiff-4"], check=True,
                             capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        if want == "1":
            raise SystemExit("tavo: TAVO_WITH_GEOTIFF=1 but pkg-config finds no libtiff-4 "
                             "(Debian: apt-get install libtiff-dev pkg-config)") from None
        return None
    flags = shlex.split(out)
    return ([f for f in flags if not f.startswith(("-l", "-L"))],
            [f for f in flags if f.startswith(("-l", "-L"))])


TIFF = _libtiff()
if TIFF is None:
    LIB_SOURCES = [p for p in LIB_SOURCES if p not in TIF_SOURCES]
elif os.path.exists(TIF_OFF):
    LIB_SOURCES = [p for p in LIB_SOURCES if p != TIF_OFF]
if not LIB_SOURCES or not os.path.isfile(TAVO_H):
    raise SystemExit(
        "tavo: the library's sources (src/, include/) were not found; build the "
        "package from a checkout of the whole tree (pip install --no-build-isolation "
        "./python) or from its sdist"
    )


def _version():
    # The one version number of the library, in its header.
    with open(TAVO_H, encoding="utf-8") as f:
        m = re.search(r'#define TAVO_VERSION_STRING "([^"]+)"', f.read())
    if m is None:
        raise SystemExit(f"tavo: no TAVO_VERSION_STRING in {TAVO_H}")
    return m.group(1)


class SdistWithLibrary(sdist):
    """An sdist that carries the library's src/ and include/ under lib/."""

    def make_release_tree(self, base_dir, files):
        # The extension's sources outside this folder (../src/...) would be
        # copied beside the release tree, not into it: they go under lib/.
        files = [f for f in files if not os.path.normpath(f).startswith(os.pardir)]
        super().make_release_tree(base_dir, files)
        for part in ("src", "include"):
            dest = os.path.join(base_dir, "lib", part)
            if os.path.exists(dest):
                shutil.rmtree(dest)
            shutil.copytree(os.path.join(ROOT, part), dest,
                            ignore=shutil.ignore_patterns("*.o", "__pycache__"))


# The library's arithmetic is defined step by step in doubles: a fused
# multiply-add would round differently, so contraction is off.
FLAGS = ["-ffp-contract=off", "-fvisibility=hidden", "-fvisibility-inlines-hidden"]


def _rel(path):
    # setuptools wants source paths relative to this directory.
    return os.path.relpath(path, HERE).replace(os.sep, "/")


ext = Pybind11Extension(
    "tavo._tavo",
    [_rel(os.path.join(HERE, "src", "_tavo.cpp"))] + [_rel(p) for p in LIB_SOURCES],
    include_dirs=[_rel(os.path.join(ROOT, "include")), _rel(os.path.join(ROOT, "src"))],
    cxx_std=17,
    extra_compile_args=FLAGS + (TIFF[0] + ["-DTAVO_PY_GEOTIFF"] if TIFF else []),
    extra_link_args=["-pthread"] + (TIFF[1] if TIFF else []),
    depends=[_rel(p) for p in HEADERS],
)

# Compile the sources side by side: as many at once as the machine has
# processors (default 0), or TAVO_BUILD_JOBS.
ParallelCompile("TAVO_BUILD_JOBS", default=0).install()

setup(version=_version(), ext_modules=[ext],
      cmdclass={"build_ext": build_ext, "sdist": SdistWithLibrary})
