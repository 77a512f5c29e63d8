#!/usr/bin/env bash
# The demo: installs what is missing, builds the Linux programs, extracts the
# bundled demo archive (showing the progress view on this terminal), and packs
# the extracted tree again over the archive with qrnpack: the same bytes.
#
#   scripts/demo.sh [DESTINATION]     (default: build/demo-output)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
destination="${1:-$root/build/demo-output}"

bash scripts/setup.sh linux
mkdir -p build
if ! cmake --preset release >build/configure-release.log 2>&1; then
  cat build/configure-release.log >&2
  exit 1
fi
cmake --build build/release -j2 --target qrndec qrnpack

rm -rf "$destination"
mkdir -p "$destination"
echo
echo "Extracting examples/demo.qrn into $destination"
rc=0
build/release/src/terminal/qrndec "$root/examples/demo.qrn" "$destination" || rc=$?
echo "qrndec ended with exit code $rc"
echo
(cd "$destination" && find . -type f -printf '%10s  %P\n' | sort -k2)
[[ "$rc" == 0 ]] || exit "$rc"

echo
repacked="$root/build/demo-repacked.qrn"
echo "Packing $destination again over the archive into $repacked"
build/release/src/qrnpack/qrnpack -v --base "$root/examples/demo.qrn" "$destination" "$repacked" || rc=$?
echo "qrnpack ended with exit code $rc"
if cmp -s "$repacked" "$root/examples/demo.qrn"; then
  echo "The repacked archive is byte for byte examples/demo.qrn."
else
  echo "The repacked archive differs from examples/demo.qrn." >&2
  rc=1
fi
exit "$rc"
