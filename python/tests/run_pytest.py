"""Runs the torv package's tests under pytest, or reports why they cannot run (exit 77, which
ctest counts as skipped)."""
import os
import sys

SKIPPED = 77

for module, package in (("pytest", "python3-pytest"), ("numpy", "python3-numpy"),
                        ("scipy", "python3-scipy")):
    try:
        __import__(module)
    except ImportError:
        print(f"torv Python tests skipped: {module} is not installed ({package})")
        sys.exit(SKIPPED)
try:
    import torv  # noqa: F401
except ImportError as error:
    print(f"torv Python tests skipped: the torv module cannot be imported ({error})")
    sys.exit(SKIPPED)

import pytest  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", here] + sys.argv[1:]))
