"""qrn: QRNXMP3PACK archives from Python.

Open an archive, look at its folders and entries, read any entry as the
bytes qrndec writes for it (or stream them, or take a WAV's samples as a
numpy array), and run whole extractions, tests and packs::

    import qrn

    with qrn.open("music.qrn") as archive:
        for entry in archive:
            print(entry.name, entry.kind, entry.size)
        data = archive["sound/intro.wav"].read()
        report = archive.extract("out")
        assert report.ok, report.failed

    qrn.pack("folder", "new.qrn")

The work runs in the library with the GIL released, so other Python threads
go on meanwhile. Decoding and encoding ahead run in worker processes of the
program qrn-worker, installed beside the module; without it every piece is
done on the calling thread.

Failures raise qrn.Error or one of its subclasses, qrn.NotAnArchive (the
file is no archive, or its header or folder list cannot be used) and
qrn.DamagedArchive (an entry that cannot be read whole); a failure of the
system on the archive's path raises the usual OSError subclass
(FileNotFoundError, PermissionError, ...).

A progress callable (name, done, total) gets the current entry's name and
the bytes of work done and to do in the whole run. An exception raised in
it, and Ctrl-C (KeyboardInterrupt), stop the run at its next check and come
out of the call; what was written stays, as with qrndec.
"""

import io as _io
import os as _os

from . import _qrn
from ._qrn import (
    AudioInfo,
    DamagedArchive,
    Entry,
    Error,
    NotAnArchive,
    PackReport,
    Report,
    lame_version,
    version,
    workers_available,
)

__all__ = [
    "open",
    "pack",
    "Archive",
    "Entry",
    "AudioInfo",
    "Report",
    "PackReport",
    "Error",
    "NotAnArchive",
    "DamagedArchive",
    "version",
    "lame_version",
    "workers_available",
]

__version__ = version()


class _RawEntryReader(_io.RawIOBase):
    """The raw stream of one entry's bytes (under io.BufferedReader)."""

    def __init__(self, stream):
        super().__init__()
        self._stream = stream
        self.name = stream.name

    def readable(self):
        """True: the stream reads."""
        return True

    def readinto(self, buffer):
        """Reads into buffer; the count of bytes, 0 at the end of the entry."""
        if self.closed:
            raise ValueError("read of a closed entry stream")
        with memoryview(buffer) as view:
            if view.nbytes == 0:
                return 0
            return self._stream.readinto(view.cast("B"))

    def close(self):
        """Ends the stream; its archive may then close."""
        if not self.closed:
            self._stream.close()
        super().close()


def _entry_open(self, *, exact_length=False, keep_mp3=False, buffer_size=_io.DEFAULT_BUFFER_SIZE):
    """A binary file object (io.BufferedReader) that streams the bytes read() gives.

    It reads the archive as it goes, in bounded memory, so an entry of any
    size can be copied or parsed piece by piece. Use it as a context manager
    or close it; it keeps the archive open until then. Reading raises
    qrn.DamagedArchive when the entry cannot be given whole, after the bytes
    that could.
    """
    raw = _RawEntryReader(self._stream(exact_length=exact_length, keep_mp3=keep_mp3))
    return _io.BufferedReader(raw, buffer_size)


def _riff_chunks(data):
    """(id, offset, size) of each chunk inside a RIFF WAVE file."""
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Error("the entry's output is not a WAV file")
    position = 12
    while position + 8 <= len(data):
        chunk = data[position:position + 4]
        size = int.from_bytes(data[position + 4:position + 8], "little")
        yield chunk, position + 8, size
        position += 8 + size + (size & 1)


def _entry_samples(self):
    """(rate, samples) of the PCM WAV that read() gives.

    samples is a numpy.ndarray of shape (frames, channels): int16 for 16-bit
    audio, uint8 (128 is silence) for 8-bit. Raises qrn.Error when the
    entry's output is not a PCM WAV of 8 or 16 bits.
    """
    import numpy

    data = self.read()
    fmt = None
    for chunk, offset, size in _riff_chunks(data):
        if chunk == b"fmt ":
            if size < 16 or offset + 16 > len(data):
                raise Error("the WAV's format chunk is cut")
            tag = int.from_bytes(data[offset:offset + 2], "little")
            channels = int.from_bytes(data[offset + 2:offset + 4], "little")
            rate = int.from_bytes(data[offset + 4:offset + 8], "little")
            align = int.from_bytes(data[offset + 12:offset + 14], "little")
            bits = int.from_bytes(data[offset + 14:offset + 16], "little")
            if tag == 0xFFFE and size >= 40 and offset + 26 <= len(data):
                # WAVE_FORMAT_EXTENSIBLE: the subformat's first two bytes.
                tag = int.from_bytes(data[offset + 24:offset + 26], "little")
            fmt = (tag, channels, rate, align, bits)
        elif chunk == b"data":
            if fmt is None:
                raise Error("the WAV has no format chunk before its data")
            tag, channels, rate, align, bits = fmt
            if tag != 1:
                raise Error("the WAV is not PCM (format %d)" % tag)
            if bits not in (8, 16) or channels < 1 or align != channels * bits // 8:
                raise Error("the WAV is not 8- or 16-bit PCM (%d bits, %d channels)" % (bits, channels))
            # What the file holds, if the header says more.
            size = min(size, len(data) - offset)
            frames = size // align
            dtype = numpy.dtype("<i2") if bits == 16 else numpy.dtype("u1")
            samples = numpy.frombuffer(data, dtype=dtype, count=frames * channels, offset=offset)
            return rate, samples.reshape(frames, channels).copy()
    raise Error("the WAV has no data chunk")


_entry_open.__name__ = _entry_open.__qualname__ = "open"
_entry_samples.__name__ = _entry_samples.__qualname__ = "samples"
Entry.open = _entry_open
Entry.samples = _entry_samples


class Archive:
    """An open QRNXMP3PACK archive: its folders and entries, in archive order.

    Made by qrn.open(). A context manager: the archive is closed at the end
    of the with block (close() does it too). len(archive) is the number of
    entries, iterating gives them in archive order, and archive[name] the
    entry of that name ('/' or '\\' between components), or KeyError.
    """

    def __init__(self, state):
        self._state = state
        self._entries = [state.entry(i) for i in range(len(state))]
        self._names = None

    @property
    def path(self):
        """The path the archive was opened with."""
        return self._state.path

    @property
    def folders(self):
        """The folder records (list[str], with '/'), in the archive's order."""
        return self._state.folders

    @property
    def entries(self):
        """Every entry (list[qrn.Entry]), in archive order."""
        return list(self._entries)

    @property
    def damage(self):
        """None, or the damage found at the end of the walk, as qrndec reports it."""
        return self._state.damage

    @property
    def closed(self):
        """True once the archive is closed."""
        return self._state.closed

    def close(self):
        """Closes the archive. Entry facts stay readable; reading them does not.

        Streams opened with Entry.open() keep the archive open until they close.
        """
        self._state.close()

    def __enter__(self):
        """The archive itself."""
        return self

    def __exit__(self, *exc_info):
        """Closes the archive."""
        self.close()
        return False

    def __len__(self):
        """The number of entries."""
        return len(self._entries)

    def __iter__(self):
        """The entries, in archive order."""
        return iter(self._entries)

    def _find(self, name):
        if isinstance(name, _os.PathLike):
            name = _os.fspath(name)
        if not isinstance(name, (str, bytes)):
            raise TypeError("an entry name must be str or bytes, not %s" % type(name).__name__)
        if not self._state.closed:
            return self._state.find(name)
        # Closed: the names are still known (with '/').
        if isinstance(name, bytes):
            name = _os.fsdecode(name)
        if self._names is None:
            self._names = {}
            for index, entry in enumerate(self._entries):
                self._names.setdefault(entry.name, index)
        return self._names.get(name.replace("\\", "/"), -1)

    def __getitem__(self, name):
        """The entry of that name ('/' or '\\' between components); KeyError when there is none."""
        index = self._find(name)
        if index < 0:
            raise KeyError(name)
        return self._entries[index]

    def __contains__(self, name):
        """True when the archive holds an entry of that name."""
        try:
            return self._find(name) >= 0
        except TypeError:
            return False

    def get(self, name, default=None):
        """The entry of that name, or default."""
        index = self._find(name)
        return default if index < 0 else self._entries[index]

    def extract(self, dest, *, include=None, exclude=None, exact_length=False, keep_mp3=False,
                skip_existing=False, threads=None, progress=None):
        """Extracts the archive into the folder dest, as qrndec does; returns a qrn.Report.

        dest is made with its parents when missing. include and exclude are
        qrndec's -i and -x patterns (a str or a list of them); exact_length
        and keep_mp3 choose the output form of one-piece audio; with
        skip_existing an entry whose file exists is left alone. threads is
        qrndec's --threads (None: one per core). progress is None or a
        callable (name, done, total).

        Entries that fail are named in the report (report.failed), as qrndec
        names them; nothing is raised for them. An archive that can no longer
        be used, or a destination that cannot be made, raises qrn.Error with
        the report as its .report.
        """
        return self._state.extract(dest, include=include, exclude=exclude, exact_length=exact_length,
                                   keep_mp3=keep_mp3, skip_existing=skip_existing, threads=threads,
                                   progress=progress)

    def test(self, *, include=None, exclude=None, threads=None, progress=None):
        """Tests the archive as qrndec -t does: every chosen entry read whole, nothing written.

        Returns a qrn.Report; the options are those of extract().
        """
        return self._state.test(include=include, exclude=exclude, threads=threads, progress=progress)

    def __repr__(self):
        state = "closed" if self.closed else "%d entries" % len(self)
        return "<qrn.Archive %r %s>" % (self.path, state)


def open(path):
    """Opens the archive at path (str, bytes or os.PathLike); returns a qrn.Archive.

    The archive is read once to list its entries (no entry data is read) and
    kept open. Raises qrn.NotAnArchive when the file is not an archive of
    this format, or its header or folder list cannot be used (also for a
    FIFO, a device or a folder), and the usual OSError subclass when the
    system fails on the path (FileNotFoundError, PermissionError, ...).
    """
    return Archive(_qrn._open(path))


def pack(folder, archive, *, base=None, bitrate=None, vbr=None, store=False, drop_missing=False,
         threads=None, progress=None):
    """Packs folder into the archive at archive, as qrnpack does; returns a qrn.PackReport.

    Every subfolder becomes a folder record and every regular file an entry;
    WAV files are encoded as MP3 (bitrate: CBR kbit/s; vbr: VBR quality 0..9;
    store: keep every file as it is). With base, the archive base is updated:
    untouched entries are copied byte for byte, and with nothing changed the
    result is base itself, byte for byte; drop_missing leaves out entries
    whose file is gone. The archive is written under a temporary name and
    renamed into place only when whole. threads is qrnpack's --threads
    (None: one per core); progress is None or a callable (name, done, total).

    A run that could not start (a folder or base that cannot be used)
    raises qrn.Error with the report as its .report.
    """
    return _qrn.pack(folder, archive, base=base, bitrate=bitrate, vbr=vbr, store=store,
                     drop_missing=drop_missing, threads=threads, progress=progress)

# The compiled classes show as members of this package.
for _cls in (AudioInfo, Entry, Report, PackReport):
    _cls.__module__ = __name__
del _cls
