"""The table of test files that the C++ tests read too, as the test kit's
pxr-make-test-files writes it into a folder: cases.tsv, and for each case a
.pxr file with its 8-bit picture (.pixels) and, for a 12-bit file, its stored
words (.words)."""

import subprocess
from dataclasses import dataclass
from pathlib import Path

import numpy as np


@dataclass(frozen=True)
class FileCase:
    name: str
    code: int  # 0 for a readable file, else the code it is refused with
    width: int
    height: int
    channels: int
    path: Path

    def shape(self):
        """A picture's shape as numpy holds it: a gray one has no third axis."""
        return (self.height, self.width) if self.channels == 1 else (self.height, self.width, self.channels)

    @property
    def wide(self):
        """Whether the file holds 12-bit samples."""
        return self.path.with_suffix(".words").exists()

    def pixels(self):
        """The 8-bit picture, rows of interleaved samples: (height, width, channels)."""
        return np.fromfile(self.path.with_suffix(".pixels"), dtype=np.uint8).reshape(
            self.height, self.width, self.channels)

    def expected(self, depth=None):
        """The picture pxr.read must deliver: the stored words of a 12-bit
        file (uint16), else, or with depth=8, the 8-bit picture."""
        if self.wide and depth is None:
            return np.fromfile(self.path.with_suffix(".words"), dtype="<u2").reshape(self.shape())
        return self.pixels().reshape(self.shape())


def make_cases(make_files, work):
    """Every case, written into the folder work by the program make_files."""
    work = Path(work)
    subprocess.run([str(make_files), str(work)], check=True)
    cases = []
    for line in (work / "cases.tsv").read_text().splitlines():
        name, code, width, height, channels = line.split("\t")
        cases.append(FileCase(name, int(code), int(width), int(height), int(channels), work / f"{name}.pxr"))
    return cases
