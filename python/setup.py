"""Builds the tavo extension from the library's own sources.

Every src/*.cpp of the library is compiled into the extension module, so
that it needs no shared library at run time.  The library's functions stay
hidden inside the module (hidden visibility, no export macro): the module
exports only its initialisation function.
"""

import glob
import os

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LIB_SOURCES = sorted(glob.glob(os.path.join(ROOT, "src", "*.cpp")))
# A change to any header rebuilds the extension.
HEADERS = sorted(glob.glob(os.path.join(ROOT, "include", "*.h")) +
                 glob.glob(os.path.join(ROOT, "src", "*.h")))
if not LIB_SOURCES or not os.path.isfile(os.path.join(ROOT, "include", "tavo.h")):
    raise SystemExit(
        "tavo: the library's sources (../src, ../include) were not found; "
        "build the package from a checkout of the whole tree: "
        "pip install --no-build-isolation ./python"
    )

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
    extra_compile_args=FLAGS,
    extra_link_args=["-pthread"],
    depends=[_rel(p) for p in HEADERS],
)

# Compile the sources side by side (TAVO_BUILD_JOBS, default 8).
ParallelCompile("TAVO_BUILD_JOBS", default=8).install()

setup(ext_modules=[ext], cmdclass={"build_ext": build_ext})
