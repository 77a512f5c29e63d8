"""Reading entries: read(), open() and samples() against the files qrndec
writes, and the archive's facts against its listing."""
import io
import re
import subprocess
import wave

import numpy
import pytest

import qrn
from conftest import TONES, run_qrndec, tree_files

# Output forms: the keywords of read() and qrndec's matching options.
FORMS = {
    "default": ({}, []),
    "exact_length": ({"exact_length": True}, ["--exact-length"]),
    "keep_mp3": ({"keep_mp3": True}, ["--keep-mp3"]),
}


@pytest.mark.parametrize("form", list(FORMS))
def test_read_gives_the_files_qrndec_writes(any_archive, qrndec, tmp_path, form):
    keywords, options = FORMS[form]
    code, errors = run_qrndec(qrndec, any_archive, tmp_path, *options)
    assert code == 0, errors
    written = tree_files(tmp_path)
    with qrn.open(any_archive) as archive:
        names = [entry.output_name(**keywords) for entry in archive]
        assert sorted(names) == sorted(written)
        for entry, name in zip(archive, names):
            assert entry.read(**keywords) == written[name], entry.name


@pytest.mark.parametrize("chunk", [1, 7, 4093, 65537, 1 << 20])
def test_open_streams_the_bytes_of_read(any_archive, chunk):
    with qrn.open(any_archive) as archive:
        for entry in archive:
            for keywords in ({}, {"keep_mp3": True}, {"exact_length": True}):
                if chunk == 1 and entry.size > 100_000:
                    continue  # byte by byte only through the smaller entries
                expected = entry.read(**keywords)
                with entry.open(**keywords) as stream:
                    assert isinstance(stream, io.BufferedIOBase)
                    pieces = []
                    while True:
                        piece = stream.read(chunk)
                        if not piece:
                            break
                        assert len(piece) <= chunk
                        pieces.append(piece)
                assert b"".join(pieces) == expected, (entry.name, keywords)


def test_open_readinto_and_readline(demo_archive):
    with qrn.open(demo_archive) as archive:
        entry = archive["docs/readme.txt"]
        expected = entry.read()
        with entry.open() as stream:
            buffer = bytearray(5)
            assert stream.readinto(buffer) == 5
            assert bytes(buffer) == expected[:5]
            assert stream.readline() == expected[5:expected.index(b"\n") + 1]
            assert stream.read() == expected[expected.index(b"\n") + 1:]
            assert stream.read() == b""
        assert stream.closed


def test_samples_agree_with_the_restored_wav(generated_archive, qrndec, tmp_path):
    code, errors = run_qrndec(qrndec, generated_archive, tmp_path)
    assert code == 0, errors
    with qrn.open(generated_archive) as archive:
        for name, (rate, channels, bits, seconds) in TONES.items():
            entry = archive[name]
            assert entry.kind == "audio"
            got_rate, samples = entry.samples()
            with wave.open(str(tmp_path / name), "rb") as w:
                assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (rate, channels, bits // 8)
                frames = w.readframes(w.getnframes())
                count = w.getnframes()
            dtype = numpy.int16 if bits == 16 else numpy.uint8
            assert got_rate == rate
            assert samples.dtype == dtype
            assert samples.shape == (count, channels)
            assert numpy.array_equal(samples, numpy.frombuffer(frames, dtype=dtype).reshape(count, channels))
            # The tone is in the left channel; the right one is silent.
            level = samples.astype(numpy.int32) - (0 if bits == 16 else 128)
            assert numpy.abs(level[:, 0]).max() > (5000 if bits == 16 else 40)
            if channels == 2:
                assert numpy.abs(level[:, 1]).max() < numpy.abs(level[:, 0]).max() / 4
            assert samples.flags.writeable


@pytest.mark.parametrize("name", ["docs/readme.txt", "audio/wide24.wav", "docs/empty"])
def test_samples_of_an_output_that_is_no_pcm_wav(generated_archive, name):
    with qrn.open(generated_archive) as archive:
        with pytest.raises(qrn.Error):
            archive[name].samples()


LISTED_ENTRY = re.compile(r"^(plain|audio|\d+ segments) +(\d+)  (.*?)"
                          r"(?:  \((\d+) Hz, (\d+) ch, (\d+) bit, ([\d.]+) s\))?$")


def _listing(qrndec, archive):
    """The folders and (kind, size, name, audio facts) of qrndec -l."""
    out = subprocess.run([qrndec, "-l", str(archive)], capture_output=True, check=True).stdout.decode()
    folders, entries = [], []
    for line in out.splitlines():
        if line.startswith("folder  "):
            folders.append(line[len("folder  "):])
        elif (match := LISTED_ENTRY.match(line)):
            kind, size, name, *audio = match.groups()
            entries.append((kind.split()[-1], int(size), name, audio))
        else:
            assert re.match(r"^\d+ entries", line), line
    return folders, entries


def test_facts_agree_with_the_listing(any_archive, qrndec):
    folders, listed = _listing(qrndec, any_archive)
    with qrn.open(any_archive) as archive:
        assert archive.folders == folders
        assert archive.damage is None
        assert len(archive) == len(listed) == len(archive.entries)
        for entry, (kind, size, name, audio) in zip(archive, listed):
            assert (entry.kind, entry.size, entry.name) == (kind, size, name)
            if entry.kind == "audio":
                facts = entry.audio
                assert [str(facts.rate), str(facts.channels), str(facts.bits), "%.2f" % facts.duration] == audio
            else:
                assert entry.audio is None


def test_lookup_iteration_and_closing(generated_archive):
    archive = qrn.open(generated_archive)
    with archive:
        names = [entry.name for entry in archive]
        assert names == [entry.name for entry in archive.entries]
        assert archive["audio/deep/mono8.wav"] is archive["audio\\deep\\mono8.wav"]
        assert archive["audio/deep/mono8.wav"].name == "audio/deep/mono8.wav"
        assert "docs/readme.txt" in archive and "docs/missing.txt" not in archive
        for missing in ["docs/missing.txt", "docs", "", "audio/deep"]:
            with pytest.raises(KeyError):
                archive[missing]
        assert str(generated_archive) == archive.path
        stream = archive["docs/readme.txt"].open()
    assert archive.closed
    entry = archive["docs/readme.txt"]
    assert entry.size > 0  # facts stay after close
    with pytest.raises(ValueError):
        entry.read()
    # A stream opened before the close keeps its archive open.
    with stream:
        assert stream.read() == b"plain text\n" * 40
