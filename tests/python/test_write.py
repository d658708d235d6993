"""pxr.write and pxr.encode: round trips of every shape, the written form
(the bytes pxr writes for the same picture), and outputs that appear only
when whole."""

import io
import os
import pathlib
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from conftest import READABLE, pam_bytes, picture, run_pxr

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


def test_arrays_of_any_layout_write_their_pictures(tmp_path):
    base = picture((40, 60, 4), seed=7)
    readonly = base.copy()
    readonly.flags.writeable = False
    layouts = {
        "column slice": base[:, 10:50, :3],
        "every other row and column": base[::2, ::3],
        "reversed": base[::-1, ::-1],
        "transposed": base.transpose(1, 0, 2),
        "fortran order": np.asfortranarray(base),
        "one channel of four": base[..., 2],
        "read-only": readonly,
        "nested lists of uint8": np.array(base[:3, :4, :2].tolist(), dtype=np.uint8),
    }
    for name, array in layouts.items():
        target = tmp_path / "layout.pxr"
        pxr.write(target, array)
        np.testing.assert_array_equal(pxr.read(target), array, err_msg=name)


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
        pxr.write(target, np.zeros((4, 4), dtype=np.float16))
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


def test_write_to_a_file_object_writes_the_whole_file(tmp_path):
    array = picture((9, 13, 3), seed=5)
    pxr.write(tmp_path / "by-path.pxr", array)
    expected = (tmp_path / "by-path.pxr").read_bytes()
    with open(tmp_path / "by-object.pxr", "wb") as f:
        f.write(b"ahead")
        pxr.write(f, array)
    assert (tmp_path / "by-object.pxr").read_bytes() == b"ahead" + expected
    # A bad array reaches no file object.
    buffer = io.BytesIO()
    with pytest.raises(ValueError):
        pxr.write(buffer, array.astype(np.int16))
    assert buffer.getvalue() == b""


@pytest.mark.parametrize("case", [c for c in READABLE if c.wide], ids=lambda c: c.name)
def test_twelve_bit_pictures_round_trip(tmp_path, case):
    """Every 12-bit table picture (1-4 channels, plain and packet-encoded,
    tiled) written back as words gives the same words, plain 12-bit."""
    words = np.where(case.expected() < 4096, case.expected(), 0).astype(np.uint16)
    target = tmp_path / "back.pxr"
    pxr.write(target, words)
    facts = pxr.info(target)
    assert (facts["bits"], facts["storage"], facts["tilesAcross"]) == (12, "plain", 1)
    np.testing.assert_array_equal(pxr.read(target), words)
    np.testing.assert_array_equal(pxr.decode(pxr.encode(pxr.read(target, dtype="float32"))), words)
