#!/usr/bin/env bash
# Benchmarks of qrndec and qrnpack against the tools that do the same work,
# each pair measured in the same run on the same input (hyperfine, warm page
# cache, medians), and qrndec's peak memory as the archive grows.
#
#   bash bench/run.sh [--runs N] [--warmup N] [--pack-runs N] [--quick] [--keep]
#                     [--build-dir DIR] [--no-setup] [--only LIST] [--driver]
#
#   --runs N         timed runs of each command (default 7)
#   --warmup N       untimed runs before them (default 2)
#   --pack-runs N    timed runs of each command of the qrnpack figures, after
#                    one warm-up run (default 3; each run takes seconds)
#   --quick          100 MiB of plain data instead of 1 GiB, 3 runs (2 of
#                    the qrnpack figures)
#   --keep           keep the folder with the inputs (printed at the end)
#   --build-dir DIR  use an existing build folder instead of building the
#                    release preset in build/release
#   --no-setup       do not install missing packages (scripts/setup.sh bench)
#   --only LIST      comma-separated subset of
#                    audio,keepmp3,plain,plain256,many,memory,tty,tones,threads,
#                    single,pack,packlame,packhalves,repack,roundtrip
#   --driver         run the extraction core through bench/extract_driver
#                    (same arguments as qrndec) instead of the program
#
# Figures:
#   audio   qrndec on a one-piece 120 s stereo 192 kbit/s MP3 entry
#   keepmp3 the same entry kept as its MP3 stream (--keep-mp3), against cp
#           vs `lame --decode` of the same MP3                  goal <= 1.0
#   plain   qrndec on 1 GiB of plain segments vs `cp` of a
#           1 GiB file holding the same bytes                     goal <= 1.05
#   plain256 qrndec on one 256 MiB plain segment vs `cp` of the same
#           bytes, into an empty folder                           goal <= 1.0
#           and over its own output of the run before             goal <= 1.1
#   many    qrndec on 10,000 small files vs `tar -x` of a tar
#           of the same files                                     goal <= 1.5
#   memory  peak resident set of qrndec: 100 MiB vs 1 GiB plain,
#           30 s vs 120 s audio                 flat, each under 16 MiB
#   tty     each qrndec run above with standard error on a
#           pseudo-terminal (the terminal view drawn) vs without  goal <= 1.05
#   tones   qrndec on 120 entries of 10-25 s stereo tones vs a loop of
#           `lame --decode` over the same MP3s, one at a time      goal <= 1.0
#           and two at a time                                     goal <= 1.0
#   threads qrndec on the same pack: the default (a thread per
#           core) vs `--threads 1`                                goal <= 0.6
#           and vs its floor, the CPU time of `--threads 1`
#           over the cores                                        goal <= 1.05
#           with the peak memory of both                     each under 64 MiB
#   single  qrndec on a one-entry archive (60 s stereo): the
#           default vs `--threads 1`                              goal <= 1.02
#   pack    qrnpack on 240 WAVs (2-4 s, 16-bit stereo 44.1 kHz, in
#           12 folders): the default (a worker per core) vs
#           `--threads 1`                                         goal <= 0.6
#           and against its floor, the CPU time of `--threads 1`
#           over the cores (no goal)
#   packlame the same pack vs two `lame` loops over the same WAVs
#           with qrnpack's encoder settings (CBR 128 kbit/s, LAME's
#           default quality, no tag frame), each loop half the
#           files                                                 goal <= 1.0
#   packhalves the same pack vs two `qrnpack --threads 1` at once,
#           each on half the files: what two cores give this work
#           on this machine (no goal)
#   repack  qrnpack --base over the extraction of that archive
#           (each WAV compared with its entry, nothing encoded):
#           the default vs `--threads 1`, and against its floor
#           (no goal)
#   roundtrip qrndec of that archive, then qrnpack --base over
#           the output: the default vs `--threads 1` for both
#           (no goal); each result checked to be the archive,
#           byte for byte
#
# The inputs live in a temporary folder that is removed at the end. The
# plain-data figure needs about 3.5 GiB of free space there (TMPDIR).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=7
warmup=2
pack_runs=3
quick=0
keep=0
setup=1
build_dir=""
only="audio,keepmp3,plain,plain256,many,memory,tty,tones,threads,single,pack,packlame,packhalves,repack,roundtrip"
driver=0
while (($#)); do
  case "$1" in
    --runs) runs="$2"; shift ;;
    --warmup) warmup="$2"; shift ;;
    --pack-runs) pack_runs="$2"; shift ;;
    --quick) quick=1; runs=3; warmup=1; pack_runs=2 ;;
    --keep) keep=1 ;;
    --build-dir) build_dir="$2"; shift ;;
    --no-setup) setup=0 ;;
    --only) only="$2"; shift ;;
    --driver) driver=1 ;;
    -h|--help) sed -n '2,68p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
wants() { [[ ",$only," == *",$1,"* ]]; }

# --- tools ---------------------------------------------------------------------
# scripts/setup.sh holds the one list of packages; its `bench` group brings
# hyperfine, lame, script, tar and /usr/bin/time besides the build.
if ((setup)); then
  bash "$root/scripts/setup.sh" bench
fi
for tool in hyperfine lame script python3 tar cmake make g++ /usr/bin/time; do
  command -v "$tool" >/dev/null ||
    { echo "run.sh: $tool is missing (bash scripts/setup.sh bench)" >&2; exit 1; }
done

# --- build ---------------------------------------------------------------------
cd "$root"
if [[ -z "$build_dir" ]]; then
  build_dir="$root/build/release"
  mkdir -p "$root/build"
  if ! cmake --preset release >"$root/build/configure-release.log" 2>&1; then
    cat "$root/build/configure-release.log" >&2
    exit 1
  fi
fi
cmake --build "$build_dir" -j2 --target qrndec qrnpack make_bench_inputs extract_driver >/dev/null
qrndec="$build_dir/src/terminal/qrndec"
qrnpack="$build_dir/src/qrnpack/qrnpack"
# The core alone, with the program's form of arguments.
((driver)) && qrndec="$build_dir/bench/extract_driver"
make_inputs="$build_dir/bench/make_bench_inputs"

# --- inputs ----------------------------------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/qrn-bench.XXXXXX")"
cleanup() {
  if ((keep)); then echo "inputs kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

big_mib=1024
((quick)) && big_mib=100
avail_mib=$(($(df -Pk "$work" | awk 'NR == 2 {print $4}') / 1024))
if wants plain || wants memory; then
  if ((avail_mib < big_mib * 3 + 512)); then
    echo "run.sh: only $avail_mib MiB free under $work; plain data scaled down to 100 MiB" >&2
    big_mib=100
  fi
fi

echo "== making the inputs in $work"
"$make_inputs" audio "$work/a120.qrn" "$work/a120.mp3" 120 >/dev/null
"$make_inputs" audio "$work/a30.qrn" "$work/a30.mp3" 30 >/dev/null
"$make_inputs" audio "$work/a60.qrn" "$work/a60.mp3" 60 >/dev/null
if wants plain || wants memory || wants tty; then
  # The same bytes for the archive and for cp; random, so that nothing along
  # the way can take a short cut.
  head -c "$((big_mib * 1048576))" /dev/urandom >"$work/payload.bin"
  # 16 entries of 4 plain segments each.
  "$make_inputs" plain "$work/plain.qrn" "$work/payload.bin" 16 4 >/dev/null
  head -c "$((100 * 1048576))" "$work/payload.bin" >"$work/payload100.bin"
  "$make_inputs" plain "$work/plain100.qrn" "$work/payload100.bin" 16 4 >/dev/null
  rm -f "$work/payload100.bin"
fi
if wants plain256; then
  # One entry of one segment: the copy is a few calls inside the kernel.
  head -c "$((256 * 1048576))" /dev/urandom >"$work/payload256.bin"
  "$make_inputs" plain "$work/plain256.qrn" "$work/payload256.bin" 1 1 >/dev/null
fi
if wants many || wants tty; then
  "$make_inputs" many "$work/many.qrn" "$work/many-src" 10000 >/dev/null
  tar -cf "$work/many.tar" -C "$work/many-src" files
  rm -rf "$work/many-src"
fi
if wants tones || wants threads; then
  "$make_inputs" tones "$work/tones.qrn" "$work/tones-mp3" 120 >/dev/null
fi
packing=0
if wants pack || wants packlame || wants packhalves || wants repack || wants roundtrip; then
  packing=1
  "$make_inputs" wavs "$work/wavs" 240 >/dev/null
  # The same WAVs for two lame loops, every other file each.
  find "$work/wavs" -name '*.wav' | sort | awk 'NR % 2 == 1' >"$work/wavs-1.txt"
  find "$work/wavs" -name '*.wav' | sort | awk 'NR % 2 == 0' >"$work/wavs-2.txt"
  # lame's switches for what qrnpack's encoder does: CBR at 128 kbit/s,
  # LAME's default quality, no Xing/LAME tag frame (-t) and so no
  # ReplayGain analysis for it; an MP3 file per WAV, as an entry per WAV.
  cat >"$work/lame-loops.sh" <<'LOOPS'
out="$1"; shift
pids=()
for list in "$@"; do
  (while IFS= read -r f; do
     lame --quiet -b 128 --noreplaygain -t "$f" "$out/$(basename "$f" .wav).mp3" || exit 1
   done <"$list") &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || exit 1; done
LOOPS
  # The same tree split in two, every other file each (links, not copies).
  i=0
  while IFS= read -r f; do
    half="$work/half-$((i % 2 + 1))/$(dirname "${f#"$work/wavs/"}")"
    mkdir -p "$half"
    ln "$f" "$half/"
    i=$((i + 1))
  done < <(find "$work/wavs" -name '*.wav' | sort)
  cat >"$work/two-packs.sh" <<'PACKS'
qrnpack="$1" work="$2" out="$3"
"$qrnpack" -q --threads 1 "$work/half-1" "$out/h1.qrn" & one=$!
"$qrnpack" -q --threads 1 "$work/half-2" "$out/h2.qrn" & two=$!
wait "$one" && wait "$two"
PACKS
  # The archive the updates start from, and its extraction.
  "$qrnpack" -q "$work/wavs" "$work/packed.qrn" 2>/dev/null
  mkdir -p "$work/packed-out"
  "$qrndec" -q "$work/packed.qrn" "$work/packed-out"
fi
out="$work/out"
# sync: each run starts with nothing of the last run's output left to write
# back, which would otherwise land on whichever run comes next.
reset="rm -rf $out && mkdir -p $out && sync"

# --- measuring ---------------------------------------------------------------------
results="$work/results.txt"
: >"$results"

# bench NAME GOAL [hyperfine args...] -- CMD_QRNDEC CMD_REFERENCE
# Records the medians of both commands and their ratio (GOAL "-": none).
# bench_runs and bench_warmup, when set, take the place of --runs and
# --warmup.
bench() {
  local name="$1" goal="$2"
  shift 2
  local json="$work/$name.json"
  echo "== $name"
  hyperfine --style basic --warmup "${bench_warmup:-$warmup}" --runs "${bench_runs:-$runs}" --prepare "$reset" \
    --export-json "$json" "$@" | sed -n '/^Benchmark\|Time (median\|Time (mean\|Range/p'
  python3 - "$json" "$name" "$goal" >>"$results" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1]))["results"]
q, r = data[0], data[1]
def cpu(x): return x["user"] + x["system"]
print("\t".join([sys.argv[2], "%.3f" % q["median"], "%.3f" % r["median"],
                 "%.3f" % (q["median"] / r["median"]), sys.argv[3],
                 "%.3f" % cpu(q), "%.3f" % cpu(r)]))
EOF
}

# Cat the inputs once so that the first warm-up run does not pay for the disk.
cat "$work"/*.qrn "$work"/*.mp3 "$work"/*.tar "$work"/payload.bin "$work"/payload256.bin >/dev/null 2>&1 || true

if wants audio; then
  bench audio 1.0 -n qrndec -n "lame --decode" \
    "$qrndec $work/a120.qrn $out" "lame --decode $work/a120.mp3 $out/tone.wav"
fi
if wants keepmp3; then
  bench keepmp3 1.5 -n "qrndec --keep-mp3" -n cp \
    "$qrndec --keep-mp3 $work/a120.qrn $out" "cp $work/a120.mp3 $out/tone.mp3"
fi
if wants plain; then
  bench plain 1.05 -n qrndec -n cp \
    "$qrndec $work/plain.qrn $out" "cp $work/payload.bin $out/payload.bin"
fi
if wants plain256; then
  bench plain256 1.0 -n qrndec -n cp \
    "$qrndec $work/plain256.qrn $out" "cp $work/payload256.bin $out/payload256.bin"
  # Over the output of the run before: each writes over its own copy (the
  # warm-up run makes it), and the disk is synced before each run.
  saved_reset="$reset"
  reset="mkdir -p $out && sync"
  bench plain256-over 1.1 -n qrndec -n cp \
    "$qrndec $work/plain256.qrn $out" "cp $work/payload256.bin $out/payload256.bin"
  reset="$saved_reset"
fi
if wants many; then
  bench many 1.5 -n qrndec -n "tar -x" \
    "$qrndec $work/many.qrn $out" "tar -xf $work/many.tar -C $out"
fi
if wants tty; then
  # Both under `script`, so that only where standard error goes differs.
  for input in a120 plain many; do
    bench "tty-$input" 1.05 -n "qrndec on a terminal" -n "qrndec without one" \
      "script -qfec '$qrndec $work/$input.qrn $out' /dev/null" \
      "script -qfec '$qrndec $work/$input.qrn $out 2>/dev/null' /dev/null"
  done
fi

if wants tones; then
  # Each MP3 to its own WAV file, as the pack's entries are written.
  bench tones-seq 1.0 -n qrndec -n "lame --decode, one at a time" \
    "$qrndec $work/tones.qrn $out" \
    "for f in $work/tones-mp3/*.mp3; do lame --decode --quiet \"\$f\" $out/\$(basename \"\$f\" .mp3).wav; done"
  bench tones-par 1.0 -n qrndec -n "lame --decode, two at a time" \
    "$qrndec $work/tones.qrn $out" \
    "ls $work/tones-mp3/*.mp3 | xargs -P 2 -I{} sh -c 'lame --decode --quiet {} $out/\$(basename {} .mp3).wav'"
fi
if wants threads; then
  bench threads 0.6 -n "qrndec (a thread per core)" -n "qrndec --threads 1" \
    "$qrndec $work/tones.qrn $out" "$qrndec --threads 1 $work/tones.qrn $out"
fi

if wants single; then
  # One compressed piece: nothing to decode ahead, so nothing may be lost.
  bench single 1.02 -n "qrndec (a thread per core)" -n "qrndec --threads 1" \
    "$qrndec $work/a60.qrn $out" "$qrndec --threads 1 $work/a60.qrn $out"
fi

# qrnpack's runs take seconds each: fewer of them.
if ((packing)); then
  bench_runs=$pack_runs bench_warmup=1
  cat "$work"/wavs/*/*/*.wav "$work/packed.qrn" >/dev/null
fi
if wants pack; then
  bench pack 0.6 -n "qrnpack (a worker per core)" -n "qrnpack --threads 1" \
    "$qrnpack -q $work/wavs $out/p.qrn" "$qrnpack -q --threads 1 $work/wavs $out/p.qrn"
fi
if wants packlame; then
  bench packlame 1.0 -n "qrnpack (a worker per core)" -n "lame, two loops of half the files" \
    "$qrnpack -q $work/wavs $out/p.qrn" "bash $work/lame-loops.sh $out $work/wavs-1.txt $work/wavs-2.txt"
fi
if wants packhalves; then
  bench packhalves - -n "qrnpack (a worker per core)" -n "two qrnpack --threads 1 at once, half the files each" \
    "$qrnpack -q $work/wavs $out/p.qrn" "bash $work/two-packs.sh $qrnpack $work $out"
fi
if wants repack; then
  bench repack - -n "qrnpack --base (a worker per core)" -n "qrnpack --base --threads 1" \
    "$qrnpack -q --base $work/packed.qrn $work/packed-out $out/b.qrn" \
    "$qrnpack -q --threads 1 --base $work/packed.qrn $work/packed-out $out/b.qrn"
fi
if wants roundtrip; then
  bench roundtrip - -n "qrndec, then qrnpack --base (a worker per core)" -n "the same with --threads 1" \
    "$qrndec -q $work/packed.qrn $out && $qrnpack -q --base $work/packed.qrn $out $work/rt.qrn" \
    "$qrndec -q --threads 1 $work/packed.qrn $out && $qrnpack -q --threads 1 --base $work/packed.qrn $out $work/rt.qrn"
  # Either way, the round trip gives back the archive itself.
  for threads in "" "--threads 1"; do
    eval "$reset"
    rm -f "$work/rt.qrn"
    "$qrndec" -q $threads "$work/packed.qrn" "$out"
    "$qrnpack" -q $threads --base "$work/packed.qrn" "$out" "$work/rt.qrn" 2>/dev/null || true
    same=no
    cmp -s "$work/rt.qrn" "$work/packed.qrn" && same=yes
    printf 'identical\t%s\t%s\n' "${threads:-a worker per core}" "$same" >>"$results"
  done
fi
unset bench_runs bench_warmup

# Peak resident set of one run, in KiB (the largest of three runs).
# peak_kib ARCHIVE [OPTIONS...]
peak_kib() {
  local best=0 kib archive="$1"
  shift
  for _ in 1 2 3; do
    eval "$reset"
    # GNU time forks from a small process: the child's peak is its own.
    kib=$(/usr/bin/time -f %M -o "$work/peak.txt" "$qrndec" "$@" "$archive" "$out" >/dev/null 2>&1 &&
          tail -1 "$work/peak.txt")
    ((kib > best)) && best=$kib
  done
  echo "$best"
}
if wants memory; then
  echo "== memory"
  p_small=$(peak_kib "$work/plain100.qrn")
  p_big=$(peak_kib "$work/plain.qrn")
  a_small=$(peak_kib "$work/a30.qrn")
  a_big=$(peak_kib "$work/a120.qrn")
  printf 'memory-plain\t%s\t%s\nmemory-audio\t%s\t%s\n' "$p_small" "$p_big" "$a_small" "$a_big" >>"$results"
fi
if wants threads; then
  echo "== memory of the many-entry audio pack"
  t_one=$(peak_kib "$work/tones.qrn" --threads 1)
  t_all=$(peak_kib "$work/tones.qrn")
  printf 'peak-tones\t%s\t%s\n' "$t_one" "$t_all" >>"$results"
fi

# --- report ----------------------------------------------------------------------------
cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
mem_gib=$(awk '/MemTotal/ {printf "%.1f", $2 / 1048576}' /proc/meminfo)
echo
echo "Machine: $(nproc) CPUs, $cpu_model, $mem_gib GiB memory; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Runs: $runs timed after $warmup warm-up runs each ($pack_runs after 1 of each qrnpack figure); plain data: $big_mib MiB"
echo
python3 - "$results" "$big_mib" <<'EOF'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
big = int(sys.argv[2])
big_name = "1 GiB" if big == 1024 else "%d MiB" % big
what = {
    "audio": ("compressed audio: 120 s stereo 192 kbit/s MP3", "`lame --decode`"),
    "keepmp3": ("the same entry kept as MP3 (`--keep-mp3`)", "`cp` of the same MP3"),
    "plain": ("plain data: %s in 64 segments" % big_name, "`cp` of a %s file" % big_name),
    "plain256": ("plain data: 256 MiB in one segment, into an empty folder", "`cp` of a 256 MiB file"),
    "plain256-over": ("plain data: 256 MiB in one segment, over its own output", "`cp` over its own copy"),
    "many": ("many entries: 10,000 files of 100 B to 4 KiB", "`tar -x`"),
    "tty-a120": ("terminal view: compressed audio", "same, no terminal"),
    "tty-plain": ("terminal view: plain data", "same, no terminal"),
    "tty-many": ("terminal view: many entries", "same, no terminal"),
    "tones-seq": ("120 audio entries of 10-25 s", "`lame --decode` loop, one at a time"),
    "tones-par": ("120 audio entries of 10-25 s", "`lame --decode` loop, two at a time"),
    "threads": ("120 audio entries, a thread per core", "`--threads 1`"),
    "single": ("one 60 s audio entry, a thread per core", "`--threads 1`"),
    "pack": ("qrnpack: 240 WAVs of 2-4 s, a worker per core", "`--threads 1`"),
    "packlame": ("qrnpack: 240 WAVs of 2-4 s, a worker per core", "`lame`, two loops of half the files"),
    "packhalves": ("qrnpack: 240 WAVs of 2-4 s, a worker per core", "two `qrnpack --threads 1` at once, half the files each"),
    "repack": ("qrnpack --base over their extraction, a worker per core", "`--threads 1`"),
    "roundtrip": ("qrndec, then qrnpack --base over its output, a worker per core", "both with `--threads 1`"),
}
import os
cores = os.cpu_count() or 1
print("| figure | median | reference | reference median | ratio | goal | met |")
print("|---|---:|---|---:|---:|---:|:---:|")
missed = 0
for row in rows:
    if row[0] in what:
        name, q, r, ratio, goal, qcpu, rcpu = row
        label, ref = what[name]
        if name in ("pack", "repack"):
            # The floor: the work of one worker spread over every core.
            floor = float(rcpu) / cores
            if goal == "-":
                print("| %s | %s s | %s | %s s | %s | | |" % (label, q, ref, r, ratio))
            else:
                print("| %s | %s s | %s | %s s | %s | <= %s | %s |" % (label, q, ref, r, ratio, goal,
                      "yes" if float(ratio) <= float(goal) else "**no**"))
                missed += float(ratio) > float(goal)
            print("| %s | %s s | its floor: CPU of `--threads 1` / %d cores | %.3f s | %.3f | | |"
                  % (label, q, cores, floor, float(q) / floor))
            continue
        if goal == "-":
            print("| %s | %s s | %s | %s s | %s | | |" % (label, q, ref, r, ratio))
            continue
        ok = float(ratio) <= float(goal)
        missed += not ok
        print("| %s | %s s | %s | %s s | %s | <= %s | %s |" % (label, q, ref, r, ratio, goal, "yes" if ok else "**no**"))
        if name == "threads":
            # The floor: the work of one thread spread over every core.
            floor = float(rcpu) / cores
            fratio = float(q) / floor
            ok = fratio <= 1.05
            missed += not ok
            print("| 120 audio entries, a thread per core | %s s | its floor: CPU of `--threads 1` / %d cores | %.3f s | %.3f | <= 1.05 | %s |"
                  % (q, cores, floor, fratio, "yes" if ok else "**no**"))
same = [row for row in rows if row[0] == "identical"]
if same:
    print()
    for _, how, ok in same:
        missed += ok != "yes"
        print("Round trip (%s): the archive qrnpack --base wrote is the one qrndec read, byte for byte: %s"
              % (how, ok if ok == "yes" else "**no**"))
peak = [row for row in rows if row[0] == "peak-tones"]
if peak:
    one, every = int(peak[0][1]) / 1024, int(peak[0][2]) / 1024
    ok = one < 64 and every < 64
    missed += not ok
    print()
    print("| peak memory (max RSS), 120 audio entries | --threads 1 | a thread per core | goal | met |")
    print("|---|---:|---:|---|:---:|")
    print("| qrndec | %.1f MiB | %.1f MiB | each < 64 MiB | %s |" % (one, every, "yes" if ok else "**no**"))
mem = [row for row in rows if row[0].startswith("memory")]
if mem:
    print()
    print("| peak memory (max RSS) | smaller input | larger input | growth | goal | met |")
    print("|---|---:|---:|---:|---|:---:|")
    for name, small, large in mem:
        small_m, large_m = int(small) / 1024, int(large) / 1024
        ok = large_m < 16 and small_m < 16 and large_m - small_m < 1
        missed += not ok
        inputs = "100 MiB vs %s plain" % big_name if name == "memory-plain" else "30 s vs 120 s audio"
        print("| %s | %.1f MiB | %.1f MiB | %+.1f MiB | flat, < 16 MiB | %s |" %
              (inputs, small_m, large_m, large_m - small_m, "yes" if ok else "**no**"))
print()
cpu_rows = [row for row in rows if not row[0].startswith(("memory", "peak", "identical"))]
if cpu_rows:
    print("CPU time (user + system, mean per run): " + "; ".join(
        "%s %s s vs %s s" % (row[0], row[5], row[6]) for row in cpu_rows))
print("goals missed: %d" % missed)
EOF
