"""Fixtures of the mount's tests: the built programs (paths from the
environment ctest sets), the generated archives and the demo archive,
qrndec's extraction of each as the oracle, and mounts that are made and
unmounted by their state (the mount point's device, the process's end),
never by the clock."""
import os
import pathlib
import select
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _program(variable, relative):
    path = os.environ.get(variable) or str(ROOT / "build" / "release" / relative)
    if not os.access(path, os.X_OK):
        pytest.fail("%s: no built program at %s" % (variable, path))
    return path


@pytest.fixture(scope="session")
def qrnmount():
    return _program("QRN_QRNMOUNT", "src/mount/qrnmount")


@pytest.fixture(scope="session")
def qrndec():
    return _program("QRN_QRNDEC", "src/terminal/qrndec")


@pytest.fixture(scope="session")
def archives(tmp_path_factory):
    """name -> path: the generated archives, and the demo archive."""
    maker = _program("QRN_MAKE_MOUNT_ARCHIVES", "tests/mount/make_mount_archives")
    folder = tmp_path_factory.mktemp("archives")
    made = {}
    for name in ("mixed", "cut"):
        path = folder / (name + ".qrn")
        subprocess.run([maker, name, str(path)], check=True, stdout=subprocess.DEVNULL)
        made[name] = path
    made["demo"] = pathlib.Path(os.environ.get("QRN_DEMO_ARCHIVE") or ROOT / "examples" / "demo.qrn")
    return made


@pytest.fixture(scope="session")
def extracted(qrndec, tmp_path_factory):
    """extracted(archive, options) -> the folder qrndec writes it to."""
    done = {}

    def extract(archive, options=()):
        key = (str(archive), tuple(options))
        if key not in done:
            folder = tmp_path_factory.mktemp("extracted")
            # -k: every entry qrndec can write is written, whatever comes
            # before it.
            subprocess.run([qrndec, "-q", "-k", *options, str(archive), str(folder)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            done[key] = folder
        return done[key]

    return extract


def _device(path):
    return os.stat(path).st_dev


def _pids_serving(program, mountpoint):
    """The processes of `program` whose command line ends with `mountpoint`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        words = [w for w in words if w]
        if len(words) >= 2 and words[-1] == os.fsencode(str(mountpoint)) and \
                os.path.realpath(os.fsdecode(words[0])) == os.path.realpath(program):
            found.append(int(entry))
    return found


def _wait_for_end(pid):
    """Waits until process `pid` (not a child) has ended."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return
    try:
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        # A mount that never ends fails the test rather than hanging it.
        assert poller.poll(120_000), "qrnmount (pid %d) did not end after its unmount" % pid
    finally:
        os.close(fd)


class Mount:
    """One qrnmount of an archive: in the background (qrnmount returns once
    the mount is ready), or in the foreground with -f (ready once the mount
    point's device changes)."""

    def __init__(self, program, archive, mountpoint, options=(), foreground=False, env=None):
        self.program = program
        self.archive = pathlib.Path(archive)
        self.path = pathlib.Path(mountpoint)
        self.options = list(options)
        self.foreground = foreground
        self.env = dict(os.environ, **(env or {}))
        self.process = None
        self.pid = None
        self.stderr_path = self.path.parent / (self.path.name + ".stderr")
        self.returncode = None

    def __enter__(self):
        self.path.mkdir(parents=True, exist_ok=True)
        before = _device(self.path)
        command = [self.program, *(["-f"] if self.foreground else []), *self.options,
                   str(self.archive), str(self.path)]
        with open(self.stderr_path, "wb") as err:
            if self.foreground:
                self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err,
                                                env=self.env)
                # Mounted, or ended without a mount.
                while _device(self.path) == before:
                    try:
                        code = self.process.wait(timeout=0.05)
                    except subprocess.TimeoutExpired:
                        continue
                    pytest.fail("qrnmount -f ended (%d) without mounting: %s" % (code, self.stderr()))
                self.pid = self.process.pid
            else:
                done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=err, env=self.env)
                assert done.returncode == 0, "qrnmount failed (%d): %s" % (done.returncode, self.stderr())
                # It returns once the mount is ready.
                assert _device(self.path) != before, "qrnmount returned before its mount was ready"
                pids = _pids_serving(self.program, self.path)
                assert len(pids) == 1, pids
                self.pid = pids[0]
        return self

    def stderr(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def unmount(self):
        if self.pid is None:
            return
        subprocess.run(["fusermount3", "-u", str(self.path)], check=True)
        if self.process is not None:
            self.returncode = self.process.wait(timeout=120)
        else:
            _wait_for_end(self.pid)
        self.pid = None

    def __exit__(self, *exc):
        try:
            self.unmount()
        except subprocess.CalledProcessError:
            # Still busy (a file left open by a failed test): lazily.
            subprocess.run(["fusermount3", "-u", "-z", str(self.path)])
            if self.process is not None:
                self.process.wait(timeout=120)
        return False


@pytest.fixture
def mount(qrnmount, tmp_path):
    """mount(archive, options=(), foreground=False, env=None, point=None) -> a Mount to use in `with`."""
    count = [0]

    def make(archive, options=(), foreground=False, env=None, point=None):
        count[0] += 1
        return Mount(qrnmount, archive, point or tmp_path / ("mnt%d" % count[0]), options, foreground, env)

    return make
