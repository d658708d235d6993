"""pxr.write and pxr.encode: round trips of every shape, the written form
(the bytes pxr writes for the same picture), and outputs that appear only
when whole."""

import os
import pathlib
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from conftest import pam_bytes, picture, run_pxr, words_of_bytes, words_of_floats, words_of_sixteen

import pxr

SHAPES = [(5, 7), (5, 7, 1), (5, 7, 2), (5, 7, 3), (5, 7, 4), (1, 1), (1, 300, 3), (300, 1), (257, 1030, 3)]


@pytest.mark.parametrize("shape", SHAPES, ids=lambda s: "x".join(map(str, s)))
def test_round_trip_of_every_shape(tmp_path, shape):
    array = picture(shape, seed=len(shape) * 1000 + shape[-1])
    target = tmp_path / "out.pxr"
    pxr.write(target, array)
    back = pxr.read(target)
    # One channel reads back as (height, width).
    expected = array[..., 0] if array.ndim == 3 and array.shape[2] == 1 else array
    assert back.shape == expected.shape
    np.testing.assert_array_equal(back, expected)
    assert pxr.decode(pxr.encode(array)).tobytes() == expected.tobytes()
    assert sorted(os.listdir(tmp_path)) == ["out.pxr"]


@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_the_written_form_is_what_pxr_writes(tmp_path, channels):
    array = picture((33, 70) if channels == 1 else (33, 70, channels), seed=channels)
    pam = tmp_path / "in.pam"
    pam.write_bytes(pam_bytes(array))
    assert run_pxr("convert", pam, tmp_path / "by-pxr.pxr").returncode == 0
    pxr.write(tmp_path / "by-python.pxr", array)
    written = (tmp_path / "by-python.pxr").read_bytes()
    assert written == (tmp_path / "by-pxr.pxr").read_bytes()
    assert pxr.encode(array) == written
    facts = pxr.info(tmp_path / "by-python.pxr")
    assert (facts["tilesAcross"], facts["tilesDown"], facts["bits"], facts["storage"]) == (1, 1, 8, "plain")
    assert facts["fileSize"] == -(-(1024 + array.size) // 1024) * 1024


# Samples of every kind an array may hold, each with the file's samples it
# must make: (name, array, depth, expected uint8 bytes or uint16 stored words).
_WORDS = np.array([0, 1, 1024, 2047, 2048, 2049, 3071, 3072, 3500, 4095, 4096, 40000, 65535, 7, 600, 1500] * 9,
                  np.uint16).reshape(6, 8, 3)
_BYTES = (_WORDS % 256).astype(np.uint8)
_FLOATS = np.array([0, 1 / 2048, 0.25, 0.5, 1, 1.25, 1.4990234375, 1.5, 2, -0.5, -0.25, -1, 1e9, -1e9, 0.75,
                    np.nan] * 9).reshape(6, 8, 3)
_SIXTEEN = np.array([0, 1, 16, 17, 32, 48, 31, 33, 32767, 32768, 65503, 65504, 65535, 1000, 20000, 40000] * 9,
                    np.uint16).reshape(6, 8, 3)
# Halves of float16 too: its 11 bits hold every float here but 1.4990234375 and 1e9.
_HALVES = np.where(np.isin(_FLOATS, [1.4990234375, 1e9, -1e9]), 0.125, _FLOATS)
KINDS = [
    ("uint8", _BYTES, None, _BYTES),
    ("bool", _BYTES > 100, None, np.where(_BYTES > 100, 255, 0).astype(np.uint8)),
    ("uint16", _WORDS, None, _WORDS),
    ("uint16 big-endian", _WORDS.astype(">u2"), None, _WORDS),
    ("uint16 little-endian", _WORDS.astype("<u2"), None, _WORDS),
    ("float32", _FLOATS.astype(np.float32), None, words_of_floats(_FLOATS.astype(np.float32))),
    ("float32 big-endian", _FLOATS.astype(">f4"), None, words_of_floats(_FLOATS.astype(np.float32))),
    ("float64", _FLOATS, None, words_of_floats(_FLOATS.astype(np.float32))),
    ("float64 big-endian", _FLOATS.astype(">f8"), None, words_of_floats(_FLOATS.astype(np.float32))),
    ("float16", _HALVES.astype(np.float16), None, words_of_floats(_HALVES)),
    ("16-bit samples, depth=16", _SIXTEEN, 16, words_of_sixteen(_SIXTEEN)),
    ("16-bit big-endian samples, depth=16", _SIXTEEN.astype(">u2"), 16, words_of_sixteen(_SIXTEEN)),
]


def _read_only(array):
    copy = array.copy()
    copy.flags.writeable = False
    return copy


# Ways an array lies in memory, each as a function of the picture.
LAYOUTS = [
    ("C order", lambda a: np.ascontiguousarray(a)),
    ("Fortran order", np.asfortranarray),
    ("reversed", lambda a: a[::-1, ::-1]),
    ("every other row and column", lambda a: a[::2, ::2]),
    ("transposed", lambda a: a.transpose(1, 0, 2)),
    ("a column slice", lambda a: a[:, 2:7, :2]),
    ("one channel of three", lambda a: a[..., 1]),
    ("one channel as (h, w, 1)", lambda a: a[..., 2:3]),
    ("read-only", _read_only),
]


@pytest.mark.parametrize("kind", KINDS, ids=[k[0] for k in KINDS])
@pytest.mark.parametrize("layout", LAYOUTS, ids=[lay[0] for lay in LAYOUTS])
def test_every_array_writes_its_picture(tmp_path, kind, layout):
    """Every dtype a picture comes in, in every byte order and layout, is
    taken by value: the file holds the samples it means."""
    _, samples, depth, expected = kind
    place = layout[1]
    array, wanted = place(samples), place(expected)
    if wanted.ndim == 3 and wanted.shape[2] == 1:
        wanted = wanted[..., 0]
    target = tmp_path / "a.pxr"
    pxr.write(target, array, depth=depth)
    assert pxr.info(target)["bits"] == (8 if wanted.dtype == np.uint8 else 12)
    back = pxr.read(target)
    assert back.dtype == wanted.dtype
    np.testing.assert_array_equal(back, wanted)
    assert pxr.encode(array, depth=depth) == target.read_bytes()


def test_write_replaces_an_existing_file(tmp_path):
    target = tmp_path / "a.pxr"
    target.write_bytes(b"old contents")
    array = picture((9, 9, 3))
    pxr.write(str(target), array)
    np.testing.assert_array_equal(pxr.read(target), array)
    assert os.listdir(tmp_path) == ["a.pxr"]


def test_paths_of_every_kind(tmp_path):
    array = picture((4, 6, 2))
    odd_name = os.fsencode(tmp_path) + b"/\xff\xfe odd.pxr"  # not UTF-8
    for path in (str(tmp_path / "s.pxr"), bytes(tmp_path / "b.pxr"), pathlib.Path(tmp_path / "p.pxr"), odd_name):
        pxr.write(path, array)
        np.testing.assert_array_equal(pxr.read(path), array)
    # A name that is not UTF-8 comes back in messages as the str Python uses for it.
    with pytest.raises(pxr.PixarError) as raised:
        pxr.read(odd_name + b".missing")
    assert raised.value.path == os.fsdecode(odd_name + b".missing")
    assert str(raised.value) == os.fsdecode(odd_name + b".missing") + ": no such file"


def test_failures_leave_no_file_and_the_old_one_intact(tmp_path):
    target = tmp_path / "keep.pxr"
    target.write_bytes(b"precious")
    with pytest.raises(ValueError):
        pxr.write(target, np.zeros((4, 4), dtype=np.int16))
    with pytest.raises(pxr.PixarError) as raised:
        pxr.write(tmp_path / "no-such-dir" / "x.pxr", picture((4, 4)))
    assert "cannot create a file in" in str(raised.value) and "no such file or directory" in str(raised.value)
    (tmp_path / "dir.pxr").mkdir()
    with pytest.raises(pxr.PixarError) as raised:
        pxr.write(tmp_path / "dir.pxr", picture((4, 4)))
    assert str(raised.value) == f"{tmp_path / 'dir.pxr'}: is a directory"
    assert target.read_bytes() == b"precious"
    assert sorted(os.listdir(tmp_path)) == ["dir.pxr", "keep.pxr"]


def test_a_full_disk_leaves_no_file_and_the_old_one_intact(tmp_path):
    # The file-size limit stands in for a full disk: writes past it fail.
    script = textwrap.dedent(
        """
        import resource, signal, sys
        import numpy as np
        import pxr
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (200000, 200000))
        try:
            pxr.write(sys.argv[1], np.full((400, 400, 3), 7, dtype=np.uint8))
        except pxr.PixarError as e:
            print(e)
            sys.exit(3)
        """
    )
    target = tmp_path / "full.pxr"
    target.write_bytes(b"precious")
    result = subprocess.run([sys.executable, "-c", script, str(target)], capture_output=True, text=True)
    assert result.returncode == 3, result
    assert result.stdout.startswith(f"{target}: ")
    assert target.read_bytes() == b"precious"
    assert os.listdir(tmp_path) == ["full.pxr"]


def test_every_array_read_writes_back_the_same_samples(readable):
    """What pxr.read gives, in every form, goes back into a file as the
    same samples: stored words above 4095 too (the deep plug-in keeps them),
    floats and 16-bit samples as far as their mappings keep words."""
    words = readable.expected() if readable.wide else words_of_bytes(readable.expected())
    kept = pxr.read(readable.path)
    np.testing.assert_array_equal(pxr.decode(pxr.encode(kept)), kept)
    facts = pxr.info(pxr.encode(kept))
    assert (facts["bits"], facts["storage"], facts["tilesAcross"]) == (12 if readable.wide else 8, "plain", 1)
    np.testing.assert_array_equal(pxr.decode(pxr.encode(pxr.read(readable.path, dtype="uint16"))), words)
    inside = np.where(words < 4096, words, 0)
    np.testing.assert_array_equal(pxr.decode(pxr.encode(pxr.read(readable.path, dtype="float32"))), inside)
    sixteen = pxr.read(readable.path, depth=16)
    np.testing.assert_array_equal(pxr.decode(pxr.encode(sixteen, depth=16)),
                                  np.where(words <= 2048, words, np.where(words < 3072, 2048, 0)))
