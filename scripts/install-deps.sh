#!/usr/bin/env bash
# Installs the Debian packages a job needs, when they are missing.
#
#   scripts/install-deps.sh JOB      JOB is one of the names below (default:
#                                    build); "test" is every job at once
#
# Each job needs the build's packages (configuring and building the library
# and tool; the tests are part of the tree, so GoogleTest too; libtiff for
# the tool's GeoTIFF conversions) and those of its line below.  The stages
# of scripts/test.sh name the job they need.
#
# As root it installs what is missing with apt-get; otherwise it lists what
# to install and exits non-zero when something is missing.
set -euo pipefail

job=${1:-build}
build_packages="cmake make g++ pkg-config libcli11-dev libgtest-dev libtiff-dev"
# The oracles and real grids of the suite: PROJ, GDAL, the agency grids.
oracles="proj-data proj-bin libproj-dev gdal-bin"
declare -A job_packages=(
  [build]=""
  # the suite (with a comma-decimal locale; the tool's picture test renders
  # SVG and reads the PNG back), the style check
  [unit]="libgmock-dev $oracles locales librsvg2-bin zlib1g-dev clang-format-14 clang-tidy-14 groff"
  # the suite again, built by clang with its sanitizer runtimes
  [sanitize]="libgmock-dev $oracles locales librsvg2-bin zlib1g-dev clang libclang-rt-14-dev"
  # libFuzzer, with the small agency grids as seeds
  [fuzz]="clang libclang-rt-14-dev proj-data"
  # Google Benchmark, PROJ to compare with, strace to count system calls
  [bench]="libbenchmark-dev $oracles strace"
  # the Python package: Debian's python3 with its headers, pybind11, numpy,
  # setuptools, build, pip, pytest, pandas, xarray, GeoPandas, Dask,
  # distributed, pyproj and mypy
  [python]="python3 python3-dev python3-venv pybind11-dev python3-pybind11 python3-numpy python3-setuptools python3-wheel python3-build python3-pip python3-pytest python3-pandas python3-xarray python3-geopandas python3-dask python3-distributed python3-pyproj mypy proj-data"
  # the npm package: Debian's Emscripten and node, GoogleTest's sources for
  # the C++ tests in WebAssembly, Chromium for the demo page's test, the
  # agency grids
  [web]="emscripten nodejs googletest chromium proj-data"
)

if [[ $job == test ]]; then
  wanted="$build_packages ${job_packages[*]}"
elif [[ -v job_packages[$job] ]]; then
  wanted="$build_packages ${job_packages[$job]}"
else
  echo "install-deps: unknown job '$job' (jobs: test ${!job_packages[*]})" >&2
  exit 2
fi

missing=()
for p in $(printf '%s\n' $wanted | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Debian's nodejs comes without npm, which is a package of its own; a node
# from elsewhere may bring its npm along.
if [[ " $wanted " == *" nodejs "* ]] && ! command -v npm >/dev/null; then
  missing+=(npm)
fi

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
if [[ " $wanted " == *" locales "* ]] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [[ $(id -u) -eq 0 ]]; then
    localedef -i de_DE -f UTF-8 de_DE.UTF-8
  else
    echo "locale de_DE.UTF-8 is missing: sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8" >&2
    exit 1
  fi
fi
