"""Whole runs: extract(), test() and pack() against the programs, their
reports, the progress callback and its stop, and other threads meanwhile."""
import filecmp
import os
import pathlib
import shutil
import signal
import subprocess
import threading

import pytest

import qrn
from conftest import run_qrndec, tree_files, write_wav


def test_the_worker_program_is_found_beside_the_module():
    assert os.access(os.path.join(os.path.dirname(qrn._qrn.__file__), "qrn-worker"), os.X_OK)
    assert qrn.workers_available()


@pytest.mark.parametrize("options", [{}, {"threads": 1}, {"keep_mp3": True}, {"exact_length": True}],
                         ids=["default", "one-thread", "keep-mp3", "exact-length"])
def test_extract_writes_what_qrndec_writes(any_archive, qrndec, tmp_path, options):
    flags = {"keep_mp3": ["--keep-mp3"], "exact_length": ["--exact-length"], "threads": ["--threads", "1"]}
    args = [word for key in options for word in flags[key]]
    code, errors = run_qrndec(qrndec, any_archive, tmp_path / "by-qrndec", *args)
    assert code == 0, errors
    with qrn.open(any_archive) as archive:
        report = archive.extract(tmp_path / "by-qrn", **options)
        assert (report.ok, report.exit_code, report.failed, report.skipped) == (True, 0, [], [])
        assert report.written == [entry.name for entry in archive]
    assert tree_files(tmp_path / "by-qrn") == tree_files(tmp_path / "by-qrndec")
    # The folders too, the empty ones among them.
    folders = lambda root: sorted(p.relative_to(root).as_posix() for p in root.rglob("*") if p.is_dir())
    assert folders(tmp_path / "by-qrn") == folders(tmp_path / "by-qrndec")


def test_patterns_and_skip_existing(generated_archive, tmp_path):
    with qrn.open(generated_archive) as archive:
        # '*' stays within one component, as qrndec's patterns do.
        report = archive.extract(tmp_path, include="audio/*", exclude=["audio/*8.wav"])
        assert report.ok
        assert report.written == [e.name for e in archive if e.name.count("/") == 1
                                  and e.name.startswith("audio/") and not e.name.endswith("8.wav")]
        # A pattern that matches nothing is named, and the run is no success (as qrndec's).
        unmatched = archive.test(include=["docs/*", "nothing/*"])
        assert (unmatched.ok, unmatched.exit_code) == (False, 1)
        assert "nothing/*" in unmatched.messages
        (tmp_path / "audio" / "mono16.wav").write_bytes(b"mine")
        again = archive.extract(tmp_path, include=["audio/mono16.wav", "docs/readme.txt"],
                                skip_existing=True)
        assert (again.ok, again.skipped, again.written) == (True, ["audio/mono16.wav"], ["docs/readme.txt"])
        assert (tmp_path / "audio" / "mono16.wav").read_bytes() == b"mine"


def test_runs_read_the_archive_that_was_opened(demo_archive, generated_archive, tmp_path):
    # Another archive put in its place after the open changes nothing: the
    # runs read the file that was opened and listed, not the path again.
    path = tmp_path / "swapped.qrn"
    shutil.copyfile(demo_archive, path)
    with qrn.open(path) as archive:
        names = [entry.name for entry in archive]
        replacement = tmp_path / "replacement.qrn"
        shutil.copyfile(generated_archive, replacement)
        os.replace(replacement, path)
        report = archive.extract(tmp_path / "out")
        assert (report.ok, report.written) == (True, names)
        assert archive.test().ok
    with qrn.open(demo_archive) as original:
        for entry in original:
            assert (tmp_path / "out" / entry.name).read_bytes() == entry.read()


def test_test_run(any_archive):
    with qrn.open(any_archive) as archive:
        report = archive.test()
        assert (report.ok, report.exit_code, report.failed) == (True, 0, [])
        assert report.written == [entry.name for entry in archive]


def test_pack_gives_the_files_back_and_an_update_the_same_bytes(source_tree, qrnpack, tmp_path):
    packed = tmp_path / "packed.qrn"
    report = qrn.pack(source_tree, packed)
    assert (report.ok, report.exit_code, report.left_out) == (True, 0, [])
    files = tree_files(source_tree)
    wavs = [name for name in files if name.endswith(".wav") and "wide24" not in name]
    assert (report.encoded, report.stored, report.added) == (len(wavs), len(files) - len(wavs), len(files))
    # The same archive as the program's.
    subprocess.run([qrnpack, "-q", str(source_tree), str(tmp_path / "by-qrnpack.qrn")], check=True)
    assert packed.read_bytes() == (tmp_path / "by-qrnpack.qrn").read_bytes()
    with qrn.open(packed) as archive:
        assert sorted(entry.name for entry in archive) == sorted(files)
        for name, data in files.items():
            entry = archive[name]
            if name in wavs:
                assert entry.kind == "audio"
                assert len(entry.read(exact_length=True)) == len(data)
            else:
                assert entry.read() == data, name
        assert archive.extract(tmp_path / "out").ok
    update = qrn.pack(tmp_path / "out", tmp_path / "updated.qrn", base=packed)
    assert update.ok and (update.kept, update.encoded, update.added) == (len(files), 0, 0)
    assert (tmp_path / "updated.qrn").read_bytes() == packed.read_bytes()


def test_pack_options(source_tree, tmp_path):
    stored = qrn.pack(source_tree, tmp_path / "stored.qrn", store=True, threads=1)
    assert stored.ok and stored.encoded == 0
    with qrn.open(tmp_path / "stored.qrn") as archive:
        for name, data in tree_files(source_tree).items():
            assert archive[name].read() == data
    vbr = qrn.pack(source_tree, tmp_path / "vbr.qrn", vbr=4)
    assert vbr.ok and vbr.encoded > 0
    with pytest.raises(ValueError):
        qrn.pack(source_tree, tmp_path / "bad.qrn", threads=0)


class Stop(Exception):
    pass


def _many_entries(folder, count):
    folder.mkdir()
    for i in range(count):
        write_wav(folder / ("tone%02d.wav" % i), rate=22050, channels=1, bits=16, seconds=0.5,
                  left_hz=200 + 10 * i)


@pytest.fixture(scope="module")
def many_archive(tmp_path_factory):
    root = tmp_path_factory.mktemp("many")
    _many_entries(root / "tones", 24)
    report = qrn.pack(root / "tones", root / "many.qrn")
    assert report.ok
    return root / "many.qrn"


def test_an_exception_in_progress_stops_the_run(many_archive, tmp_path):
    seen = []
    dones = []

    def progress(name, done, total):
        seen.append(name)
        dones.append(done)
        if len(set(seen)) == 3:
            raise Stop(name)

    with qrn.open(many_archive) as archive:
        names = [entry.name for entry in archive]
        with pytest.raises(Stop) as caught:
            archive.extract(tmp_path, threads=1, progress=progress)
    third = str(caught.value)
    assert third == names[2]
    assert dones == sorted(dones) and dones[-1] > 0
    # What was written stays; nothing after the entry the stop came in.
    assert (tmp_path / names[0]).read_bytes()
    left = set(os.listdir(tmp_path))
    assert not left & set(names[3:])
    assert seen.count(names[-1]) == 0


@pytest.mark.parametrize("how", ["raise", "signal"])
def test_ctrl_c_in_a_run(many_archive, tmp_path, how):
    def stopper():
        calls = []

        def progress(name, done, total):
            calls.append(name)
            if len(calls) == 2:
                if how == "raise":
                    raise KeyboardInterrupt
                os.kill(os.getpid(), signal.SIGINT)
        return progress

    with qrn.open(many_archive) as archive:
        with pytest.raises(KeyboardInterrupt):
            archive.extract(tmp_path, threads=1, progress=stopper())
        with pytest.raises(KeyboardInterrupt):
            archive.test(progress=stopper())


def test_an_exception_in_progress_stops_a_pack(tmp_path):
    _many_entries(tmp_path / "tones", 6)

    def progress(name, done, total):
        raise Stop(name)

    with pytest.raises(Stop):
        qrn.pack(tmp_path / "tones", tmp_path / "stopped.qrn", progress=progress)
    # No half archive, no temporary file.
    assert sorted(os.listdir(tmp_path)) == ["tones"]


def test_other_threads_run_while_extract_works(many_archive, tmp_path):
    with qrn.open(many_archive) as archive:
        total = len(archive)
    dest = tmp_path / "out"
    dest.mkdir()
    counts = set()
    running = threading.Event()
    finished = threading.Event()

    def watch():
        running.set()
        while not finished.is_set():
            counts.add(len(os.listdir(dest)))

    watcher = threading.Thread(target=watch)
    watcher.start()
    running.wait()
    with qrn.open(many_archive) as archive:
        report = archive.extract(dest, threads=1)
    finished.set()
    watcher.join()
    assert report.ok
    # The watcher saw the folder between empty and full: it ran while the
    # extraction went on, which holding the GIL would not let it.
    assert any(0 < count < total for count in counts), sorted(counts)
