"""What the pxr package's tests share: the table of test files that the C++
tests read too (written by the test kit's pxr-make-test-files), the pxr
program to compare with, and small helpers."""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from file_cases import make_cases  # noqa: E402

MAKE_FILES = os.environ["PXR_TEST_MAKE_FILES"]
PXR = os.environ["PXR_TEST_PXR"]


def _make_files():
    work = Path(tempfile.mkdtemp(prefix="pxr-test-files-"))
    atexit.register(shutil.rmtree, work, True)
    return make_cases(MAKE_FILES, work)


CASES = _make_files()
READABLE = [c for c in CASES if c.code == 0]
MALFORMED = [c for c in CASES if c.code != 0]


def pytest_generate_tests(metafunc):
    for name, cases in (("readable", READABLE), ("malformed", MALFORMED), ("any_file", CASES)):
        if name in metafunc.fixturenames:
            metafunc.parametrize(name, cases, ids=[c.name for c in cases])


def run_pxr(*args):
    return subprocess.run([PXR, *map(str, args)], capture_output=True, text=True, errors="surrogateescape")


def pxr_message(result):
    """pxr's one-line error, without the program's name."""
    assert result.returncode == 1, result
    line = result.stderr.strip()
    assert line.startswith("pxr: ") and "\n" not in line, line
    return line[len("pxr: "):]


def picture(shape, seed=0):
    return np.random.default_rng(seed).integers(0, 256, size=shape, dtype=np.uint8)


def pam_bytes(array):
    """A PAM file of the picture, as pxr reads it."""
    height, width = array.shape[:2]
    channels = 1 if array.ndim == 2 else array.shape[2]
    kind = {1: "GRAYSCALE", 2: "GRAYSCALE_ALPHA", 3: "RGB", 4: "RGB_ALPHA"}[channels]
    header = f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH {channels}\nMAXVAL 255\nTUPLTYPE {kind}\nENDHDR\n"
    return header.encode() + np.ascontiguousarray(array).tobytes()
