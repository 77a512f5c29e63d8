"""Archives that cannot be used, and entries that cannot be read whole: the
exceptions, with no crash and no hang."""
import errno
import os
import pathlib
import shutil
import stat

import pytest

import qrn
from conftest import cut_inside, run_qrndec


def _junk(tmp_path):
    path = tmp_path / "junk.qrn"
    path.write_bytes(b"this is not an archive at all, only text\n" * 30)
    return path


def _empty(tmp_path):
    path = tmp_path / "empty.qrn"
    path.write_bytes(b"")
    return path


def _header_only(tmp_path):
    path = tmp_path / "header.qrn"
    path.write_bytes(pathlib.Path(os.environ.get("QRN_DEMO_ARCHIVE", "examples/demo.qrn")).read_bytes()[:40])
    return path


def _cut_folder_list(tmp_path):
    path = tmp_path / "cut.qrn"
    data = pathlib.Path(os.environ.get("QRN_DEMO_ARCHIVE", "examples/demo.qrn")).read_bytes()
    path.write_bytes(data[:-10])
    return path


def _fifo(tmp_path):
    path = tmp_path / "fifo.qrn"
    os.mkfifo(path)
    return path


def _folder(tmp_path):
    path = tmp_path / "folder.qrn"
    path.mkdir()
    return path


@pytest.mark.parametrize("make", [_junk, _empty, _header_only, _cut_folder_list, _fifo, _folder],
                         ids=lambda f: f.__name__.strip("_"))
def test_not_an_archive(tmp_path, make):
    path = make(tmp_path)
    with pytest.raises(qrn.NotAnArchive) as caught:
        qrn.open(path)
    assert isinstance(caught.value, qrn.Error)
    assert str(caught.value)


def test_missing_path_is_file_not_found(tmp_path):
    path = tmp_path / "nothing-here.qrn"
    with pytest.raises(FileNotFoundError) as caught:
        qrn.open(path)
    assert caught.value.errno == errno.ENOENT
    assert caught.value.filename == str(path)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_unreadable_path_is_permission_error(tmp_path, demo_archive):
    path = tmp_path / "locked.qrn"
    shutil.copy(demo_archive, path)
    path.chmod(0)
    try:
        with pytest.raises(PermissionError):
            qrn.open(path)
    finally:
        path.chmod(stat.S_IRUSR | stat.S_IWUSR)


def test_damage_in_the_walk(tmp_path, demo_archive, qrndec):
    # Bytes missing inside the last entry: the walk ends at damage there.
    damaged = cut_inside(demo_archive, tmp_path / "damaged.qrn", "sounds.pak", 200, 2000)
    code, errors = run_qrndec(qrndec, damaged, tmp_path / "by-qrndec")
    assert code == 1
    with qrn.open(damaged) as archive:
        assert archive.damage
        assert "qrndec: " + archive.damage in errors
        assert "sounds.pak" not in archive
        for entry in archive:  # what comes before the damage reads as qrndec wrote it
            assert entry.read() == (tmp_path / "by-qrndec" / entry.output_name()).read_bytes()
        report = archive.extract(tmp_path / "out")
        assert (report.ok, report.exit_code) == (False, 1)
        assert report.damage == archive.damage
        assert report.failed == []
        assert report.written == [entry.name for entry in archive]


def test_archive_cut_while_open(tmp_path, demo_archive):
    path = tmp_path / "shrinks.qrn"
    shutil.copy(demo_archive, path)
    with qrn.open(path) as archive:
        first = archive.entries[0].read()
        os.truncate(path, path.stat().st_size // 3)
        cut = [entry for entry in archive if entry.kind == "audio"][0]
        with pytest.raises(qrn.DamagedArchive):
            cut.read()
        with pytest.raises(qrn.DamagedArchive):
            with cut.open() as stream:
                while stream.read(1000):
                    pass
        assert archive.entries[0].read() == first


def test_runs_that_cannot_start(tmp_path, demo_archive):
    blocker = tmp_path / "a-file"
    blocker.write_bytes(b"x")
    with qrn.open(demo_archive) as archive:
        with pytest.raises(qrn.Error) as caught:
            archive.extract(blocker / "dest")
    assert caught.value.report.exit_code == 2
    assert not caught.value.report.ok
    with pytest.raises(qrn.Error) as caught:
        qrn.pack(tmp_path / "no-such-folder", tmp_path / "out.qrn")
    assert caught.value.report.exit_code == 2
    assert not (tmp_path / "out.qrn").exists()
    with pytest.raises(qrn.Error):
        qrn.pack(tmp_path, tmp_path / "out.qrn", base=blocker)
    assert not (tmp_path / "out.qrn").exists()


def test_bad_arguments(demo_archive):
    with qrn.open(demo_archive) as archive:
        for wrong in [{"threads": 0}, {"include": 5}, {"progress": "not callable"}]:
            with pytest.raises((ValueError, TypeError)):
                archive.test(**wrong)
        with pytest.raises(TypeError):
            archive[3]
