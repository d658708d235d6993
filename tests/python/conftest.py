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


# The mappings between a 12-bit file's stored words and other samples,
# worked out here in numpy's arithmetic, to hold the package's to.
def sixteen_of_words(words):
    """16-bit samples (white 65535) of stored words: round(w x 65535 / 2048)
    up to white 2048, headroom white, below black and above 4095 black."""
    words = np.asarray(words, dtype=np.int64)
    scaled = np.floor(np.minimum(words, 2048) * 65535 / 2048 + 0.5)
    return np.where(words <= 2048, scaled, np.where(words < 3072, 65535, 0)).astype(np.uint16)


def words_of_sixteen(samples):
    """Stored words of 16-bit samples: round(x x 2048 / 65535)."""
    return np.floor(np.asarray(samples, dtype=np.float64) * 2048 / 65535 + 0.5).astype(np.uint16)


def floats_of_words(words):
    """Floats of stored words: w / 2048 below 3072, (w - 4096) / 2048 below black, 0 above 4095."""
    words = np.asarray(words, dtype=np.float64)
    return np.where(words < 3072, words, np.where(words < 4096, words - 4096, 0)).astype(np.float32) / 2048


def words_of_floats(floats):
    """Stored words of floats: round(f x 2048) held to -1024..3071, below 0 stored as value + 4096; NaN 0."""
    scaled = np.clip(np.round(np.nan_to_num(np.asarray(floats, dtype=np.float64) * 2048)), -1024, 3071)
    return np.where(scaled < 0, scaled + 4096, scaled).astype(np.uint16)


def words_of_bytes(samples):
    """Stored words of 8-bit samples: white 255 is white 2048, round(v x 2048 / 255)."""
    return np.floor(np.asarray(samples, dtype=np.float64) * 2048 / 255 + 0.5).astype(np.uint16)
