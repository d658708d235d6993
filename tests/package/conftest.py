"""What the release packages' tests share (scripts/package --check runs them):
the Debian packages named by PXR_DEBS (one path a line) and the zip named
by PXR_ZIP, unpacked once into a temporary root each (the .debs together,
as they are installed); the table of test files written by PXR_MAKE_TEST_FILES
(the test kit's pxr-make-test-files), with the pictures they hold; and an
environment that names no build tree and no plug-in."""

import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from file_cases import make_cases  # noqa: E402

# Package name -> .deb.
DEBS = {Path(p).name.split("_")[0]: Path(p).resolve() for p in os.environ["PXR_DEBS"].split()}
DEB = DEBS["pxr"]
ZIP = Path(os.environ["PXR_ZIP"]).resolve()
MAKE_FILES = os.environ["PXR_MAKE_TEST_FILES"]


def project_version():
    """The version of CMake's one project(VERSION)."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(pxr VERSION (\d+\.\d+\.\d+)", text).group(1)


def clean_environment(**extra):
    """Ours, without anything that would point a program at a build tree or a plug-in."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PXR_PLUGIN", "PYTHONPATH", "LD_LIBRARY_PATH", "LD_PRELOAD", "WINEPATH")}
    env["PATH"] = "/usr/bin:/bin"
    env.update(extra)
    return env


@pytest.fixture(scope="session")
def readable(tmp_path_factory):
    """The readable Pixar files of the test kit's table."""
    cases = [c for c in make_cases(MAKE_FILES, tmp_path_factory.mktemp("cases")) if c.code == 0]
    assert len(cases) > 10
    return cases


@pytest.fixture(scope="session")
def deb_root(tmp_path_factory):
    """Every .deb unpacked as dpkg-deb -x unpacks it, into one root somewhere
    they were never built."""
    root = tmp_path_factory.mktemp("deb") / "root"
    for deb in DEBS.values():
        subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    return root


@pytest.fixture(scope="session")
def zip_root(tmp_path_factory):
    """The zip unpacked; its one top folder."""
    where = tmp_path_factory.mktemp("zip")
    with zipfile.ZipFile(ZIP) as archive:
        archive.extractall(where)
    tops = os.listdir(where)
    assert tops == [ZIP.stem], tops
    return where / ZIP.stem


def read_pam(path):
    """A P7 file as pxr writes it: (height, width, depth) uint8 and its tuple type."""
    data = Path(path).read_bytes()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(" ", 1) for line in data[:end].decode().splitlines()[1:-1])
    width, height, depth = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
    assert fields["MAXVAL"] == "255"
    pixels = np.frombuffer(data[end:], dtype=np.uint8)
    assert pixels.size == width * height * depth
    return pixels.reshape(height, width, depth), fields["TUPLTYPE"]


def read_png(path):
    """A PNG's pixels through Pillow, as (height, width, channels)."""
    from PIL import Image
    with Image.open(path) as image:
        image.load()
        array = np.asarray(image)
    return array if array.ndim == 3 else array[:, :, np.newaxis]


def copy_case(case, folder):
    target = Path(folder) / case.path.name
    shutil.copyfile(case.path, target)
    return target
