#!/usr/bin/env bash
# Figures of the library's entry readers (see bench/reader_bench.cpp):
# sizes without decoding, streaming, readers on worker processes, memory.
#
#   bash bench/readers.sh [--build-dir DIR] [--seconds S]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
seconds=60
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    *) echo "usage: bash bench/readers.sh [--build-dir DIR] [--seconds S]" >&2; exit 2 ;;
  esac
done
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" -j3 --target reader_bench qrn-worker >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/lib/reader_bench" "$work" "$seconds"
