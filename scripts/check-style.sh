#!/usr/bin/env bash
# check-style.sh -- checks the house style, failing on any departure:
#   1. every tracked C and C++ file is laid out as .clang-format says
#      (fix with: clang-format-14 -i FILE);
#   2. the names in src/, tool/ and tests/ follow the rules of .clang-tidy,
#      checked by clang-tidy over the build's compile_commands.json, with the
#      headers those files include.
#
#   scripts/check-style.sh [BUILD_DIR]   (default: build; it is configured
#                                         when it has no compile_commands.json)
#   TAVO_JOBS   parallel clang-tidy processes (default: the machine's cores)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
jobs=${TAVO_JOBS:-$(nproc)}
cd "$root"

# Version 14 is Debian's: another version lays some lines out differently.
clang_format=$(command -v clang-format-14 || command -v clang-format || true)
run_clang_tidy=$(command -v run-clang-tidy-14 || true)
if [[ -z $clang_format || -z $run_clang_tidy ]]; then
  echo "check-style: clang-format-14 and clang-tidy-14 are needed (scripts/install-deps.sh unit)" >&2
  exit 1
fi

status=0

# 1. Layout.
mapfile -t sources < <(git ls-files -- '*.c' '*.h' '*.cpp' '*.hpp' '*.cc')
if ! "$clang_format" --dry-run --Werror "${sources[@]}"; then
  echo "check-style: the files above are not formatted; run $clang_format -i on them" >&2
  status=1
fi

# 2. Names, over every translation unit of src/, tool/ and tests/ the build
# compiles, and the project's headers they include.
if [[ ! -f $build/compile_commands.json ]]; then
  cmake -S "$root" -B "$build" -DBUILD_TESTING=ON -DTAVO_BUILD_TOOL=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "$run_clang_tidy" -quiet -p "$build" -j "$jobs" \
    -clang-tidy-binary "$(command -v clang-tidy-14)" \
    -header-filter "^$root/(src|tool|tests|include)/" \
    "^$root/(src|tool|tests)/" >"$log" 2>&1; then
  # Only the diagnostics and the lines that show them, each once.
  sed 's/\x1b\[[0-9;]*m//g' "$log" |
    grep -v -E '^(/[^ ]*clang-tidy[^ ]* |[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed |Use -header-filter|Error while processing)' |
    awk '!seen[$0]++' >&2 || true
  echo "check-style: clang-tidy found the faults above (the rules are in .clang-tidy)" >&2
  status=1
fi
exit $status
