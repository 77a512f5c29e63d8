#!/usr/bin/env bash
# Benchmarks of qrnmount against the extracted tree and qrndec's extraction,
# on inputs made by tests/mount's make_mount_archives (hyperfine, medians):
#
#   listing  ls -lR over a mount of 10,000 entries (half of them audio) vs
#            ls -lR of qrndec's extraction of it                 goal <= 3
#            (warm: the kernel keeps the mount's names and attributes; and
#            cold: the first listing of a fresh mount)
#   cat      cat of every file through a fresh mount vs qrndec's extraction
#            of the archive with the default threads            goal <= 1.2
#            one cat after another, and one cat per core at once (xargs -P),
#            over the 10,000 entries and over 24 entries of 20 s stereo
#   memory   peak resident set of qrnmount --cache 256 while 1 GiB of audio
#            (60 entries of 60 s stereo, 635 MiB decoded) is read at random
#            by 8 readers                              goal < 256 + 64 MiB
#
#   bash bench/mount_bench.sh [--build-dir DIR] [--runs N] [--keep] [--only LIST]
#
#   --only LIST   comma-separated subset of listing,cat,memory
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"
runs=5
keep=0
only="listing,cat,memory"
while (($#)); do
  case "$1" in
    --build-dir) build="$(cd "${2:?}" && pwd)"; shift ;;
    --runs) runs="${2:?}"; shift ;;
    --keep) keep=1 ;;
    --only) only="${2:?}"; shift ;;
    *) echo "mount_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
if [[ "$build" == "$root/build/release" ]]; then
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build build/release -j3 --target qrnmount qrndec make_mount_archives >/dev/null)
fi
qrnmount="$build/src/mount/qrnmount"
qrndec="$build/src/terminal/qrndec"
maker="$build/tests/mount/make_mount_archives"
for tool in hyperfine fusermount3 mountpoint; do
  command -v "$tool" >/dev/null || { echo "mount_bench.sh: $tool is missing" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qrnmount-bench.XXXXXX")"
mounted=()
cleanup() {
  for m in "${mounted[@]}"; do fusermount3 -u "$m" 2>/dev/null || true; done
  if ((keep)); then echo "inputs kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# mount_at ARCHIVE MOUNTPOINT [OPTIONS...]: mounted in the background (it
# returns once the mount is ready); the pid of the server in $server_pid.
mount_at() {
  local archive="$1" point="$2"
  shift 2
  mkdir -p "$point"
  "$qrnmount" "$@" "$archive" "$point"
  mountpoint -q "$point"
  mounted+=("$point")
  server_pid="$(pgrep -n -f -x "$qrnmount .*$point" || true)"
}
unmount() {
  fusermount3 -u "$1"
  local pid="${2:-}"
  if [[ -n "$pid" ]]; then
    # Until the server has ended.
    while kill -0 "$pid" 2>/dev/null; do wait "$pid" 2>/dev/null || tail --pid="$pid" -f /dev/null; done
  fi
}
median() { # hyperfine's JSON -> the median in seconds
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$1"
}
ratio() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }

wanted() { [[ ",$only," == *",$1,"* ]]; }

echo "making the inputs in $work"
if wanted listing || wanted cat; then
  "$maker" many "$work/many.qrn" 10000 >/dev/null
  "$qrndec" -q "$work/many.qrn" "$work/many.out"
fi
wanted cat && "$maker" long "$work/tones.qrn" 24 20 >/dev/null
wanted memory && "$maker" long "$work/long.qrn" 60 60 >/dev/null

if wanted listing; then
echo
echo "== listing: ls -lR of 10,000 entries (half audio)"
mount_at "$work/many.qrn" "$work/m.many"
hyperfine -N --style none --warmup 2 --runs "$runs" --export-json "$work/ls-mount.json" "ls -lR $work/m.many" >/dev/null
hyperfine -N --style none --warmup 2 --runs "$runs" --export-json "$work/ls-tree.json" "ls -lR $work/many.out" >/dev/null
unmount "$work/m.many" "$server_pid"
cold=()
for i in $(seq "$runs"); do
  mount_at "$work/many.qrn" "$work/m.cold"
  start=$(date +%s.%N)
  ls -lR "$work/m.cold" >/dev/null
  cold+=("$(python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$start" "$(date +%s.%N)")")
  unmount "$work/m.cold" "$server_pid"
done
cold_median="$(printf '%s\n' "${cold[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
m="$(median "$work/ls-mount.json")"; t="$(median "$work/ls-tree.json")"
printf 'ls -lR mount (warm) %.4f s, extracted tree %.4f s: ratio %s (goal <= 3)\n' "$m" "$t" "$(ratio "$m" "$t")"
printf 'ls -lR mount (cold, first listing of a fresh mount) %.4f s: ratio %s\n' "$cold_median" "$(ratio "$cold_median" "$t")"
fi

# cat_through ARCHIVE PARALLEL: seconds to cat every file of a fresh mount.
cat_through() {
  local archive="$1" parallel="$2" point="$work/m.cat"
  mount_at "$archive" "$point"
  local start end
  start=$(date +%s.%N)
  (cd "$point" && find . -type f -print0 | xargs -0 -P "$parallel" -n 64 cat >/dev/null)
  end=$(date +%s.%N)
  unmount "$point" "$server_pid"
  python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$start" "$end"
}
wanted cat && for input in many tones; do
  echo
  echo "== cat of every file: $input.qrn"
  hyperfine -N --style none --warmup 1 --runs "$runs" --prepare "rm -rf $work/x" \
    --export-json "$work/dec-$input.json" "$qrndec -q $work/$input.qrn $work/x" >/dev/null
  d="$(median "$work/dec-$input.json")"
  for parallel in 1 "$(nproc)"; do
    times=()
    for i in $(seq "$runs"); do times+=("$(cat_through "$work/$input.qrn" "$parallel")"); done
    c="$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
    printf 'cat through the mount, %2d at once: %.3f s; qrndec (default threads) %.3f s: ratio %s (goal <= 1.2)\n' \
      "$parallel" "$c" "$d" "$(ratio "$c" "$d")"
  done
done

wanted memory || exit 0
echo
echo "== memory: 1 GiB of audio read at random, --cache 256"
mount_at "$work/long.qrn" "$work/m.long" --cache 256
python3 - "$work/m.long" <<'PY'
import os, random, sys, threading
folder = sys.argv[1]
files = sorted(os.path.join(folder, n) for n in os.listdir(folder))
total = 1 << 30
chunk = 1 << 20
lock = threading.Lock()
left = [total // chunk]
def reader(seed):
    rng = random.Random(seed)
    handles = {}
    while True:
        with lock:
            if left[0] == 0:
                break
            left[0] -= 1
        f = rng.choice(files)
        fd = handles.setdefault(f, os.open(f, os.O_RDONLY))
        size = os.fstat(fd).st_size
        offset = rng.randrange(0, max(1, size - chunk))
        os.pread(fd, chunk, offset)
        # Keep the kernel's copy out, so that every read reaches the mount.
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    for fd in handles.values():
        os.close(fd)
threads = [threading.Thread(target=reader, args=(s,)) for s in range(8)]
for t in threads: t.start()
for t in threads: t.join()
PY
hwm_kib="$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")"
unmount "$work/m.long" "$server_pid"
printf 'peak resident set of qrnmount: %d MiB (goal < %d MiB)\n' "$((hwm_kib / 1024))" $((256 + 64))
