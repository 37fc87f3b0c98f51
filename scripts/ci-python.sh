#!/usr/bin/env bash
# Builds the Python package as a user gets it and runs its tests.
#
#   1. python -m build makes the sdist, then a wheel from the unpacked sdist
#      alone (so the sdist is shown to hold everything it needs);
#   2. the sdist is installed into a fresh virtual environment,
#      build/python-venv, and the tests run there from outside the source
#      tree, so that the installed package is the one tested;
#   3. mypy --strict checks the package's inline types, and stubtest checks
#      them (and the compiled core's stub) against the installed package.
#
# Everything runs with Debian's interpreter, /usr/bin/python3, whose site
# packages hold numpy, pybind11, build, pytest, pandas, xarray, Dask, pyproj
# and mypy (installed by scripts/install-deps.sh python); another python3
# may come first on the PATH.  TAVO_PYTHON names a different interpreter.
# The environment sees the system's packages: nothing is fetched and
# nothing is installed system-wide.  The compiles run on every processor,
# or on TAVO_BUILD_JOBS (else TAVO_JOBS) at once.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh python
python=${TAVO_PYTHON:-/usr/bin/python3}
jobs=${TAVO_BUILD_JOBS:-${TAVO_JOBS:-}}
# GeoTIFF grids are part of the package CI tests: a missing libtiff fails.
export TAVO_WITH_GEOTIFF=${TAVO_WITH_GEOTIFF:-1}
[[ -n $jobs ]] && export TAVO_BUILD_JOBS=$jobs
dist=$PWD/build/python-dist
venv=$PWD/build/python-venv
rm -rf "$dist" "$venv" python/build python/tavo.egg-info
mkdir -p build

"$python" -m build --no-isolation --outdir "$dist" python
sdist=$(echo "$dist"/tavo-*.tar.gz)
# What the sdist holds beyond the package: the library under lib/, nothing
# beside it.
contents=$(tar tzf "$sdist")
grep -q '/lib/include/tavo.h$' <<<"$contents"
if grep -v '^tavo-[^/]*/' <<<"$contents"; then
  echo "ci-python: files outside the sdist's folder" >&2
  exit 1
fi
rm -rf python/build python/tavo.egg-info

"$python" -m venv --system-site-packages --without-pip "$venv"
(cd build && "$venv/bin/python" -m pip install --no-build-isolation --no-index --no-deps -q \
  "$sdist")

cd build
"$venv/bin/python" -m mypy --config-file ../python/pyproject.toml ../python/tavo
"$venv/bin/python" -m mypy.stubtest tavo --mypy-config-file ../python/pyproject.toml \
  --allowlist ../python/stubtest-allowlist.txt
exec "$venv/bin/python" -m pytest -q -p no:cacheprovider ../python/tests "$@"
