#!/usr/bin/env bash
# The demo: installs what is missing, builds the Linux program and extracts
# the bundled demo archive, showing the progress view on this terminal.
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
cmake --build build/release -j2 --target qrndec

rm -rf "$destination"
mkdir -p "$destination"
echo
echo "Extracting examples/demo.qrn into $destination"
rc=0
build/release/src/terminal/qrndec "$root/examples/demo.qrn" "$destination" || rc=$?
echo "qrndec ended with exit code $rc"
echo
(cd "$destination" && find . -type f -printf '%10s  %P\n' | sort -k2)
exit "$rc"
