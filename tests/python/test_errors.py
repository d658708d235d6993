"""Each error: bad arrays raise ValueError naming what is wrong, before
anything is written; files that cannot be read raise pxr.PixarError with
pxr's message; a missing or wrong plug-in is named."""

import os
import pickle
import shutil
import subprocess
import sys

import numpy as np
import pytest
from conftest import CASES, pxr_message, run_pxr

import pxr

BAD_ARRAYS = [
    ("float samples", np.zeros((4, 4), np.float64), "float64 samples"),
    ("16-bit samples", np.zeros((4, 4, 3), np.uint16), "uint16 samples"),
    ("signed samples", np.zeros((4, 4), np.int8), "int8 samples"),
    ("booleans", np.zeros((4, 4), bool), "bool samples"),
    ("a list of ints", [[1, 2], [3, 4]], "int64 samples"),
    ("one dimension", np.zeros(16, np.uint8), "1 dimension;"),
    ("four dimensions", np.zeros((2, 2, 2, 2), np.uint8), "4 dimensions"),
    ("no channels", np.zeros((4, 4, 0), np.uint8), "0 channels"),
    ("five channels", np.zeros((4, 4, 5), np.uint8), "5 channels; a Pixar picture has 1 to 4"),
    ("no rows", np.zeros((0, 5), np.uint8), "0 x 5 (height x width)"),
    ("no columns", np.zeros((5, 0, 3), np.uint8), "5 x 0 (height x width)"),
    ("too tall", np.zeros((32768, 1), np.uint8), "1 x 32768 pixels; the Pixar plug-in takes 1 to 32767 rows and columns"),
    ("too wide", np.zeros((2, 40000, 2), np.uint8), "40000 x 2 pixels; the Pixar plug-in takes 1 to 32767 rows and columns"),
]


@pytest.mark.parametrize("array, words", [(a, w) for _, a, w in BAD_ARRAYS], ids=[n for n, _, _ in BAD_ARRAYS])
def test_bad_arrays_raise_value_error_naming_the_fault(tmp_path, array, words):
    target = tmp_path / "never.pxr"
    with pytest.raises(ValueError) as raised:
        pxr.write(target, array)
    assert words in str(raised.value)
    with pytest.raises(ValueError) as raised:
        pxr.encode(array)
    assert words in str(raised.value)
    assert os.listdir(tmp_path) == []


def _png(path):
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(100))


def _empty(path):
    path.write_bytes(b"")


def _directory(path):
    path.mkdir()


UNREADABLE = [
    ("missing", lambda p: None, "no such file", None),
    ("empty", _empty, "the file is empty", None),
    ("a directory", _directory, "is a directory, not a picture file", None),
    ("a PNG file", _png, "this is a PNG file, not a Pixar file", -30501),
]


@pytest.mark.parametrize("make, reason, code", [u[1:] for u in UNREADABLE], ids=[u[0] for u in UNREADABLE])
def test_unreadable_paths_raise_pixar_error_as_pxr_says(tmp_path, make, reason, code):
    path = tmp_path / "in.pxr"
    make(path)
    for call in (pxr.read, pxr.info):
        with pytest.raises(pxr.PixarError) as raised:
            call(path)
        error = raised.value
        assert (error.code, error.path, error.reason) == (code, str(path), reason)
    assert str(error) == pxr_message(run_pxr("info", path))


def test_pixar_error_survives_pickling():
    case = next(c for c in CASES if c.name == "TruncatedPlainTile")
    with pytest.raises(pxr.PixarError) as raised:
        pxr.read(case.path)
    copy = pickle.loads(pickle.dumps(raised.value))
    assert (str(copy), copy.code, copy.path, copy.reason) == (
        str(raised.value), raised.value.code, raised.value.path, raised.value.reason)
    assert isinstance(copy, Exception) and copy.code == case.code


def test_wrong_argument_types():
    with pytest.raises(TypeError):
        pxr.read(42)
    with pytest.raises(TypeError):
        pxr.decode("not bytes")
    with pytest.raises(ValueError, match="null byte"):
        pxr.read("a\0b.pxr")


def _python(code, **env):
    environment = {k: v for k, v in os.environ.items() if k != "PXR_PLUGIN"}
    environment.update(env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environment)


READ_ONE = "import pxr\ntry:\n    pxr.read({path!r})\nexcept pxr.PixarError as e:\n    print(e)\n"


def test_a_missing_or_wrong_plugin_is_named(tmp_path):
    case = next(c for c in CASES if c.name == "Plain8bit1chOneTile")
    code = READ_ONE.format(path=str(case.path))
    missing = tmp_path / "nowhere" / "Pixar.so"
    result = _python(code, PXR_PLUGIN=str(missing))
    assert result.stdout.strip() == f"{missing}: cannot load the Pixar plug-in: no plug-in at {missing}"
    # A library that is no plug-in: the file library itself.
    not_plugin = os.path.join(os.path.dirname(pxr.plugin_path()), "libPLUGIN.so")
    result = _python(code, PXR_PLUGIN=not_plugin)
    assert result.stdout.strip() == (
        f"{not_plugin}: cannot load the Pixar plug-in: {not_plugin} is not a plug-in: it has no PluginMain entry")


def test_a_package_without_a_plugin_says_where_it_looked(tmp_path):
    # A copy of the package with nothing beside the extension and nothing installed.
    package = tmp_path / "pxr"
    source = os.path.dirname(pxr.__file__)
    shutil.copytree(source, package, ignore=shutil.ignore_patterns("Pixar.so", "libPLUGIN.so", "__pycache__"))
    result = _python("import pxr\ntry:\n    pxr.plugin_path()\nexcept pxr.PixarError as e:\n    print(e)\n",
                     PYTHONPATH=str(tmp_path))
    # First where the installed tree keeps it, then beside the extension.
    message = result.stdout.strip()
    assert message.startswith("cannot find the Pixar plug-in: it is neither at "), message
    assert message.endswith(f" nor at {os.path.realpath(package)}/Pixar.so; PXR_PLUGIN may name it"), message
