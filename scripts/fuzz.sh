#!/usr/bin/env bash
# Bounded fuzz runs: builds the `fuzz` preset (clang, libFuzzer, ASan+UBSan),
# makes the seed corpora with the test archive builder and the tone encoder,
# replays the kept regression inputs (fuzz/regressions/<target>/) and fuzzes
# each target for SECONDS (default 60). Fails on any finding; crash inputs go
# to build/fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS] [--no-setup] [--only TARGET]
#
# The corpora grow in build/fuzz/corpus/<target>/ and are reused by the next
# run, so repeated or longer runs (e.g. scripts/fuzz.sh 3600) go deeper.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=60
setup=1
only=""
while (($#)); do
  case "$1" in
    --no-setup) setup=0 ;;
    --only) only="${2:?--only needs a target name}"; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    ''|*[!0-9]*) echo "fuzz.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) seconds="$1" ;;
  esac
  shift
done

cd "$root"
bash scripts/build-linux.sh fuzz $( ((setup)) || echo --no-setup )

build="$root/build/fuzz"
seeds="$build/seeds"
rm -rf "$seeds"
"$build/fuzz/make_fuzz_seeds" "$seeds"
mkdir -p "$build/artifacts"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# target, seed folder, largest input
targets=(
  "fuzz_archive_reader archive 8192"
  "fuzz_extract archive 8192"
  "fuzz_mp3_restore mp3 4096"
  "fuzz_stream_measure mp3 4096"
  "fuzz_pack_roundtrip tree 4096"
)

failed=0
for spec in "${targets[@]}"; do
  read -r target seed_kind max_len <<<"$spec"
  [[ -n "$only" && "$only" != "$target" ]] && continue
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  inputs=("$corpus" "$seeds/$seed_kind")
  [[ -d "fuzz/regressions/$target" ]] && inputs+=("fuzz/regressions/$target")
  log="$build/$target.log"
  echo "=== $target: $seconds s (log: ${log#"$root"/})"
  start=$SECONDS
  # One job: the machine is shared. Only the corpus folder (the first) grows.
  if "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "${inputs[@]}" >"$log" 2>&1; then
    echo "$target: ok, $(grep -Eo 'Done [0-9]+ runs' "$log" | tail -1 || echo '? runs') in $((SECONDS - start)) s"
  else
    failed=$((failed + 1))
    echo "$target: FAILED (see $log)" >&2
    grep -E 'ERROR|SUMMARY|fuzz check failed|Test unit written' "$log" | head -20 >&2 || true
  fi
done

if ((failed)); then
  echo "fuzz.sh: $failed target(s) found a problem" >&2
  exit 1
fi
echo "fuzz.sh: no findings"
