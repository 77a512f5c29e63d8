"""Fixtures of the qrn module's tests: the built programs (paths from the
environment ctest sets), generated WAVs and files packed by qrnpack, and the
demo archive."""
import math
import os
import pathlib
import random
import struct
import subprocess
import wave

import pytest

import qrn

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _program(variable, relative):
    path = os.environ.get(variable) or str(ROOT / "build" / "release" / relative)
    if not os.access(path, os.X_OK):
        pytest.fail("%s: no built program at %s" % (variable, path))
    return path


@pytest.fixture(scope="session")
def qrndec():
    return _program("QRN_QRNDEC", "src/terminal/qrndec")


@pytest.fixture(scope="session")
def qrnpack():
    return _program("QRN_QRNPACK", "src/pack/qrnpack")


def write_wav(path, *, rate, channels, bits, seconds, left_hz=440.0, right_hz=None):
    """A tone: the left channel at left_hz, the right one (if any) at right_hz, or silent."""
    frames = int(rate * seconds)
    width = bits // 8
    out = bytearray()
    for i in range(frames):
        values = [math.sin(2 * math.pi * left_hz * i / rate)]
        if channels == 2:
            values.append(0.0 if right_hz is None else math.sin(2 * math.pi * right_hz * i / rate))
        for v in values:
            if bits == 16:
                out += struct.pack("<h", int(v * 12000))
            else:
                out.append(128 + int(v * 90))
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(bytes(out))


# The tones of the generated archive: name -> (rate, channels, bits, seconds).
TONES = {
    "audio/stereo16.wav": (44100, 2, 16, 1.5),
    "audio/mono16.wav": (22050, 1, 16, 1.0),
    "audio/deep/mono8.wav": (11025, 1, 8, 1.2),
    "audio/stereo8.wav": (8000, 2, 8, 0.7),
}


def make_tree(folder):
    """Tones, plain files (small, empty, several segments long) and a WAV the
    encoder does not take (24-bit: stored as it is)."""
    for name, (rate, channels, bits, seconds) in TONES.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        write_wav(path, rate=rate, channels=channels, bits=bits, seconds=seconds)
    (folder / "docs").mkdir()
    (folder / "docs" / "readme.txt").write_bytes(b"plain text\n" * 40)
    (folder / "docs" / "empty").write_bytes(b"")
    rng = random.Random(7)
    (folder / "data.bin").write_bytes(bytes(rng.getrandbits(8) for _ in range(1_300_000)))
    with wave.open(str(folder / "audio" / "wide24.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(3)
        w.setframerate(8000)
        w.writeframes(bytes(rng.getrandbits(8) for _ in range(3 * 800)))
    (folder / "empty-folder").mkdir()


@pytest.fixture(scope="session")
def source_tree(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tree")
    make_tree(folder)
    return folder


@pytest.fixture(scope="session")
def generated_archive(tmp_path_factory, source_tree, qrnpack):
    archive = tmp_path_factory.mktemp("generated") / "generated.qrn"
    subprocess.run([qrnpack, "-q", str(source_tree), str(archive)], check=True)
    return archive


@pytest.fixture(scope="session")
def demo_archive():
    path = pathlib.Path(os.environ.get("QRN_DEMO_ARCHIVE") or ROOT / "examples" / "demo.qrn")
    if not path.exists():
        pytest.skip("no demo archive at %s" % path)
    return path


@pytest.fixture(scope="session", params=["demo", "generated"])
def any_archive(request):
    return request.getfixturevalue(request.param + "_archive")


def run_qrndec(qrndec, archive, dest, *options):
    """qrndec's exit code and standard error for an extraction into dest."""
    done = subprocess.run([qrndec, "-q", *options, str(archive), str(dest)],
                          stdin=subprocess.DEVNULL, capture_output=True)
    return done.returncode, done.stderr.decode("utf-8", "replace")


def tree_files(folder):
    """{name with '/': bytes} of every file under folder."""
    folder = pathlib.Path(folder)
    return {p.relative_to(folder).as_posix(): p.read_bytes()
            for p in sorted(folder.rglob("*")) if p.is_file()}


def cut_inside(archive, target, name, start, end):
    """A copy of archive without the bytes [start, end) counted from where
    name is stored, its folder list still found: damage in the walk."""
    data = bytearray(pathlib.Path(archive).read_bytes())
    at = data.find(name.replace("/", "\\").encode())
    assert at > 0
    folder_list = struct.unpack_from("<I", data, 14)[0]
    out = data[:at + start] + data[at + end:]
    struct.pack_into("<I", out, 14, folder_list - (end - start))
    pathlib.Path(target).write_bytes(bytes(out))
    return target
