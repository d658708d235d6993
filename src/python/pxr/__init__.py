"""Pixar raster files (.pxr) as numpy arrays, through the Pixar plug-in.

    read(path)          the picture of a Pixar file, as a numpy uint8 array
    decode(data)        the same for a file already in memory (bytes-like)
    write(path, array)  a Pixar file holding the array's picture
    encode(array)       the bytes of that file, in memory
    info(path)          what the file's header and tile table say, as a dict

Arrays are (height, width) for gray pictures and (height, width, channels)
otherwise: 2 gray+alpha, 3 RGB, 4 RGBA. Any readable Pixar file (8 or 12
bits, plain or packet-encoded, any tiling) reads as 8-bit samples; files
are written as one tile of plain 8-bit samples, under a temporary name
beside the target that replaces the target only when complete.

The plug-in is $PXR_PLUGIN, else the one installed with the package
(found relative to it), else Pixar.so beside its native module. It works without the GIL,
so threads read and write at once. `import pxr.pillow` lets Pillow open and
save Pixar files.
"""

import json as _json
import os as _os


class PixarError(Exception):
    """A Pixar file could not be read or written.

    str(error) is the message pxr gives ("a.pxr: the file ends early, in
    rows 64-127 (error -39)"); .code is the result code (None when the
    failure has none, as for a missing file); .path the file (None for one
    in memory); .reason the reason alone, in plain words.
    """

    def __init__(self, message, code=None, path=None, reason=None):
        super().__init__(message)
        self.code = code
        self.path = path
        self.reason = message if reason is None else reason

    def __reduce__(self):
        return (type(self), (str(self), self.code, self.path, self.reason))


# After PixarError: the native module raises it.
from . import _pxr  # noqa: E402

__version__ = _pxr.__version__
__all__ = ["PixarError", "read", "decode", "write", "encode", "info", "plugin_path"]


def _file_name(path):
    """A str, bytes or os.PathLike path as the file system takes it."""
    name = _os.fsencode(path)
    if b"\0" in name:
        raise ValueError("embedded null byte in the path")
    return name


def read(path):
    """The picture of the Pixar file at path: a numpy uint8 array."""
    return _pxr.read(_file_name(path))


def decode(data):
    """The picture of a Pixar file held in memory (bytes, bytearray, memoryview, ...)."""
    return _pxr.decode(data)


def write(path, array):
    """Writes array (uint8; (h, w), (h, w, 1) to (h, w, 4)) as a Pixar file at path.

    A bad array raises ValueError before anything is written; a failure
    leaves no file behind and an existing file at path as it was.
    """
    _pxr.write(_file_name(path), array)


def encode(array):
    """The bytes of the Pixar file that write() would make of array."""
    return _pxr.encode(array)


def info(path):
    """What pxr info --json says of the Pixar file at path, as a dict."""
    return _json.loads(_pxr.info_json(_file_name(path)))


def plugin_path():
    """Where the Pixar plug-in is found (raises PixarError when it is nowhere)."""
    return _pxr.plugin_path()
