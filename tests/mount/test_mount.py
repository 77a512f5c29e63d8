"""The mount as a user meets it: the tree and bytes qrndec writes, sizes
known before any read, random and parallel reads, damage, an archive that
changes under the mount, and every input refused before mounting."""
import errno
import os
import pathlib
import random
import shutil
import stat
import subprocess
import threading

import pytest

FORMS = [[], ["--exact-length"], ["--keep-mp3"]]


def files_under(folder):
    """relative path -> os.stat_result of every file and folder below `folder`."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = pathlib.Path(parent) / name
            found[str(path.relative_to(folder))] = os.lstat(path)
    return found


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("options", FORMS, ids=["wav", "exact-length", "keep-mp3"])
@pytest.mark.parametrize("name", ["demo", "mixed"])
def test_mount_shows_what_qrndec_writes(name, options, archives, extracted, mount, tmp_path):
    archive = archives[name]
    expected = extracted(archive, options)
    trace = tmp_path / "decodes.trace"
    with mount(archive, options, env={"QRN_DECODE_TRACE": str(trace)}) as m:
        # Listing and sizes first, before any file is read.
        shown = files_under(m.path)
        want = files_under(expected)
        assert sorted(shown) == sorted(want)
        for relative, st in shown.items():
            assert stat.S_ISDIR(st.st_mode) == stat.S_ISDIR(want[relative].st_mode), relative
            if not stat.S_ISDIR(st.st_mode):
                assert st.st_size == want[relative].st_size, relative
        assert not trace.exists() or trace.read_text() == "", "the listing decoded audio"

        # Then every byte.
        compared = subprocess.run(["diff", "-r", str(m.path), str(expected)], capture_output=True, text=True)
        assert compared.returncode == 0, compared.stdout + compared.stderr
        # The trace does see decodes: the reads made them (both archives
        # hold audio that decodes in every form: a file of pieces).
        assert trace.exists() and trace.read_text().strip(), "no decode traced for the reads"

        # What a file shows besides its bytes.
        archive_mtime = os.stat(archive).st_mtime_ns
        for relative, st in shown.items():
            folder = stat.S_ISDIR(st.st_mode)
            assert stat.S_IMODE(st.st_mode) == (0o555 if folder else 0o444), relative
            assert st.st_mtime_ns == archive_mtime, relative
            assert (st.st_uid, st.st_gid) == (os.getuid(), os.getgid()), relative
            if not folder:
                assert st.st_nlink == 1
        root = os.stat(m.path)
        subfolders = sum(1 for p in m.path.iterdir() if p.is_dir())
        assert root.st_nlink == 2 + subfolders


def audio_files(folder):
    return sorted(p for p in pathlib.Path(folder).rglob("*") if p.suffix in (".wav", ".pak") and p.is_file())


def random_reads(mounted, expected, files, seed, count):
    """`count` reads at random offsets and lengths, each compared with the
    extracted file; the kernel's pages of a file are dropped now and then so
    that reads reach the mount again."""
    rng = random.Random(seed)
    wanted = {f: read_file(expected / f.relative_to(mounted)) for f in files}
    handles = {f: os.open(f, os.O_RDONLY) for f in files}
    try:
        for i in range(count):
            f = rng.choice(files)
            size = len(wanted[f])
            offset = rng.randrange(0, size + 1)
            length = rng.choice([1, 100, 4096, 70000, 300000, 2_000_000])
            got = os.pread(handles[f], length, offset)
            assert got == wanted[f][offset:offset + length], "%s at %d, %d bytes (read %d)" % (f, offset, length, i)
            if i % 50 == 49:
                os.posix_fadvise(handles[f], 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        for fd in handles.values():
            os.close(fd)


@pytest.mark.parametrize("cache", ["1", "256"])
def test_random_reads_give_qrndecs_bytes(cache, archives, extracted, mount):
    expected = extracted(archives["mixed"])
    # A cache of 1 MiB holds one block: most reads miss and decode again,
    # from a reader that stands before them or from the entry's start.
    with mount(archives["mixed"], ["--cache", cache]) as m:
        files = audio_files(m.path)
        assert any(f.stat().st_size > 3 << 20 for f in files), "no entry of several blocks"
        random_reads(m.path, expected, files, seed=int(cache), count=1000)


def test_eight_readers_at_once(archives, extracted, mount):
    expected = extracted(archives["mixed"])
    with mount(archives["mixed"], ["--cache", "2", "--threads", "4"]) as m:
        files = audio_files(m.path)
        failures = []

        def reader(seed):
            try:
                if seed % 2 == 0:
                    # Sequential, from start to end, of each file.
                    for f in files:
                        assert read_file(f) == read_file(expected / f.relative_to(m.path)), f
                else:
                    random_reads(m.path, expected, files, seed=seed, count=150)
            except BaseException as error:  # handed to the test's thread
                failures.append(error)

        threads = [threading.Thread(target=reader, args=(seed,)) for seed in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not failures, failures[0]


def test_a_cut_entry_gives_its_bytes_then_eio(archives, extracted, mount):
    expected = extracted(archives["cut"])
    with mount(archives["cut"], foreground=True) as m:
        assert read_file(m.path / "whole.txt") == read_file(expected / "whole.txt")
        readable = read_file(expected / "cut.wav.incomplete")
        for _ in range(2):
            fd = os.open(m.path / "cut.wav", os.O_RDONLY)
            try:
                got = b""
                with pytest.raises(OSError) as raised:
                    while True:
                        part = os.read(fd, 65536)
                        assert part, "an end of file instead of EIO after %d bytes" % len(got)
                        got += part
                assert raised.value.errno == errno.EIO
                assert got == readable
                # Past the readable bytes, at any offset.
                with pytest.raises(OSError) as raised:
                    os.pread(fd, 10, len(readable) + 1000)
                assert raised.value.errno == errno.EIO
            finally:
                os.close(fd)
        m.unmount()
        assert m.returncode == 0
    said = m.stderr()
    # At mount: the damage, once; at the first read that meets it: why, once.
    assert said.count("is damaged; what can be read is mounted") == 1, said
    assert said.count("cut.wav: only the first %d bytes can be read" % len(readable)) == 1, said


def opens_asked(said):
    """How many opens of files the kernel sent the mount (-o debug's trace)."""
    return sum(1 for line in said.splitlines() if "opcode: OPEN (" in line)


@pytest.mark.parametrize("name, without_opens", [("mixed", True), ("cut", False)], ids=["whole", "damaged"])
def test_files_read_with_and_without_opens(name, without_opens, archives, extracted, mount):
    """A read-only mount of an archive whose entries are all whole is read
    without opens: the kernel is told at the first open that there is none
    and opens files itself. A damaged entry needs opens (it is read past the
    kernel's cache), so a damaged archive keeps them for every file. Either
    way the bytes are qrndec's, read again and again."""
    expected = extracted(archives[name])
    with mount(archives[name], ["-o", "debug"], foreground=True) as m:
        files = sorted(p for p in m.path.rglob("*") if p.is_file())
        readable = [f for f in files if (expected / f.relative_to(m.path)).exists()]
        assert readable, "nothing to read"
        for _ in range(3):
            for f in readable:
                fd = os.open(f, os.O_RDONLY)
                try:
                    want = read_file(expected / f.relative_to(m.path))
                    got = b""
                    while len(got) < len(want) and (part := os.pread(fd, 65536, len(got))):
                        got += part
                    assert got == want, f
                    # Reach the mount again on the next pass.
                    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
                finally:
                    os.close(fd)
        m.unmount()
        assert m.returncode == 0
    opens = opens_asked(m.stderr())
    if without_opens:
        assert opens == 1, "%d opens sent" % opens
    else:
        assert opens >= 3 * len(readable), "%d opens sent for %d" % (opens, 3 * len(readable))


def test_a_changed_archive_gives_eio(archives, mount, tmp_path):
    archive = tmp_path / "changing.qrn"
    shutil.copyfile(archives["mixed"], archive)
    with mount(archive, foreground=True) as m:
        assert read_file(m.path / "read me.txt")
        with open(archive, "ab") as f:
            f.write(b"\0")
        for name in ["music/stereo tone.wav", "data/plain pieces.bin"]:
            with pytest.raises(OSError) as raised:
                read_file(m.path / name)
            assert raised.value.errno == errno.EIO, name
    assert m.stderr().count("changed on disk") == 1, m.stderr()


def test_a_file_put_at_the_archives_path_gives_eio(archives, mount, tmp_path):
    archive = tmp_path / "replaced.qrn"
    shutil.copyfile(archives["mixed"], archive)
    with mount(archive) as m:
        fd = os.open(m.path / "data/pieces.pak", os.O_RDONLY)
        try:
            # The same bytes, but another file: the mount no longer knows it.
            shutil.copyfile(archives["mixed"], tmp_path / "other.qrn")
            os.utime(tmp_path / "other.qrn", ns=(0, os.stat(archive).st_mtime_ns))
            os.replace(tmp_path / "other.qrn", archive)
            with pytest.raises(OSError) as raised:
                os.pread(fd, 100, 0)
            assert raised.value.errno == errno.EIO
        finally:
            os.close(fd)


def test_an_archive_inside_its_own_mount_point(archives, extracted, mount, tmp_path):
    """The mount covers the folder that holds the archive: the archive is
    still read, and still watched, beneath it."""
    point = tmp_path / "holder"
    point.mkdir()
    shutil.copyfile(archives["demo"], point / "demo.qrn")
    expected = extracted(archives["demo"])
    with mount(point / "demo.qrn", point=point):
        compared = subprocess.run(["diff", "-r", str(point), str(expected)], capture_output=True, text=True)
        assert compared.returncode == 0, compared.stdout + compared.stderr


def test_fuse_options_reach_the_mount(archives, extracted, mount):
    expected = extracted(archives["demo"])
    with mount(archives["demo"], ["-o", "ro,max_read=65536"]) as m:
        with open("/proc/self/mounts") as table:
            line = next(l for l in table if l.split()[1] == str(m.path))
        assert "max_read=65536" in line.split()[3], line
        assert line.split()[2] == "fuse.qrnmount", line
        assert read_file(m.path / "music/chord.wav") == read_file(expected / "music/chord.wav")


def test_a_read_only_mount_changes_nothing(archives, mount):
    with mount(archives["demo"]) as m:
        for change in [lambda: open(m.path / "new.txt", "wb"),
                       lambda: open(m.path / "docs/readme.txt", "r+b"),
                       lambda: os.mkdir(m.path / "folder"),
                       lambda: os.unlink(m.path / "docs/readme.txt"),
                       lambda: os.rename(m.path / "docs/readme.txt", m.path / "docs/x.txt")]:
            with pytest.raises(OSError) as raised:
                change()
            assert raised.value.errno in (errno.EROFS, errno.EACCES)


def qrndec_words(qrndec, archive, tmp_path):
    """What qrndec says of an archive it cannot use, as qrnmount says it."""
    done = subprocess.run([qrndec, "-q", str(archive), str(tmp_path / "out")], capture_output=True, text=True)
    assert done.returncode == 2, done.stderr
    return done.stderr.splitlines()[0].replace("qrndec: ", "qrnmount: ", 1)


def test_inputs_refused_before_mounting(qrnmount, qrndec, archives, tmp_path):
    folder = tmp_path / "mnt"
    folder.mkdir()
    fifo = tmp_path / "fifo.qrn"
    os.mkfifo(fifo)
    text = tmp_path / "text.qrn"
    text.write_text("no archive\n")
    demo = str(archives["demo"])
    archive_cases = [tmp_path / "missing.qrn", text, fifo, pathlib.Path("/dev/null"), tmp_path]
    for archive in archive_cases:
        done = subprocess.run([qrnmount, str(archive), str(folder)], capture_output=True, text=True)
        assert (done.returncode, done.stderr.strip()) == (2, qrndec_words(qrndec, archive, tmp_path)), archive
    cases = [
        ([demo, str(tmp_path / "nowhere")], 2,
         "qrnmount: cannot use the mount point '%s': No such file or directory" % (tmp_path / "nowhere")),
        ([demo, str(text)], 2, "qrnmount: cannot use the mount point '%s': it is not a folder" % text),
        ([demo], 255, "qrnmount: no MOUNTPOINT given\nTry 'qrnmount --help'."),
        (["--threads", "0", demo, str(folder)], 255,
         "qrnmount: --threads needs a number from 1 to 64, not '0'\nTry 'qrnmount --help'."),
        (["-x", demo, str(folder)], 255, "qrnmount: unknown option '-x'\nTry 'qrnmount --help'."),
        # An option FUSE does not know, in FUSE's words and then ours.
        (["-o", "no_such_option", demo, str(folder)], 255,
         "fuse: unknown option(s): `-o no_such_option'\n"
         "qrnmount: FUSE does not take the mount options given with -o (see its words above)"),
    ]
    for words, code, said in cases:
        done = subprocess.run([qrnmount, *words], capture_output=True, text=True)
        assert (done.returncode, done.stderr.strip()) == (code, said), words
    assert not os.path.ismount(folder)


def test_no_fuse_device_is_refused(qrnmount, archives, tmp_path):
    folder = tmp_path / "mnt"
    folder.mkdir()
    # /dev without fuse in a mount namespace of its own.
    done = subprocess.run(["unshare", "-m", "sh", "-c", 'mount -t tmpfs none /dev && exec "$@"', "sh",
                           qrnmount, str(archives["demo"]), str(folder)], capture_output=True, text=True)
    if "unshare" in done.stderr and done.returncode != 2:
        pytest.skip("no mount namespace here: " + done.stderr)
    assert done.returncode == 2, done.stderr
    assert done.stderr.startswith("qrnmount: cannot open /dev/fuse: No such file or directory"), done.stderr


def test_help_and_version(qrnmount):
    shown = subprocess.run([qrnmount, "--help"], capture_output=True, text=True)
    assert shown.returncode == 0
    assert shown.stdout.startswith("Usage: qrnmount [OPTIONS] ARCHIVE MOUNTPOINT\n")
    version = subprocess.run([qrnmount, "-V"], capture_output=True, text=True)
    assert version.returncode == 0
    assert version.stdout.startswith("qrnmount 1.3.0 (LAME ")
