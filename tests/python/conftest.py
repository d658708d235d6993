"""What the pxr package's tests share: the table of test files that the C++
tests read too (written by the test kit's pxr-make-test-files), the pxr
program to compare with, and small helpers."""

import atexit
import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

import numpy as np

MAKE_FILES = os.environ["PXR_TEST_MAKE_FILES"]
PXR = os.environ["PXR_TEST_PXR"]


@dataclass(frozen=True)
class FileCase:
    name: str
    code: int  # 0 for a readable file, else the code it is refused with
    width: int
    height: int
    channels: int
    path: Path

    def shape(self):
        return (self.height, self.width) if self.channels == 1 else (self.height, self.width, self.channels)

    @property
    def wide(self):
        """Whether the file holds 12-bit samples."""
        return self.path.with_suffix(".words").exists()

    def expected(self, depth=None):
        """The picture pxr.read must deliver: the stored words of a 12-bit
        file (uint16), else, or with depth=8, the 8-bit picture."""
        if self.wide and depth is None:
            return np.fromfile(self.path.with_suffix(".words"), dtype="<u2").reshape(self.shape())
        return np.fromfile(self.path.with_suffix(".pixels"), dtype=np.uint8).reshape(self.shape())


def _make_files():
    work = Path(tempfile.mkdtemp(prefix="pxr-test-files-"))
    atexit.register(shutil.rmtree, work, True)
    subprocess.run([MAKE_FILES, str(work)], check=True)
    cases = []
    for line in (work / "cases.tsv").read_text().splitlines():
        name, code, width, height, channels = line.split("\t")
        cases.append(FileCase(name, int(code), int(width), int(height), int(channels), work / f"{name}.pxr"))
    return cases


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
