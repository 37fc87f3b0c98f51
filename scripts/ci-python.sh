#!/usr/bin/env bash
# Builds the Python package from this tree and runs its tests.
#
# The package is built with Debian's interpreter, /usr/bin/python3, whose
# site packages hold numpy, pybind11, pytest, Dask and pyproj (installed by
# scripts/install-deps.sh python); another python3 may come first on the
# PATH.  TAVO_PYTHON names a different interpreter.  The package goes into
# a scratch virtual environment, build/python-venv, that sees the system's
# packages: nothing is fetched and nothing is installed system-wide.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh python
python=${TAVO_PYTHON:-/usr/bin/python3}
venv=$PWD/build/python-venv
rm -rf "$venv"
mkdir -p build
"$python" -m venv --system-site-packages --without-pip "$venv"
"$venv/bin/python" -m pip install --no-build-isolation --no-index --no-deps -q ./python
# Run from outside the tree, so that the installed package is the one tested.
cd build
exec "$venv/bin/python" -m pytest -q -p no:cacheprovider ../python/tests "$@"
