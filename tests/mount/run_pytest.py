"""Runs the mount's tests (real FUSE mounts) with pytest, for ctest.

Without FUSE on the machine (no /dev/fuse, no fusermount3, or not allowed
to mount) the tests are skipped (exit 77) with a message, except in CI
(CI=true), where that is a failure: CI must never skip them silently.
pytest's "no tests collected" (exit 5) is a failure.
"""
import os
import shutil
import sys


def fuse_missing():
    if not os.path.exists("/dev/fuse"):
        return "there is no /dev/fuse"
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as error:
        return "/dev/fuse cannot be opened (%s)" % error.strerror
    if shutil.which("fusermount3") is None:
        return "fusermount3 is missing (apt-get install fuse3)"
    return None


def main():
    missing = fuse_missing()
    if missing:
        if os.environ.get("CI", "").lower() == "true":
            print("mount.fuse: %s: the mount's tests cannot run, and CI must run them" % missing)
            return 1
        print("mount.fuse: %s: the mount's tests are skipped" % missing)
        return 77
    try:
        import pytest
    except ImportError:
        print("mount.fuse: pytest is missing for %s (apt-get install python3-pytest)" % sys.executable)
        return 1 if os.environ.get("CI", "").lower() == "true" else 77
    code = pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]])
    if code == 5:
        print("mount.fuse: pytest collected no tests")
        return 1
    return int(code)


sys.exit(main())
