#!/usr/bin/env bash
# Prints the non-blank lines of C++ sources and headers (.cpp, .h) in each
# folder of src/, with the total: the figure to compare before and after a
# change of layout.
#
#   scripts/lines_per_folder.sh [REVISION]
#
# Without REVISION it counts the working tree; with one (a commit, a branch)
# it counts that commit's files, read through git.
set -euo pipefail
cd "$(dirname "$0")/.."

revision="${1:-}"
if [[ -n "$revision" ]]; then
  files=$(git ls-tree -r --name-only "$revision" -- src | grep -E '\.(cpp|h)$' || true)
  count() { git show "$revision:$1" | grep -c '[^[:space:]]' || true; }
else
  files=$(find src -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
  count() { grep -c '[^[:space:]]' "$1" || true; }
fi

declare -A lines=()
declare -A nfiles=()
for file in $files; do
  folder=${file#src/}
  folder=${folder%%/*}
  n=$(count "$file")
  lines[$folder]=$(( ${lines[$folder]:-0} + n ))
  nfiles[$folder]=$(( ${nfiles[$folder]:-0} + 1 ))
done

total=0
total_files=0
printf '%-12s %6s %7s\n' folder files lines
for folder in $(printf '%s\n' "${!lines[@]}" | sort); do
  printf '%-12s %6d %7d\n' "src/$folder" "${nfiles[$folder]}" "${lines[$folder]}"
  total=$(( total + ${lines[$folder]} ))
  total_files=$(( total_files + ${nfiles[$folder]} ))
done
printf '%-12s %6d %7d\n' total "$total_files" "$total"
