#!/usr/bin/python3
"""Benchmarks of the Python module qrn against the programs doing the same work.

    /usr/bin/python3 bench/python_bench.py [--build-dir DIR] [--runs N] [--tones N] [--wavs N] [--keep]

Figures (wall-clock medians of N runs each, the two commands of a figure
taking turns, each run a fresh process; the Python side is timed from after
`import qrn` to the end of the work, the program from its start to its exit;
the interpreter's start and the import are printed apart):

  read     entry.read() of every entry of an archive of audio entries, one
           thread, vs `qrndec --threads 1` to a scratch folder   goal <= 1.1
  extract  archive.extract() vs qrndec, both with their default
           threads (a worker per core)                           goal <= 1.05
  pack     qrn.pack vs qrnpack on a folder of WAVs, both with
           their default threads                                 goal <= 1.05

The inputs come from bench/make_bench_inputs (built with the release preset:
`cmake --build build/release --target make_bench_inputs qrn_python`) in a
temporary folder that is removed at the end. Run it with the Python that the
module was built for (Debian's /usr/bin/python3).
"""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=str(ROOT / "build" / "release"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tones", type=int, default=120, help="audio entries of 10-25 s in the archive")
    parser.add_argument("--wavs", type=int, default=120, help="WAVs of 2-4 s to pack")
    parser.add_argument("--keep", action="store_true", help="keep the inputs (the folder is printed)")
    args = parser.parse_args()

    build = pathlib.Path(args.build_dir).resolve()
    qrndec = build / "src" / "terminal" / "qrndec"
    qrnpack = build / "src" / "qrnpack" / "qrnpack"
    make_inputs = build / "bench" / "make_bench_inputs"
    package = build / "python"
    for path in (qrndec, qrnpack, make_inputs, package / "qrn" / "__init__.py"):
        if not path.exists():
            sys.exit("python_bench.py: %s is missing (cmake --build %s --target qrndec qrnpack "
                     "make_bench_inputs qrn_python)" % (path, build))

    work = pathlib.Path(tempfile.mkdtemp(prefix="qrn-pybench."))
    try:
        archive = work / "tones.qrn"
        subprocess.run([str(make_inputs), "tones", str(archive), str(work / "tones-mp3"), str(args.tones)],
                       check=True, stdout=subprocess.DEVNULL)
        wavs = work / "wavs"
        subprocess.run([str(make_inputs), "wavs", str(wavs), str(args.wavs)], check=True,
                       stdout=subprocess.DEVNULL)
        out = work / "out"
        environment = dict(os.environ, PYTHONPATH=str(package))
        python = sys.executable

        def reset():
            shutil.rmtree(out, ignore_errors=True)
            out.mkdir()
            (work / "p.qrn").unlink(missing_ok=True)
            os.sync()

        def timed(command):
            """Seconds of one run: what a Python script prints as its own time, else the wall clock."""
            reset()
            start = time.perf_counter()
            done = subprocess.run(command, check=True, env=environment, stdout=subprocess.PIPE)
            elapsed = time.perf_counter() - start
            return float(done.stdout) if command[0] == python else elapsed

        # Each script prints the seconds of its work, from after the import.
        prologue = "import qrn, sys, time\nt = time.perf_counter()\n"
        epilogue = "print(time.perf_counter() - t)\n"
        read_script = (prologue + "with qrn.open(sys.argv[1]) as a:\n"
                       "    for e in a:\n"
                       "        e.read()\n" + epilogue)
        extract_script = (prologue + "r = qrn.open(sys.argv[1]).extract(sys.argv[2])\n"
                          "assert r.ok, r.failed\n" + epilogue)
        pack_script = (prologue + "r = qrn.pack(sys.argv[1], sys.argv[2])\n"
                       "assert r.ok, r.left_out\n" + epilogue)
        figures = [
            ("read", "entry.read() of every entry, one thread", "qrndec --threads 1", 1.1,
             [python, "-c", read_script, str(archive)],
             [str(qrndec), "-q", "--threads", "1", str(archive), str(out)]),
            ("extract", "archive.extract()", "qrndec", 1.05,
             [python, "-c", extract_script, str(archive), str(out)],
             [str(qrndec), "-q", str(archive), str(out)]),
            ("pack", "qrn.pack", "qrnpack", 1.05,
             [python, "-c", pack_script, str(wavs), str(work / "p.qrn")],
             [str(qrnpack), "-q", str(wavs), str(work / "p.qrn")]),
        ]
        # The inputs into the page cache first.
        for path in [archive, *wavs.rglob("*.wav")]:
            path.read_bytes()
        # The interpreter's start and the import, apart from the figures.
        starts = []
        for _ in range(args.runs):
            start = time.perf_counter()
            subprocess.run([python, "-c", "import qrn"], check=True, env=environment)
            starts.append(time.perf_counter() - start)
        startup = statistics.median(starts)
        rows = []
        for name, ours, theirs, goal, command, reference in figures:
            timed(command), timed(reference)  # one warm-up run of each
            a, b = [], []
            for _ in range(args.runs):
                a.append(timed(command))
                b.append(timed(reference))
            ma, mb = statistics.median(a), statistics.median(b)
            rows.append((name, ours, ma, theirs, mb, ma / mb, goal))
            print("== %s: %.3f s vs %.3f s" % (name, ma, mb), flush=True)

        with open("/proc/loadavg") as load:
            loadavg = " ".join(load.read().split()[:3])
        print()
        print("Machine: %d CPUs; load average %s; %d runs each after one warm-up; %d audio entries, %d WAVs"
              % (os.cpu_count() or 1, loadavg, args.runs, args.tones, args.wavs))
        print()
        print("| figure | median | reference | reference median | ratio | goal | met |")
        print("|---|---:|---|---:|---:|---:|:---:|")
        missed = 0
        for name, ours, ma, theirs, mb, ratio, goal in rows:
            met = ratio <= goal
            missed += not met
            print("| %s | %.3f s | %s | %.3f s | %.3f | <= %s | %s |"
                  % (ours, ma, theirs, mb, ratio, goal, "yes" if met else "**no**"))
        print("Starting the interpreter and importing qrn (not in the figures): %.3f s" % startup)
        print("goals missed: %d" % missed)
    finally:
        if args.keep:
            print("inputs kept in %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
