#!/usr/bin/env bash
# Installs what building and testing qrndec needs on a Debian (bookworm)
# machine, as root. Only what is missing is installed, so a rerun takes a
# fraction of a second.
#
#   scripts/setup.sh [linux|windows|bench|all]     (default: all)
#
# linux   : native build, tests, sanitizers, fuzzing, terminal end-to-end tests
# windows : MinGW-w64 cross build, LAME from Debian's source package, Wine, Xvfb
# bench   : the Linux build and the benchmark tools (bench/run.sh)
# all     : all of them
set -euo pipefail

group="${1:-all}"

# The one list of packages the project needs, by group.
PKGS_COMMON=(
  cmake make g++ pkg-config        # build
  libgtest-dev libgmock-dev googletest  # tests (Linux libraries; sources for the cross build)
  libmp3lame-dev lame              # MP3 decoder; `lame --decode` is the test oracle
  python3                          # fixtures and tools/ (the clip, the icon)
  libcli11-dev                     # option parsing (header-only; the cross build uses it too)
)
PKGS_LINUX=(
  clang libclang-rt-14-dev         # fuzz preset (libFuzzer), sanitizer runtimes
  pybind11-dev python3-dev         # the Python module
  python3-pytest python3-numpy     # its tests (Debian's own python3)
  libfuse3-dev fuse3               # qrnmount (FUSE 3), and real mounts in its tests
)
PKGS_BENCH=(
  hyperfine                        # timed runs side by side
  time                             # /usr/bin/time: peak memory
  bsdutils tar                     # `script` (a terminal for the view) and `tar -x`
)
PKGS_WINDOWS=(
  binutils-mingw-w64-x86-64        # windres: the resource script
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
  mingw-w64-x86-64-dev
  dpkg-dev                         # apt-get source lame (cross-built by build-lame-mingw.sh)
  wine64 wine fonts-wine           # runs the Windows tests; fonts-wine draws dialog text
  xvfb xauth                       # a display for tests that open windows
  nsis                             # makensis: the setup program (CPack's NSIS generator)
)

case "$group" in
  linux)   wanted=("${PKGS_COMMON[@]}" "${PKGS_LINUX[@]}") ;;
  windows) wanted=("${PKGS_COMMON[@]}" "${PKGS_WINDOWS[@]}") ;;
  bench)   wanted=("${PKGS_COMMON[@]}" "${PKGS_LINUX[@]}" "${PKGS_BENCH[@]}") ;;
  all)     wanted=("${PKGS_COMMON[@]}" "${PKGS_LINUX[@]}" "${PKGS_WINDOWS[@]}" "${PKGS_BENCH[@]}") ;;
  -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
  *) echo "usage: $0 [linux|windows|bench|all]" >&2; exit 2 ;;
esac

# One dpkg-query for all: a package it does not list, or lists as not
# installed, is missing.
declare -A installed=()
while read -r name status; do
  [[ "$status" == ii* ]] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  [[ -n "${installed[$p]:-}" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ "$(id -u)" != 0 ]]; then
  echo "setup.sh: missing packages: ${missing[*]}" >&2
  echo "setup.sh: run as root (or install them) and try again" >&2
  exit 1
fi

echo "setup.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
start=$SECONDS
apt-get update -q -o Acquire::Retries=3 </dev/null
apt-get install -y -q -o Acquire::Retries=3 -o Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}" </dev/null
echo "setup.sh: installed in $((SECONDS - start)) s"
