"""Binary file objects in place of paths: pxr.write gives them the whole file
in as many write() calls as they take, pxr.read takes all they give; a file
object that takes or gives nothing for now, or fails, is an error, never a
success with part of a file."""

import errno
import fcntl
import io
import os

import numpy as np
import pytest
from conftest import picture
from PIL import Image

import pxr
import pxr.pillow  # noqa: F401

# 361,472 bytes as a file: more than a pipe holds.
ARRAY = picture((240, 500, 3), seed=9)
FILE = pxr.encode(ARRAY)


class Taking(io.RawIOBase):
    """A raw stream whose write() takes at most `most` bytes a call, then
    after `until` bytes in all answers `then` (a count, None, or an error to raise)."""

    def __init__(self, most, until=None, then=None):
        self.most, self.until, self.then, self.taken = most, until, then, bytearray()

    def writable(self):
        return True

    def write(self, data):
        if self.until is not None and len(self.taken) >= self.until:
            if isinstance(self.then, BaseException):
                raise self.then
            return self.then
        count = min(len(data), self.most)
        self.taken += bytes(data[:count])
        return count


def _non_blocking_pipe():
    """The writing end of a pipe nobody reads, unbuffered and non-blocking."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | os.O_NONBLOCK)
    return open(read_end, "rb", buffering=0), open(write_end, "wb", buffering=0)


# name, the file object, the whole file (True) or the error: its kind and words.
WRITERS = [
    ("takes everything", lambda: io.BytesIO(), True),
    ("takes 64 KiB a call", lambda: Taking(65536), True),
    ("takes 4097 bytes a call", lambda: Taking(4097), True),
    ("would block after 100,000 bytes", lambda: Taking(65536, 100000, None),
     (pxr.PixarError, "the file object took 131072 of 361472 bytes and then none for now (a non-blocking stream)")),
    ("takes nothing after 100,000 bytes", lambda: Taking(65536, 100000, 0),
     (pxr.PixarError, "the file object's write() returned 0 after 131072 of 361472 bytes")),
    ("says it took more than it was given", lambda: Taking(65536, 0, 400000),
     (pxr.PixarError, "the file object's write() returned 400000 after 0 of 361472 bytes")),
    ("fails midway", lambda: Taking(65536, 200000, OSError(errno.ENOSPC, "No space left on device")),
     (OSError, "No space left on device")),
]


@pytest.mark.parametrize("make, outcome", [w[1:] for w in WRITERS], ids=[w[0] for w in WRITERS])
def test_writes_give_a_file_object_the_whole_file_or_fail(make, outcome):
    for save in (lambda f: pxr.write(f, ARRAY), lambda f: Image.fromarray(ARRAY).save(f, format="PXR")):
        stream = make()
        if outcome is True:
            save(stream)
            taken = stream.getvalue() if isinstance(stream, io.BytesIO) else bytes(stream.taken)
            assert taken == FILE
            continue
        kind, words = outcome
        with pytest.raises(kind) as raised:
            save(stream)
        assert words in str(raised.value)
        if kind is pxr.PixarError:
            assert "the file is incomplete" in str(raised.value)


def test_a_non_blocking_pipe_nobody_reads_is_an_error_not_a_success():
    read_end, write_end = _non_blocking_pipe()
    with read_end, write_end:
        with pytest.raises(pxr.PixarError) as raised:
            pxr.write(write_end, ARRAY)
        capacity = len(read_end.read(len(FILE)))
    assert capacity < len(FILE)
    assert raised.value.errno == errno.EAGAIN
    # A pipe has no name to give: the message says what happened.
    assert str(raised.value).startswith(f"the file object took {capacity} of {len(FILE)} bytes and then none")


class Giving(io.RawIOBase):
    """A raw stream whose read() gives at most `most` bytes a call, and after
    `until` bytes answers `then` (None, or an error to raise) instead."""

    def __init__(self, data, most, until=None, then=None):
        self.data, self.most, self.until, self.then, self.given = data, most, until, then, 0

    def readable(self):
        return True

    def read(self, size=-1):
        if self.until is not None and self.given >= self.until:
            if isinstance(self.then, BaseException):
                raise self.then
            return self.then
        count = self.most if size is None or size < 0 else min(size, self.most)
        piece = self.data[self.given:self.given + count]
        self.given += len(piece)
        return piece


class Text:
    def read(self, size=-1):
        return "text"


READERS = [
    ("gives everything", lambda: io.BytesIO(FILE), True),
    ("gives 1000 bytes a call", lambda: Giving(FILE, 1000), True),
    ("gives 64 KiB a call", lambda: Giving(FILE, 65536), True),
    ("has nothing for now after 100,000 bytes", lambda: Giving(FILE, 50000, 100000, None),
     (pxr.PixarError, "the file object gave 100000 bytes and then none for now (a non-blocking stream)")),
    ("fails midway", lambda: Giving(FILE, 50000, 100000, OSError(errno.EIO, "Input/output error")),
     (OSError, "Input/output error")),
    ("gives text", Text, (TypeError, "read() gave str; a binary file object (opened with 'rb') is needed")),
]


@pytest.mark.parametrize("make, outcome", [r[1:] for r in READERS], ids=[r[0] for r in READERS])
def test_reads_take_all_a_file_object_gives_or_fail(make, outcome):
    for call in (pxr.read, pxr.info):
        if outcome is True:
            got = call(make())
            if call is pxr.read:
                np.testing.assert_array_equal(got, ARRAY)
            else:
                assert got == {**pxr.info(FILE), "file": None}
            continue
        kind, words = outcome
        with pytest.raises(kind) as raised:
            call(make())
        assert words in str(raised.value)


def test_write_to_a_file_object_writes_from_where_it_stands(tmp_path):
    with open(tmp_path / "by-object.pxr", "wb") as f:
        f.write(b"ahead")
        pxr.write(f, ARRAY)
    assert (tmp_path / "by-object.pxr").read_bytes() == b"ahead" + FILE
    # A bad array reaches no file object.
    buffer = io.BytesIO()
    with pytest.raises(ValueError):
        pxr.write(buffer, ARRAY.astype(np.int16))
    assert buffer.getvalue() == b""
