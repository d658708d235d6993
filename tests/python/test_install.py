"""Where the package finds the plug-in: $PXR_PLUGIN, else where cmake
--install put it (relative to the package), else beside itself (the build
tree's package)."""

import io
import os
import shutil
import subprocess
import sys

import numpy as np
from conftest import CASES

import pxr

CASE = next(c for c in CASES if c.name == "Encoded8bit3chTiled")
REPORT = (
    "import sys, numpy, pxr, pxr.pillow\n"
    "from PIL import Image\n"
    "print(pxr.plugin_path())\n"
    "numpy.save(sys.stdout.buffer, pxr.read(sys.argv[1]))\n"
    "assert numpy.array_equal(numpy.asarray(Image.open(sys.argv[1])), pxr.read(sys.argv[1]))\n"
)


def _run(path_entry, cwd, **env):
    environment = {k: v for k, v in os.environ.items() if k not in ("PXR_PLUGIN", "PYTHONPATH")}
    environment.update(PYTHONPATH=str(path_entry), **env)
    result = subprocess.run([sys.executable, "-c", REPORT, str(CASE.path)], capture_output=True, cwd=cwd,
                            env=environment)
    assert result.returncode == 0, result.stderr.decode()
    first, _, rest = result.stdout.partition(b"\n")
    return first.decode(), np.load(io.BytesIO(rest))


def test_beside_itself_in_the_build_tree(tmp_path):
    package = os.path.dirname(pxr.__file__)
    where, array = _run(os.path.dirname(package), tmp_path)
    assert where == os.path.join(package, "Pixar.so")
    np.testing.assert_array_equal(array, CASE.expected())


def test_the_environment_comes_first(tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    package = os.path.dirname(pxr.__file__)
    # The deep build lies beside the plug-in wherever that is.
    for name in ("Pixar.so", "PixarDeep.so", "libPLUGIN.so"):
        shutil.copy(os.path.join(package, name), elsewhere / name)
    where, array = _run(os.path.dirname(package), tmp_path, PXR_PLUGIN=str(elsewhere / "Pixar.so"))
    assert where == str(elsewhere / "Pixar.so")
    np.testing.assert_array_equal(array, CASE.expected())


def test_where_cmake_install_puts_it(tmp_path):
    prefix = tmp_path / "prefix"
    # cmake itself runs without the sanitizer runtimes a sanitized tree preloads.
    plain = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    for component in ("plugin", "python"):
        subprocess.run([os.environ["PXR_TEST_CMAKE"], "--install", os.environ["PXR_TEST_BUILD_DIR"], "--prefix",
                        str(prefix), "--component", component], check=True, capture_output=True, env=plain)
    site = prefix / os.environ["PXR_TEST_PYTHON_INSTALL_DIR"]
    installed = sorted(os.listdir(site / "pxr"))
    assert "Pixar.so" not in installed and "__init__.py" in installed and "pillow.py" in installed
    # Moved after installing, as a package's files may be: the plug-in is
    # found relative to the package.
    moved = tmp_path / "moved"
    prefix.rename(moved)
    site = moved / os.environ["PXR_TEST_PYTHON_INSTALL_DIR"]
    where, array = _run(site, tmp_path)
    plugin = moved / os.environ["PXR_TEST_PLUGIN_INSTALL_DIR"] / "Pixar.so"
    assert os.path.samefile(where, plugin)
    np.testing.assert_array_equal(array, CASE.expected())
