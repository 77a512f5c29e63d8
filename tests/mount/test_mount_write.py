"""A --write mount as a user meets it: changes made in the mount are in the
archive after the unmount (untouched and renamed entries with their very
bytes), nothing changed writes nothing, a killed mount loses nothing and the
next one takes its stage up, a rewrite that fails keeps archive and stage,
and a second writing mount of one archive is refused."""
import errno
import os
import pathlib
import shutil
import signal
import stat
import subprocess
import threading

import pytest

from conftest import ROOT, _program, _wait_for_end


@pytest.fixture(scope="session")
def digests():
    """digests(archive) -> {entry name: (length, digest)} of each entry's raw
    record past its name."""
    program = _program("QRN_ENTRY_DIGESTS", "tests/mount/entry_digests")

    def run(archive):
        out = subprocess.run([program, str(archive)], check=True, capture_output=True, text=True).stdout
        found = {}
        for line in out.splitlines():
            name, length, digest = line.split()
            found[bytes.fromhex(name).decode("utf-8", "surrogateescape")] = (int(length), digest)
        return found

    return run


def stage_of(archive):
    return pathlib.Path(str(archive) + ".qrnmount-stage")


def own_copy(archive, tmp_path):
    """A copy of the archive the test may change."""
    copy = tmp_path / "archive.qrn"
    shutil.copyfile(archive, copy)
    return copy


def tree_of(folder):
    """relative path -> bytes (None for a folder) of everything below `folder`."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders:
            found[str((pathlib.Path(parent) / name).relative_to(folder))] = None
        for name in files:
            path = pathlib.Path(parent) / name
            found[str(path.relative_to(folder))] = path.read_bytes()
    return found


def extract(qrndec, archive, folder, options=(), codes=(0,)):
    done = subprocess.run([qrndec, "-q", *options, str(archive), str(folder)], capture_output=True, text=True)
    assert done.returncode in codes, done.stderr
    return folder


def kill_mount(m):
    """SIGKILL of the serving process, and the dead mount cleared."""
    os.kill(m.pid, signal.SIGKILL)
    if m.process is not None:
        m.process.wait()
    else:
        _wait_for_end(m.pid)
    subprocess.run(["fusermount3", "-u", str(m.path)], check=True)
    m.pid = None


def test_changes_are_in_the_archive_after_the_unmount(archives, extracted, mount, qrndec, digests, tmp_path):
    archive = own_copy(archives["demo"], tmp_path)
    before = digests(archive)
    expected = tmp_path / "expected"
    shutil.copytree(extracted(archives["demo"]), expected)
    new_wav = (expected / "music/loops/beep8.wav").read_bytes()

    with mount(archive, ["--write"]) as m:
        # A WAV copied over an audio entry, a file in a new folder, an entry
        # removed, and two renamed (audio into a new folder, plain data).
        shutil.copyfile(expected / "music/loops/beep8.wav", m.path / "music/chord.wav")
        (m.path / "new folder/deeper").mkdir(parents=True)
        (m.path / "new folder/deeper/added.txt").write_bytes(b"added in the mount\n")
        os.remove(m.path / "docs/notes.txt")
        (m.path / "renamed").mkdir()
        os.rename(m.path / "music/loops/beep8.wav", m.path / "renamed/beep.wav")
        os.rename(m.path / "sounds.pak", m.path / "docs/sounds.pak")
        # A folder of the archive, emptied, removed.
        os.rmdir(m.path / "music/loops")
        # What the mount shows until then: the staged file as written, its
        # real size.
        assert (m.path / "music/chord.wav").read_bytes() == new_wav
        assert os.stat(m.path / "music/chord.wav").st_size == len(new_wav)
        assert stage_of(archive).is_dir()
    assert m.stderr() == ""
    assert not stage_of(archive).exists()

    (expected / "new folder/deeper").mkdir(parents=True)
    (expected / "new folder/deeper/added.txt").write_bytes(b"added in the mount\n")
    os.remove(expected / "docs/notes.txt")
    (expected / "renamed").mkdir()
    os.rename(expected / "music/loops/beep8.wav", expected / "renamed/beep.wav")
    os.rename(expected / "sounds.pak", expected / "docs/sounds.pak")
    os.rmdir(expected / "music/loops")
    got = tree_of(extract(qrndec, archive, tmp_path / "out"))
    want = tree_of(expected)
    # The changed WAV is encoded again: compared below by its format and
    # its length.
    del got["music/chord.wav"], want["music/chord.wav"]
    assert got == want

    exact = extract(qrndec, archive, tmp_path / "exact", ["--exact-length", "-i", "music/chord.wav"])
    changed = (exact / "music/chord.wav").read_bytes()
    assert len(changed) == len(new_wav)
    assert changed[:44] == new_wav[:44]

    after = digests(archive)
    assert after["renamed/beep.wav"] == before["music/loops/beep8.wav"]
    assert after["docs/sounds.pak"] == before["sounds.pak"]
    assert after["docs/readme.txt"] == before["docs/readme.txt"]
    assert after["music/chord.wav"] != before["music/chord.wav"]
    assert set(after) == {"docs/readme.txt", "music/chord.wav", "renamed/beep.wav", "docs/sounds.pak",
                          "new folder/deeper/added.txt"}


def test_a_folder_renamed_keeps_its_entries_bytes(archives, extracted, mount, qrndec, digests, tmp_path):
    archive = own_copy(archives["mixed"], tmp_path)
    before = digests(archive)
    source = extracted(archives["mixed"])
    folder = next(p for p in sorted(source.iterdir()) if p.is_dir() and any(p.rglob("*.wav")))
    with mount(archive, ["--write"]) as m:
        os.rename(m.path / folder.name, m.path / (folder.name + " moved"))
        assert tree_of(m.path / (folder.name + " moved")) == tree_of(folder)
    expected = tmp_path / "expected"
    shutil.copytree(source, expected)
    os.rename(expected / folder.name, expected / (folder.name + " moved"))
    # -k as the fixture extracts it: the archive has an entry without the
    # folder record qrndec needs.
    assert tree_of(extract(qrndec, archive, tmp_path / "out", ["-k"], (0, 1))) == tree_of(expected)
    after = digests(archive)
    moved = {name: raw for name, raw in before.items() if name.startswith(folder.name + "/")}
    assert moved
    for name, raw in before.items():
        now = folder.name + " moved" + name[len(folder.name):] if name in moved else name
        assert after[now] == raw, name


def test_nothing_changed_leaves_the_archive_as_it_was(archives, mount, tmp_path):
    archive = own_copy(archives["demo"], tmp_path)
    original = archive.read_bytes()
    mtime = os.stat(archive).st_mtime_ns
    with mount(archive, ["--write"]) as m:
        # Looked at, opened for writing and closed, a folder made and
        # removed, an entry renamed and renamed back: no change.
        (m.path / "docs/readme.txt").read_bytes()
        os.close(os.open(m.path / "music/chord.wav", os.O_WRONLY))
        (m.path / "made").mkdir()
        (m.path / "made").rmdir()
        os.rename(m.path / "sounds.pak", m.path / "other.pak")
        os.rename(m.path / "other.pak", m.path / "sounds.pak")
        st = os.stat(m.path / "docs/readme.txt")
        assert stat.S_IMODE(st.st_mode) == 0o644
        assert stat.S_IMODE(os.stat(m.path / "docs").st_mode) == 0o755
    assert archive.read_bytes() == original
    assert os.stat(archive).st_mtime_ns == mtime
    assert not stage_of(archive).exists()


def test_a_killed_mount_loses_nothing_and_the_next_takes_it_up(archives, mount, qrndec, tmp_path):
    archive = own_copy(archives["demo"], tmp_path)
    original = archive.read_bytes()
    with mount(archive, ["--write"]) as m:
        with open(m.path / "docs/readme.txt", "ab") as f:
            f.write(b"one more line\n")
        (m.path / "late.txt").write_bytes(b"written before the kill\n")
        os.remove(m.path / "docs/notes.txt")
        readme = (m.path / "docs/readme.txt").read_bytes()
        kill_mount(m)
    assert archive.read_bytes() == original
    assert stage_of(archive).is_dir()

    # A read-only mount shows the archive as it is, and says why.
    with mount(archive) as m:
        assert (m.path / "docs/notes.txt").exists()
        assert not (m.path / "late.txt").exists()
    assert "wait in" in m.stderr()

    with mount(archive, ["--write"]) as m:
        assert (m.path / "docs/readme.txt").read_bytes() == readme
        assert (m.path / "late.txt").read_bytes() == b"written before the kill\n"
        assert not (m.path / "docs/notes.txt").exists()
    assert "taking up the changes left in" in m.stderr()
    assert not stage_of(archive).exists()
    out = extract(qrndec, archive, tmp_path / "out")
    assert (out / "docs/readme.txt").read_bytes() == readme
    assert (out / "late.txt").read_bytes() == b"written before the kill\n"
    assert not (out / "docs/notes.txt").exists()


def test_a_failed_rewrite_keeps_the_archive_and_the_stage(archives, mount, tmp_path):
    archive = own_copy(archives["demo"], tmp_path)
    original = archive.read_bytes()
    with mount(archive, ["--write"], foreground=True) as m:
        (m.path / "kept.txt").write_bytes(b"must not be lost\n")
        # A file the archive cannot hold, put into the stage behind the
        # mount's back: the packer refuses it.
        (stage_of(archive) / "tree/bad:name.txt").write_bytes(b"x")
    assert m.returncode == 1
    assert "cannot write the changes into" in m.stderr()
    assert "bad:name.txt" in m.stderr()
    assert archive.read_bytes() == original
    assert (stage_of(archive) / "tree/kept.txt").read_bytes() == b"must not be lost\n"

    # Once the stage holds nothing the archive cannot, the next mount
    # writes it.
    os.remove(stage_of(archive) / "tree/bad:name.txt")
    with mount(archive, ["--write"]) as m:
        assert (m.path / "kept.txt").read_bytes() == b"must not be lost\n"
    assert not stage_of(archive).exists()
    assert archive.read_bytes() != original


def test_a_second_writing_mount_is_refused(archives, mount, qrnmount, tmp_path):
    archive = own_copy(archives["demo"], tmp_path)
    point = tmp_path / "second"
    point.mkdir()
    with mount(archive, ["--write"]) as m:
        for path in (archive, tmp_path / "link.qrn"):
            if path != archive:
                path.symlink_to(archive)
            done = subprocess.run([qrnmount, "--write", str(path), str(point)], capture_output=True, text=True)
            assert done.returncode == 2
            assert done.stderr == "qrnmount: cannot mount %s for writing: it is mounted for writing already\n" % path
            assert os.stat(point).st_dev == os.stat(tmp_path).st_dev
        # A read-only mount of it is no writer.
        with mount(archive) as second:
            assert (second.path / "docs/readme.txt").exists()
    done = subprocess.run([qrnmount, "--write", "--keep-mp3", str(archive), str(point)], capture_output=True,
                          text=True)
    assert done.returncode == 255
    assert "--keep-mp3" in done.stderr
    # A mount that fails after its stage was made leaves none behind.
    done = subprocess.run([qrnmount, "--write", "-o", "no_such_option", str(archive), str(point)],
                          capture_output=True, text=True)
    assert done.returncode == 255
    assert not stage_of(archive).exists()
    # Over the archive's own folder the stage would be inside the mount.
    done = subprocess.run([qrnmount, "--write", str(archive), str(tmp_path)], capture_output=True, text=True)
    assert done.returncode == 2
    assert "would be inside the mount" in done.stderr
    assert os.stat(tmp_path).st_dev == os.stat(tmp_path.parent).st_dev


def test_what_the_mount_refuses_and_takes(archives, extracted, mount, tmp_path):
    archive = own_copy(archives["demo"], tmp_path)
    source = extracted(archives["demo"])
    with mount(archive, ["--write"]) as m:
        refused = [
            (lambda: (m.path / "a:b.txt").write_bytes(b""), errno.EINVAL),   # no name on Windows
            (lambda: (m.path / "Docs").mkdir(), errno.EEXIST),                # "docs" differs only in case
            (lambda: os.symlink("docs", m.path / "link"), errno.EPERM),
            (lambda: os.mkfifo(m.path / "fifo"), errno.EPERM),
            (lambda: os.link(m.path / "sounds.pak", m.path / "hard"), errno.EPERM),
            (lambda: os.rename(m.path / "docs", m.path / "docs/inside"), errno.EINVAL),
            (lambda: os.rename(m.path / "sounds.pak", m.path / "music"), errno.EISDIR),
            (lambda: os.rmdir(m.path / "music"), errno.ENOTEMPTY),
        ]
        for act, code in refused:
            with pytest.raises(OSError) as raised:
                act()
            assert raised.value.errno == code, act
        # An entry cut short holds its first bytes; a staged file takes the
        # times it is given; chmod is taken and the mode stays.
        os.truncate(m.path / "music/chord.wav", 100)
        assert (m.path / "music/chord.wav").read_bytes() == (source / "music/chord.wav").read_bytes()[:100]
        os.utime(m.path / "music/chord.wav", ns=(1_000_000_000, 2_000_000_000))
        assert os.stat(m.path / "music/chord.wav").st_mtime_ns == 2_000_000_000
        os.chmod(m.path / "sounds.pak", 0o600)
        assert stat.S_IMODE(os.stat(m.path / "sounds.pak").st_mode) == 0o644
        # Open for reading and writing: the entry's bytes, then the changes.
        with open(m.path / "docs/readme.txt", "r+b") as f:
            assert f.read() == (source / "docs/readme.txt").read_bytes()
            f.seek(0)
            f.write(b"HEAD")
        assert (m.path / "docs/readme.txt").read_bytes()[:4] == b"HEAD"
        # A file over another: the other is gone, its bytes are the file's.
        (m.path / "one.txt").write_bytes(b"one")
        os.replace(m.path / "one.txt", m.path / "docs/readme.txt")
        assert (m.path / "docs/readme.txt").read_bytes() == b"one"
        assert not (m.path / "one.txt").exists()


def _append(path, data):
    with open(path, "ab") as f:
        f.write(data)


# Sequences of changes a user makes, done alike in the mount and in a copy
# of qrndec's extraction: (the changes, the (new name, old name) pairs of
# entries whose raw bytes the rewrite must keep, the audio files encoded
# again). After the unmount qrndec extracts the copy; an audio file encoded
# again is held to its length and its header (with --exact-length).
SEQUENCES = {
    "removed, then made again": (
        lambda root: (os.remove(root / "docs/readme.txt"), (root / "docs/readme.txt").write_bytes(b"new\n")),
        [("sounds.pak", "sounds.pak")], []),
    "renamed over another entry": (
        lambda root: os.rename(root / "docs/readme.txt", root / "docs/notes.txt"),
        [("docs/notes.txt", "docs/readme.txt"), ("sounds.pak", "sounds.pak")], []),
    "two entries swapped": (
        lambda root: (os.rename(root / "docs/readme.txt", root / "swap"),
                      os.rename(root / "docs/notes.txt", root / "docs/readme.txt"),
                      os.rename(root / "swap", root / "docs/notes.txt")),
        [("docs/notes.txt", "docs/readme.txt"), ("docs/readme.txt", "docs/notes.txt")], []),
    "renamed, then changed": (
        lambda root: (os.rename(root / "sounds.pak", root / "docs/x.pak"), _append(root / "docs/x.pak", b"more")),
        [("docs/readme.txt", "docs/readme.txt")], []),
    "renamed away, and a new file at its name": (
        lambda root: (os.rename(root / "docs/readme.txt", root / "docs/r2.txt"),
                      (root / "docs/readme.txt").write_bytes(b"fresh\n")),
        [("docs/r2.txt", "docs/readme.txt")], []),
    "a folder emptied, removed and made again": (
        lambda root: (os.rename(root / "music/loops/beep8.wav", root / "beep8.wav"), os.rmdir(root / "music/loops"),
                      (root / "music/loops").mkdir()),
        [("beep8.wav", "music/loops/beep8.wav"), ("music/chord.wav", "music/chord.wav")], []),
    "a folder renamed and back": (
        lambda root: (os.rename(root / "music", root / "tunes"), os.rename(root / "tunes", root / "music")),
        [("music/chord.wav", "music/chord.wav"), ("music/loops/beep8.wav", "music/loops/beep8.wav")], []),
    "an audio entry changed after a rename of its folder": (
        lambda root: (os.rename(root / "music", root / "tunes"),
                      shutil.copyfile(root / "tunes/chord.wav", root / "tunes/loops/beep8.wav")),
        [("tunes/chord.wav", "music/chord.wav")], ["tunes/loops/beep8.wav"]),
}


# Killed: the mount is killed after the changes, and the next one takes
# them up, shows them and writes them.
@pytest.mark.parametrize("killed", [False, True], ids=["unmounted", "killed"])
@pytest.mark.parametrize("sequence", sorted(SEQUENCES))
def test_sequences_of_changes(sequence, killed, archives, extracted, mount, qrndec, digests, tmp_path):
    change, kept, encoded = SEQUENCES[sequence]
    archive = own_copy(archives["demo"], tmp_path)
    before = digests(archive)
    expected = tmp_path / "expected"
    shutil.copytree(extracted(archives["demo"]), expected)
    with mount(archive, ["--write"], foreground=True) as m:
        change(m.path)
        # The mount shows what the changed copy holds.
        shown = tree_of(m.path)
        change(expected)
        assert shown == tree_of(expected)
        if killed:
            kill_mount(m)
    if killed:
        with mount(archive, ["--write"], foreground=True) as m:
            assert tree_of(m.path) == shown
        assert "taking up the changes" in m.stderr()
    assert m.returncode == 0, m.stderr()
    assert not stage_of(archive).exists()
    got = tree_of(extract(qrndec, archive, tmp_path / "out"))
    want = tree_of(expected)
    if encoded:
        exact = tree_of(extract(qrndec, archive, tmp_path / "exact", ["--exact-length"]))
        for name in encoded:
            assert len(exact[name]) == len(want[name]) and exact[name][:44] == want[name][:44], name
            del got[name], want[name]
    assert got == want
    after = digests(archive)
    for new, old in kept:
        assert after[new] == before[old], (new, old)


def test_writers_at_once(archives, mount, qrndec, tmp_path):
    """Eight threads make, write, rename and remove files at once, in one
    folder and their own; every file ends as its thread left it."""
    archive = own_copy(archives["demo"], tmp_path)
    errors = []

    def work(number, root):
        try:
            own = root / ("writer %d" % number)
            own.mkdir()
            for round_ in range(20):
                name = root / "shared" / ("%d-%d.txt" % (number, round_))
                name.write_bytes(b"%d %d\n" % (number, round_) * (round_ + 1))
                if round_ % 3 == 0:
                    os.rename(name, own / name.name)
                elif round_ % 3 == 1:
                    os.remove(name)
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    with mount(archive, ["--write"], foreground=True) as m:
        (m.path / "shared").mkdir()
        threads = [threading.Thread(target=work, args=(n, m.path)) for n in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert errors == []
        shown = tree_of(m.path)
    assert m.returncode == 0, m.stderr()
    want = {}
    for number in range(8):
        want["writer %d" % number] = None
        for round_ in range(20):
            data = b"%d %d\n" % (number, round_) * (round_ + 1)
            if round_ % 3 == 0:
                want["writer %d/%d-%d.txt" % (number, number, round_)] = data
            elif round_ % 3 == 2:
                want["shared/%d-%d.txt" % (number, round_)] = data
    got = tree_of(extract(qrndec, archive, tmp_path / "out"))
    for name, data in want.items():
        assert got.get(name, "missing") == data, name
        assert shown.get(name, "missing") == data, name
