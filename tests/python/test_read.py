"""pxr.read, pxr.decode and pxr.info over the shared table of test files,
checked against the reference pictures and against pxr itself."""

import io
import json
import pathlib

import numpy as np
import pytest
from conftest import CASES, floats_of_words, pxr_message, run_pxr, sixteen_of_words, words_of_bytes

import pxr


def _forms(case):
    """What each way of reading the file must give, from its reference picture."""
    bytes_ = case.expected(depth=8)
    words = case.expected() if case.wide else words_of_bytes(bytes_)
    sixteen = sixteen_of_words(words) if case.wide else bytes_.astype(np.uint16) * 257
    return {
        # A 12-bit file's stored words, an 8-bit file's bytes.
        "as stored": ({}, case.expected()),
        "depth=8": ({"depth": 8}, bytes_),
        "dtype=uint8": ({"dtype": "uint8"}, bytes_),
        "dtype=uint16": ({"dtype": np.uint16}, words),
        "depth=16": ({"depth": 16}, sixteen),
        "depth=16, dtype=uint16": ({"depth": 16, "dtype": "uint16"}, sixteen),
        "dtype=float32": ({"dtype": "float32"},
                          floats_of_words(words) if case.wide else bytes_.astype(np.float32) / 255),
    }


def test_read_delivers_the_reference_picture_in_every_form(readable):
    facts = pxr.info(readable.path)
    for name, (options, expected) in _forms(readable).items():
        array = pxr.read(str(readable.path), **options)
        assert array.dtype == expected.dtype, name
        assert array.shape == readable.shape(), name
        assert array.flags.c_contiguous and array.flags.writeable, name
        np.testing.assert_array_equal(array, expected, err_msg=name)
        # With its facts, from the same open.
        array, told = pxr.read(readable.path, info=True, **options)
        np.testing.assert_array_equal(array, expected, err_msg=name)
        assert told == facts, name
    array, told = pxr.decode(readable.path.read_bytes(), info=True)
    np.testing.assert_array_equal(array, readable.expected())
    assert told == {**facts, "file": None}
    with open(readable.path, "rb") as f:
        array, told = pxr.read(f, info=True, dtype="uint16")
    np.testing.assert_array_equal(array, _forms(readable)["dtype=uint16"][1])
    assert told == facts


def test_floats_hold_every_word_and_ways_that_exclude_each_other_are_refused(tmp_path):
    """The float mapping, through read, write, decode and encode: every
    word below 4096 comes back as it was; words past 4095 read as 0."""
    words = np.array([[0, 1, 1024, 2047, 2048, 3071], [3072, 4095, 3500, 5, 6, 7]], dtype=np.uint16)
    path = tmp_path / "words.pxr"
    pxr.write(path, words)
    floats = pxr.read(path, dtype="float32")
    np.testing.assert_array_equal(
        floats, np.array([[0, 1 / 2048, 0.5, 2047 / 2048, 1, 3071 / 2048],
                          [-0.5, -1 / 2048, (3500 - 4096) / 2048, 5 / 2048, 6 / 2048, 7 / 2048]], dtype=np.float32))
    np.testing.assert_array_equal(pxr.decode(pxr.encode(floats)), words)
    np.testing.assert_array_equal(pxr.decode(path.read_bytes(), depth=8),
                                  np.array([[0, 0, 128, 255, 255, 255], [0, 0, 0, 0, 0, 0]], dtype=np.uint8))
    # A table file whose words pass 4095: those read as 0 in floats.
    case = next(c for c in CASES if c.name == "Encoded12bit4chTiled")
    stored = case.expected()
    assert (stored > 4095).any()
    np.testing.assert_array_equal(pxr.read(case.path, dtype="float32")[stored > 4095], 0)
    for bad in ({"depth": 12}, {"dtype": "float64"}, {"dtype": "int16"}, {"depth": 8, "dtype": "float32"},
                {"depth": 8, "dtype": "uint16"}, {"depth": 16, "dtype": "uint8"}):
        with pytest.raises(ValueError):
            pxr.read(path, **bad)
        with pytest.raises(ValueError):
            pxr.read_many([path], **bad)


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
    # Read with its facts or in any form, the same failure.
    for options in ({"info": True}, {"dtype": "float32"}, {"depth": 16}):
        with pytest.raises(pxr.PixarError) as again:
            pxr.read(malformed.path, **options)
        assert (str(again.value), again.value.code) == (message, error.code), options
    # In memory the file gets the plug-in's own code, with no name to give;
    # but no bytes at all are an empty file, as pxr says.
    with pytest.raises(pxr.PixarError) as raised:
        pxr.decode(malformed.path.read_bytes())
    assert raised.value.path is None
    if malformed.path.stat().st_size == 0:
        assert (str(raised.value), raised.value.code) == ("the file is empty", None)
        return
    assert raised.value.code == malformed.code
    assert str(raised.value) == f"{raised.value.reason} (error {malformed.code})"


def test_info_says_what_pxr_info_says(any_file):
    result = run_pxr("info", "--json", any_file.path)
    if result.returncode == 0:
        assert pxr.info(any_file.path) == json.loads(result.stdout)
    else:
        with pytest.raises(pxr.PixarError) as raised:
            pxr.info(any_file.path)
        assert str(raised.value) == pxr_message(result)


def _same_types(a, b):
    """Whether a and b are equal with values of the same types (True is no 1)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(_same_types(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(map(_same_types, a, b))
    return a == b


def _text_fields(text):
    """pxr info's lines below the name, label to words."""
    lines = text.splitlines()
    return dict((part.strip() for part in line.split(":", 1)) for line in lines[1:])


def _expected_lines(facts):
    """What each of the text's lines must say, from the JSON object."""
    lines = {"file size": f"{facts['fileSize']} bytes"} if "fileSize" in facts else {}
    if "storage" not in facts:  # refused: the header's words as stored, if it has the magic number
        if "width" in facts:
            lines["header"] = (f"{facts['width']} x {facts['height']} pixels, tiles {facts['tileWidth']} x "
                               f"{facts['tileHeight']}, channel mask {facts['channelMask']}, storage "
                               f"{facts['storageWord']}, block size {facts['blockSize']} (as stored; refused)")
        return lines
    table = facts["tileTable"]
    words = {1: "gray", 2: "gray+alpha", 3: "RGB", 4: "RGBA"}
    lines |= {
        "picture": f"{facts['width']} x {facts['height']} pixels",
        "tiles": f"{facts['tileWidth']} x {facts['tileHeight']}, {facts['tilesAcross']} across, "
                 f"{facts['tilesDown']} down",
        "channels": f"{facts['channels']} ({words[facts['channels']]}, mask {facts['channelMask']})",
        "bits": str(facts["bits"]),
        "converts to": {8: "8-bit samples", 16: "16-bit samples (PNG, Netpbm; white 2048 as 65535), floats (OpenEXR), 12-bit (Pixar)"}[facts["convertsToBits"]],
        "storage": f"{facts['storage']} ({facts['storageWord']})",
        "block size": str(facts["blockSize"]),
        "tile table": f"{table['entries']} {'entry' if table['entries'] == 1 else 'entries'}, "
                      f"{'all' if table['allEntriesInsideFile'] else table['entriesInsideFile']} inside the file",
    }
    assert table["allEntriesInsideFile"] is (table["entries"] == table["entriesInsideFile"])
    if table["dataOffsetMin"] is not None:
        outside = table["dataOffsetsOutsideFile"]
        lines["tile data"] = (f"{table['dataOffsetMin']} to {table['dataOffsetMax']}, "
                              + ("all inside the file" if outside == 0 else f"{outside} at or past its end"))
    return lines


def test_text_json_and_dict_agree_field_by_field(any_file):
    """pxr info, pxr info --json and pxr.info: each field the same in all three."""
    text, data = run_pxr("info", any_file.path), run_pxr("info", "--json", any_file.path)
    assert text.returncode == data.returncode and text.stderr == data.stderr
    facts = json.loads(data.stdout)
    assert facts["file"] == str(any_file.path)
    if not text.stdout:  # nothing to describe (an empty file): the error alone
        assert facts.keys() == {"file", "error"} and data.returncode == 1
    else:
        assert text.stdout.splitlines()[0] == str(any_file.path)
        told = _text_fields(text.stdout)
        # Plain rows cut short are the text's alone; the error is on stderr.
        told.pop("cut short", None)
        assert told == _expected_lines(facts)
    if data.returncode == 0:
        assert _same_types(pxr.info(any_file.path), facts)
        with open(any_file.path, "rb") as f:
            assert _same_types(pxr.info(f), facts)
        assert _same_types(pxr.info(any_file.path.read_bytes()), {**facts, "file": None})
    else:
        assert "error" in facts
        with pytest.raises(pxr.PixarError):
            pxr.info(any_file.path)


class _Reader:
    """Anything with read() alone: no seek, no name."""

    def __init__(self, data):
        self._data = data

    def read(self, size=-1):
        data, self._data = self._data, b""
        return data


def test_file_objects_and_bytes_read_as_their_files_do(any_file):
    data = any_file.path.read_bytes()
    name = str(any_file.path)
    if any_file.code == 0:
        expected, facts = any_file.expected(), pxr.info(any_file.path)
        with open(any_file.path, "rb") as f:
            np.testing.assert_array_equal(pxr.read(f), expected)
        with open(any_file.path, "rb") as f:
            assert pxr.info(f) == facts
        # From where the file object stands.
        ahead = io.BytesIO(b"ahead" + data)
        ahead.seek(5)
        np.testing.assert_array_equal(pxr.read(ahead), expected)
        np.testing.assert_array_equal(pxr.read(_Reader(data)), expected)
        for source in (data, bytearray(data), memoryview(data), io.BytesIO(data), _Reader(data)):
            assert pxr.info(source) == {**facts, "file": None}
        return
    with pytest.raises(pxr.PixarError) as in_memory:
        pxr.decode(data)
    # A file object's failure names its file when it has a name.
    with open(any_file.path, "rb") as f, pytest.raises(pxr.PixarError) as named:
        pxr.read(f)
    assert (str(named.value), named.value.path, named.value.code) == (
        f"{name}: {in_memory.value}", name, in_memory.value.code)
    with pytest.raises(pxr.PixarError) as unnamed:
        pxr.read(_Reader(data))
    assert (str(unnamed.value), unnamed.value.path) == (str(in_memory.value), None)


def test_info_tells_a_bytes_path_from_a_files_bytes(tmp_path):
    case = next(c for c in CASES if c.name == "Plain8bit3chTiled")
    facts = pxr.info(case.path)
    # A name holds no NUL byte; a Pixar file always does.
    assert pxr.info(bytes(case.path)) == facts
    assert pxr.info(case.path.read_bytes())["file"] is None
    with pytest.raises(FileNotFoundError):
        pxr.info(b"no such name.pxr")
