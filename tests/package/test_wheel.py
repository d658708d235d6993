"""The wheel (dist/pxr-VERSION-cpXY-cpXY-linux_x86_64.whl) and pip install .
from a fresh checkout: each installed into a fresh venv that sees Debian's
numpy and Pillow, where the package reads, writes and opens through Pillow
with no variable set and the plug-in inside the package."""

import email
import os
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import numpy as np
import pytest

from conftest import ROOT, clean_environment, project_version

WHEEL = Path(os.environ["PXR_WHEEL"]).resolve()
# The plug-in files the package carries beside its extension: the deep
# build reads and writes 12-bit samples.
PLUGIN_FILES = {"Pixar.so", "PixarDeep.so", "libPLUGIN.so"}
SOURCES = {"__init__.py", "__main__.py", "pillow.py", "__init__.pyi", "py.typed"}
EXTENSION = "_pxr" + sysconfig.get_config_var("EXT_SUFFIX")


def test_the_wheel_is_named_described_and_whole():
    tag = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    assert WHEEL.name == f"pxr-{project_version()}-{tag}-{tag}-linux_x86_64.whl"
    with zipfile.ZipFile(WHEEL) as archive:
        names = archive.namelist()
        info = f"pxr-{project_version()}.dist-info"
        metadata = email.message_from_string(archive.read(f"{info}/METADATA").decode("utf-8"))
        wheel = email.message_from_bytes(archive.read(f"{info}/WHEEL"))
    assert {n for n in names if not n.startswith(info + "/")} == {f"pxr/{n}" for n in
                                                                   SOURCES | PLUGIN_FILES | {EXTENSION}}
    assert (metadata["Name"], metadata["Version"]) == ("pxr", project_version())
    assert metadata.get_all("Requires-Dist") == ["numpy"]
    assert metadata["License"] and metadata["Summary"]
    assert metadata["Description-Content-Type"] == "text/markdown"
    assert metadata.get_payload().strip() == (ROOT / "README.md").read_text().strip()
    assert wheel["Root-Is-Purelib"] == "false" and wheel["Tag"] == f"{tag}-{tag}-linux_x86_64"


# Run in the venv, from elsewhere, with nothing set: where everything comes
# from, and a read, a write, Pillow and python3 -m pxr at work.
CHECK = """
import os, subprocess, sys, numpy, pxr, pxr.pillow
from PIL import Image
package = os.path.dirname(pxr.__file__)
assert package.startswith(sys.prefix + os.sep), package
assert pxr.plugin_path() == os.path.join(package, "Pixar.so"), pxr.plugin_path()
case, expected, out = sys.argv[1], numpy.load(sys.argv[2]), sys.argv[3]
assert numpy.array_equal(pxr.read(case), expected)
with Image.open(case) as image:
    assert numpy.array_equal(numpy.asarray(image), expected)
pxr.write(out, expected)
assert numpy.array_equal(pxr.read(out), expected)
Image.fromarray(expected).save(out + ".pillow.pxr")
assert numpy.array_equal(pxr.read(out + ".pillow.pxr"), expected)
words, stored = sys.argv[4], numpy.load(sys.argv[5])
assert numpy.array_equal(pxr.read(words), stored)
shown = subprocess.run([sys.executable, "-m", "pxr", out], capture_output=True, text=True, check=True)
assert shown.stdout.startswith(out + "\\n  file size:"), shown.stdout
print(package)
"""


def _venv(where):
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(where)], check=True,
                   env=clean_environment())
    return where / "bin" / "python"


def _works_in(python, readable, tmp_path):
    case = next(c for c in readable if c.name == "Encoded8bit4chTiled")
    expected = tmp_path / "expected.npy"
    np.save(expected, case.pixels())
    # A 12-bit file's stored words, through the deep plug-in beside the extension.
    wide = next(c for c in readable if c.name == "Encoded12bit3chTiled")
    stored = tmp_path / "stored.npy"
    np.save(stored, np.fromfile(wide.path.with_suffix(".words"), dtype="<u2").reshape(wide.height, wide.width, 3))
    result = subprocess.run([str(python), "-c", CHECK, str(case.path), str(expected), str(tmp_path / "out.pxr"),
                             str(wide.path), str(stored)],
                            capture_output=True, text=True, cwd=tmp_path, env=clean_environment())
    assert result.returncode == 0, result.stderr
    return Path(result.stdout.strip())


def test_the_wheel_works_in_a_fresh_venv(readable, tmp_path):
    python = _venv(tmp_path / "venv")
    subprocess.run([str(python), "-m", "pip", "install", "--no-index", "--quiet", str(WHEEL)], check=True,
                   env=clean_environment())
    package = _works_in(python, readable, tmp_path)
    assert {p.name for p in package.iterdir() if p.name != "__pycache__"} == SOURCES | PLUGIN_FILES | {EXTENSION}


def _checkout(target):
    """The files a clone of this tree holds (with what is not committed yet), nothing built."""
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout.split(b"\0")
    for name in filter(None, listed):
        source = ROOT / os.fsdecode(name)
        if source.is_file():
            destination = target / os.fsdecode(name)
            destination.parent.mkdir(parents=True, exist_ok=True)
            destination.write_bytes(source.read_bytes())
            destination.chmod(source.stat().st_mode & 0o777)
    assert (target / "pyproject.toml").is_file() and not (target / "build").exists()


def test_pip_install_from_a_fresh_checkout_works_offline(readable, tmp_path):
    if not (ROOT / ".git").exists():
        pytest.fail(f"{ROOT} is no git checkout: the files of a fresh one cannot be told")
    checkout = tmp_path / "checkout"
    _checkout(checkout)
    python = _venv(tmp_path / "venv")
    jobs = os.environ.get("PXR_JOBS", str(os.cpu_count() or 2))
    result = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", "."],
                            cwd=checkout, capture_output=True, text=True,
                            env=clean_environment(CMAKE_BUILD_PARALLEL_LEVEL=jobs))
    assert result.returncode == 0, result.stdout[-5000:] + result.stderr[-5000:]
    _works_in(python, readable, tmp_path)
