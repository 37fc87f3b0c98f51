#!/usr/bin/env bash
# Installs the Debian packages a job needs, when they are missing.
#
#   scripts/install-deps.sh build   what configuring and building the library
#                                   and tool needs (the tests are part of the
#                                   tree, so GoogleTest too; libtiff for the
#                                   tool's GeoTIFF conversions)
#   scripts/install-deps.sh test    everything the test suite needs: the
#                                   build, GoogleTest, clang with its
#                                   sanitizer and fuzzer runtimes, Google
#                                   Benchmark, the real agency grids
#                                   (proj-data), PROJ and GDAL as oracles,
#                                   clang-format and clang-tidy for the
#                                   style check, a comma-decimal locale, and
#                                   what the python job needs
#   scripts/install-deps.sh python  the Python package's build and tests:
#                                   Debian's python3 (/usr/bin/python3) with
#                                   its headers, pybind11, numpy, setuptools,
#                                   pip, pytest, Dask, distributed and pyproj
#
# As root it installs what is missing with apt-get; otherwise it lists what
# to install and exits non-zero when something is missing.
set -euo pipefail

job=${1:-build}
packages=(cmake make g++ pkg-config libcli11-dev libgtest-dev libtiff-dev)
if [[ $job == test ]]; then
  packages+=(clang libclang-rt-14-dev clang-format-14 clang-tidy-14 libgmock-dev libbenchmark-dev
             proj-data proj-bin libproj-dev gdal-bin locales strace)
  # The tool's picture test renders SVG and reads the PNG back.
  packages+=(librsvg2-bin zlib1g-dev)
fi
if [[ $job == test || $job == python ]]; then
  packages+=(python3 python3-dev python3-venv pybind11-dev python3-pybind11 python3-numpy
             python3-setuptools python3-wheel python3-pip python3-pytest python3-dask
             python3-distributed python3-pyproj proj-data)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "missing packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# The number-parsing tests run once in a locale whose decimal point is ','.
if [[ $job == test ]] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [[ $(id -u) -eq 0 ]]; then
    localedef -i de_DE -f UTF-8 de_DE.UTF-8
  else
    echo "locale de_DE.UTF-8 is missing: sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8" >&2
    exit 1
  fi
fi
