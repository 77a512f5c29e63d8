#!/usr/bin/env bash
# Configures and builds one Linux preset (default: release) in build/<preset>.
#
#   scripts/build-linux.sh [release|debug|asan|tsan|fuzz] [--no-setup]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset=release
setup=1
for arg in "$@"; do
  case "$arg" in
    --no-setup) setup=0 ;;
    -h|--help) sed -n '2,4p' "$0"; exit 0 ;;
    -*) echo "build-linux.sh: unknown option $arg" >&2; exit 2 ;;
    *) preset="$arg" ;;
  esac
done
case "$preset" in
  windows) exec bash "$root/scripts/build-windows.sh" ;;
esac

cd "$root"
if ((setup)); then bash scripts/setup.sh linux; fi
mkdir -p build
if ! cmake --preset "$preset" >"build/configure-$preset.log" 2>&1; then
  cat "build/configure-$preset.log" >&2
  exit 1
fi
cmake --build "build/$preset" -j2
