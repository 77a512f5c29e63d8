"""Runs the Python module's tests with pytest, for ctest.

pytest's "no tests collected" (exit 5) is a failure here; a missing pytest
skips the test (exit 77, which ctest is told means skipped) with a message.
"""
import sys

try:
    import pytest
except ImportError:
    print("python.module: pytest is missing for %s (apt-get install python3-pytest): "
          "the Python module's tests are skipped" % sys.executable)
    sys.exit(77)

code = pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]])
if code == 5:
    print("python.module: pytest collected no tests")
    sys.exit(1)
sys.exit(int(code))
