#!/usr/bin/env bash
# Cross-builds the Windows program and its tests (preset `windows`, MinGW-w64)
# in build/windows, with the static libmp3lame of build/lame-mingw, and makes
# the Wine prefix the tests run in (build/windows/wineprefix); then packages
# it: build/windows/qrndec-VERSION-win64.zip and the setup program beside it,
# qrndec-VERSION-win64.exe (CPack: ZIP and NSIS).
#
#   scripts/build-windows.sh [--no-setup]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
setup=1
for arg in "$@"; do
  case "$arg" in
    --no-setup) setup=0 ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) echo "build-windows.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

cd "$root"
if ((setup)); then bash scripts/setup.sh windows; fi
bash scripts/build-lame-mingw.sh
mkdir -p build
if ! cmake --preset windows >build/configure-windows.log 2>&1; then
  cat build/configure-windows.log >&2
  exit 1
fi
cmake --build build/windows -j2
if ! (cd build/windows && cpack >cpack.log 2>&1); then
  cat build/windows/cpack.log >&2
  exit 1
fi
bash cmake/wine-run.sh --init build/windows
