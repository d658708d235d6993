"""Each error: bad arrays raise ValueError naming what is wrong, before
anything is written; files that cannot be read raise pxr.PixarError with
pxr's message; a missing or wrong plug-in is named."""

import errno
import json
import os
import pickle
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import pytest
from conftest import CASES, pxr_message, run_pxr

import pxr

BAD_ARRAYS = [
    # name, array, depth, the words of the message besides the array's shape
    ("32-bit samples", np.zeros((4, 4, 3), np.uint32), None, "holds uint32 samples; a Pixar picture takes"),
    ("signed 16-bit samples", np.zeros((4, 4), np.int16), None, "holds int16 samples"),
    ("signed samples", np.zeros((4, 4), np.int8), None, "holds int8 samples"),
    ("a list of ints", [[1, 2], [3, 4]], None, "holds int64 samples"),
    ("complex samples", np.zeros((4, 4), np.complex64), None, "holds complex64 samples"),
    ("objects", np.full((4, 4), None), None, "holds object samples"),
    ("text", np.full((4, 4), "a"), None, "holds str32 samples"),
    ("depth=16 of floats", np.zeros((4, 4), np.float32), 16, "holds float32 samples; depth=16 takes uint16 ones"),
    ("depth=16 of bytes", np.zeros((4, 4), np.uint8), 16, "holds uint8 samples; depth=16 takes uint16 ones"),
    ("one dimension", np.zeros(16, np.uint8), None, "and dtype uint8 has 1 dimension;"),
    ("four dimensions", np.zeros((2, 2, 2, 2), np.uint16), None, "and dtype uint16 has 4 dimensions"),
    ("no channels", np.zeros((4, 4, 0), np.uint8), None, "has 0 channels"),
    ("five channels", np.zeros((4, 4, 5), np.float64), None, "and dtype float64 has 5 channels; a Pixar picture has 1 to 4"),
    ("no rows", np.zeros((0, 5), np.uint8), None, "is 0 x 5 (height x width)"),
    ("no columns", np.zeros((5, 0, 3), bool), None, "and dtype bool is 5 x 0 (height x width)"),
    ("too tall", np.zeros((32768, 1), np.uint8), None,
     "1 x 32768 pixels; the Pixar plug-in takes 1 to 32767 rows and columns"),
    ("too wide", np.zeros((2, 40000, 2), np.uint8), None,
     "40000 x 2 pixels; the Pixar plug-in takes 1 to 32767 rows and columns"),
]


@pytest.mark.parametrize("array, depth, words", [row[1:] for row in BAD_ARRAYS], ids=[row[0] for row in BAD_ARRAYS])
def test_bad_arrays_raise_value_error_naming_the_fault(tmp_path, array, depth, words):
    target = tmp_path / "never.pxr"
    shape = np.asarray(array).shape
    for call in (lambda: pxr.write(target, array, depth=depth), lambda: pxr.encode(array, depth=depth)):
        with pytest.raises(ValueError) as raised:
            call()
        assert words in str(raised.value)
        if "pixels" not in words:  # the size's own message names the picture's size
            assert str(raised.value).startswith(f"the array of shape {shape} "), raised.value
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
    if code is None:
        assert str(error) == pxr_message(run_pxr("info", path))
    else:
        # pxr itself reads PNG files, so only the package refuses this one.
        assert str(error) == f"{path}: {reason} (error {code})"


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
WHERE = "import pxr\ntry:\n    print(pxr.plugin_path())\nexcept FileNotFoundError as e:\n    print(type(e).__name__, e.filename)\n"


def test_a_missing_or_wrong_plugin_is_named(tmp_path):
    case = next(c for c in CASES if c.name == "Plain8bit1chOneTile")
    code = READ_ONE.format(path=str(case.path))
    missing = tmp_path / "nowhere" / "Pixar.so"
    result = _python(code, PXR_PLUGIN=str(missing))
    assert result.stdout.strip() == f"{missing}: cannot load the Pixar plug-in: no plug-in at {missing}"
    # plugin_path() says so too, rather than naming a file that is not there.
    assert _python(WHERE, PXR_PLUGIN=str(missing)).stdout.strip() == f"PixarFileNotFoundError {missing}"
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


NO_DEEP = """
import sys, numpy, pxr
eight, twelve, out = sys.argv[1:]
print(pxr.read(eight).dtype, pxr.read(eight, dtype="float32").dtype, pxr.read(twelve, depth=8).dtype,
      pxr.info(twelve)["bits"])
pxr.write(out, pxr.read(eight))
print(numpy.array_equal(pxr.read(out), pxr.read(eight)))
for call in (lambda: pxr.read(eight, depth=16), lambda: pxr.read(twelve), lambda: pxr.read(twelve, dtype="float32"),
             lambda: pxr.write(out, numpy.zeros((2, 3), numpy.uint16))):
    try:
        call()
        print("read")
    except pxr.PixarError as e:
        print(e)
"""


@pytest.mark.parametrize("deep", ["missing", "damaged"])
def test_eight_bits_need_only_the_plain_plugin(tmp_path, deep):
    """Without a deep plug-in that loads, 8-bit files read and write, and a
    12-bit file reads narrowed; its words, and 12-bit saves, raise PixarError
    naming the deep plug-in."""
    package = tmp_path / "pxr"
    shutil.copytree(os.path.dirname(pxr.__file__), package, ignore=shutil.ignore_patterns("PixarDeep.so", "__pycache__"))
    if deep == "damaged":
        (package / "PixarDeep.so").write_bytes(b"not a library")
    eight = next(c for c in CASES if c.name == "Encoded8bit3chTiled").path
    twelve = next(c for c in CASES if c.name == "Encoded12bit4chTiled").path
    result = _python(NO_DEEP.replace("eight, twelve, out = sys.argv[1:]",
                                     f"eight, twelve, out = {str(eight)!r}, {str(twelve)!r}, {str(tmp_path / 'out.pxr')!r}"),
                     PYTHONPATH=str(tmp_path))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[:3] == ["uint8 float32 uint8 12", "True", "read"], lines
    where = package / "PixarDeep.so"
    why = (f"{where}: the deep Pixar plug-in, which keeps 12-bit samples, is not beside the plug-in"
           if deep == "missing" else f"{where}: cannot load the deep Pixar plug-in: ")
    assert len(lines) == 6 and all(line.startswith(why) for line in lines[3:]), lines


def _missing(folder):
    return folder / "missing.pxr"


def _a_directory(folder):
    (folder / "dir.pxr").mkdir()
    return folder / "dir.pxr"


def _under_a_file(folder):
    (folder / "plain").write_bytes(b"x")
    return folder / "plain" / "in.pxr"


def _unreadable(folder):
    path = folder / "locked.pxr"
    path.write_bytes(next(c for c in CASES if c.name == "Plain8bit1chOneTile").path.read_bytes())
    path.chmod(0)
    return path


def _in_a_missing_folder(folder):
    return folder / "nowhere" / "out.pxr"


def _in_a_closed_folder(folder):
    (folder / "closed").mkdir()
    (folder / "closed").chmod(0o555)
    return folder / "closed" / "out.pxr"


def _damaged(folder):
    path = folder / "damaged.pxr"
    path.write_bytes(next(c for c in CASES if c.name == "TruncatedPlainTile").path.read_bytes())
    return path


# What each failure raises: the OSError kind Python gives its errno (and so
# what `except FileNotFoundError` catches), always also a PixarError. The
# permission rows need a user the file modes bind, which root is not.
ERROR_KINDS = [
    # name, operation, make the path, OSError kind, errno, as a user modes bind
    ("read a missing file", "read", _missing, FileNotFoundError, errno.ENOENT, False),
    ("info of a missing file", "info", _missing, FileNotFoundError, errno.ENOENT, False),
    ("read a directory", "read", _a_directory, IsADirectoryError, errno.EISDIR, False),
    ("read below a plain file", "read", _under_a_file, NotADirectoryError, errno.ENOTDIR, False),
    ("read a file without read permission", "read", _unreadable, PermissionError, errno.EACCES, True),
    ("write into a missing folder", "write", _in_a_missing_folder, FileNotFoundError, errno.ENOENT, False),
    ("write over a directory", "write", _a_directory, IsADirectoryError, errno.EISDIR, False),
    ("write into a folder without write permission", "write", _in_a_closed_folder, PermissionError, errno.EACCES,
     True),
    ("read a damaged file", "read", _damaged, pxr.PixarError, None, False),
]

# Makes the failure happen and says what was raised, in this process or in
# one of an unprivileged user's.
ATTEMPT = """
import json, sys, numpy, pxr
operation, path = sys.argv[1], sys.argv[2]
try:
    if operation == "write":
        pxr.write(path, numpy.zeros((2, 3), numpy.uint8))
    else:
        getattr(pxr, operation)(path)
except OSError as error:
    print(json.dumps({"kinds": [k.__name__ for k in type(error).__mro__], "errno": error.errno,
                      "filename": error.filename, "path": error.path, "message": str(error)}))
"""

NOBODY = 65534


def _attempt(operation, path, unprivileged, package):
    command = [sys.executable, "-c", ATTEMPT, operation, str(path)]
    environment = {k: v for k, v in os.environ.items() if k != "PXR_PLUGIN"}
    if unprivileged and os.geteuid() == 0:
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            pytest.skip("running as root, and setpriv (util-linux) is missing to run this as another user")
        # Everything that user needs lies in a folder it may read: the
        # package, and the sanitizer's suppressions in a sanitized tree.
        command = [setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *command]
        environment["PYTHONPATH"] = str(package)
        if "suppressions=" in environment.get("LSAN_OPTIONS", ""):
            options = dict(o.split("=", 1) for o in environment["LSAN_OPTIONS"].split(":") if "=" in o)
            copy = package.parent / "lsan.supp"
            shutil.copyfile(options["suppressions"], copy)
            options["suppressions"] = str(copy)
            environment["LSAN_OPTIONS"] = ":".join(f"{k}={v}" for k, v in options.items())
    result = subprocess.run(command, capture_output=True, text=True, env=environment, cwd=package.parent)
    assert result.returncode == 0 and result.stdout, result.stderr
    return json.loads(result.stdout)


@pytest.fixture(scope="module")
def open_folder():
    """A folder any user may enter, with a copy of the package in it."""
    folder = Path(tempfile.mkdtemp(prefix="pxr-errors-"))
    folder.chmod(0o755)
    shutil.copytree(os.path.dirname(pxr.__file__), folder / "package" / "pxr",
                    ignore=shutil.ignore_patterns("__pycache__"))
    yield folder
    for path in folder.rglob("*"):
        if path.is_dir() and not path.is_symlink():
            path.chmod(0o755)
    shutil.rmtree(folder)


@pytest.mark.parametrize("operation, make, kind, number, unprivileged", [row[1:] for row in ERROR_KINDS],
                         ids=[row[0] for row in ERROR_KINDS])
def test_each_failure_raises_the_oserror_kind_python_users_catch(open_folder, request, operation, make, kind,
                                                                  number, unprivileged):
    folder = open_folder / request.node.callspec.id.replace(" ", "-")
    folder.mkdir()
    folder.chmod(0o755)
    path = make(folder)
    before = sorted(folder.rglob("*"))
    raised = _attempt(operation, path, unprivileged, open_folder / "package")
    assert kind.__name__ in raised["kinds"] and "PixarError" in raised["kinds"], raised
    if kind is not pxr.PixarError:
        assert raised["kinds"][0] == "Pixar" + kind.__name__, raised
    assert (raised["errno"], raised["filename"], raised["path"]) == (number, str(path), str(path))
    assert raised["message"].startswith(f"{path}: "), raised
    # A failed write leaves nothing behind.
    assert sorted(folder.rglob("*")) == before


def test_empty_input_is_empty_as_pxr_says(tmp_path):
    empty = tmp_path / "empty.pxr"
    empty.write_bytes(b"")
    assert pxr_message(run_pxr("info", empty)) == f"{empty}: the file is empty"
    for data in (b"", bytearray(), memoryview(b"x")[:0]):
        with pytest.raises(pxr.PixarError) as raised:
            pxr.decode(data)
        error = raised.value
        assert (str(error), error.reason, error.code, error.path) == ("the file is empty", "the file is empty", None, None)


def test_max_pixels_bounds_the_picture_before_it_is_read(monkeypatch):
    from PIL import Image

    # As Pillow's decompression-bomb limit, unless a caller changed it.
    assert pxr.MAX_PIXELS == int(1024 * 1024 * 1024 // 4 // 3) == Image.MAX_IMAGE_PIXELS
    case = next(c for c in CASES if c.name == "Encoded12bit4chTiled")
    pixels = case.width * case.height
    data = case.path.read_bytes()
    for limit, allowed in ((pixels, True), (pixels - 1, False), (1, False), (None, True)):
        monkeypatch.setattr(pxr, "MAX_PIXELS", limit)
        for read, path in ((lambda: pxr.read(case.path), str(case.path)), (lambda: pxr.decode(data), None)):
            if allowed:
                np.testing.assert_array_equal(read(), case.expected())
                continue
            with pytest.raises(pxr.PixarError) as raised:
                read()
            assert raised.value.reason == (f"the picture's {case.width} x {case.height} = {pixels} pixels "
                                           f"are more than pxr.MAX_PIXELS ({limit}) allows")
            assert (raised.value.path, raised.value.code) == (path, None)
