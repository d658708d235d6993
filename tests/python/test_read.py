"""pxr.read, pxr.decode and pxr.info over the shared table of test files,
checked against the reference pictures and against pxr itself."""

import json
import pathlib

import numpy as np
import pytest
from conftest import CASES, pxr_message, run_pxr

import pxr


def test_read_delivers_the_reference_picture(readable):
    array = pxr.read(str(readable.path))
    assert array.dtype == np.uint8
    assert array.shape == readable.shape()
    assert array.flags.c_contiguous and array.flags.writeable
    np.testing.assert_array_equal(array, readable.expected())


def test_decode_delivers_the_reference_picture(readable):
    array = pxr.decode(readable.path.read_bytes())
    assert array.shape == readable.shape()
    np.testing.assert_array_equal(array, readable.expected())


def test_paths_and_buffers_of_every_kind():
    case = next(c for c in CASES if c.name == "Encoded12bit4chTiled")
    expected = case.expected()

    class Named:  # any os.PathLike
        def __fspath__(self):
            return str(case.path)

    for path in (str(case.path), bytes(case.path), pathlib.Path(case.path), Named()):
        np.testing.assert_array_equal(pxr.read(path), expected)
    data = case.path.read_bytes()
    for buffer in (data, bytearray(data), memoryview(data), np.frombuffer(data, dtype=np.uint8)):
        np.testing.assert_array_equal(pxr.decode(buffer), expected)


def test_arrays_own_their_pixels_after_the_file_is_gone(tmp_path):
    case = next(c for c in CASES if c.name == "Plain8bit3chTiled")
    path = tmp_path / "gone.pxr"
    path.write_bytes(case.path.read_bytes())
    array = pxr.read(path)
    path.unlink()
    view = array[::2]
    del array
    np.testing.assert_array_equal(view, case.expected()[::2])


def test_malformed_files_are_refused_with_pxrs_message(malformed):
    with pytest.raises(pxr.PixarError) as raised:
        pxr.read(malformed.path)
    error = raised.value
    message = pxr_message(run_pxr("convert", malformed.path, malformed.path.with_suffix(".pam")))
    assert str(error) == message
    assert error.path == str(malformed.path)
    assert message == f"{error.path}: {error.reason}" + (f" (error {error.code})" if error.code is not None else "")
    # In memory the file gets the plug-in's own code, with no name to give.
    with pytest.raises(pxr.PixarError) as raised:
        pxr.decode(malformed.path.read_bytes())
    assert raised.value.code == malformed.code
    assert raised.value.path is None
    assert str(raised.value) == f"{raised.value.reason} (error {malformed.code})"


def test_info_says_what_pxr_info_says(any_file):
    result = run_pxr("info", "--json", any_file.path)
    if result.returncode == 0:
        assert pxr.info(any_file.path) == json.loads(result.stdout)
    else:
        with pytest.raises(pxr.PixarError) as raised:
            pxr.info(any_file.path)
        assert str(raised.value) == pxr_message(result)
