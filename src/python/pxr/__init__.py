"""Pixar raster files (.pxr) as numpy arrays, through the Pixar plug-in.

    read(path)          the picture of a Pixar file, as a numpy array
    decode(data)        the same for a file already in memory (bytes-like)
    write(path, array)  a Pixar file holding the array's picture
    encode(array)       the bytes of that file, in memory
    info(path)          what the file's header and tile table say, as a dict
    MAX_PIXELS          the largest picture read() and decode() take (None: any)

read, write and info also take a binary file object in place of a path,
and info a file's bytes. python3 -m pxr FILE... prints what pxr info says.

Arrays are (height, width) for gray pictures and (height, width, channels)
otherwise: 2 gray+alpha, 3 RGB, 4 RGBA. Any readable Pixar file (8 or 12
bits, plain or packet-encoded, any tiling) reads as its samples: uint8 for
an 8-bit file, uint16 for a 12-bit one, the words the file stores (0-2048
the picture's range, 2048 white, 2049-3071 above white,
3072-4095 below black, as value - 4096). depth=8 gives the plug-in's 8-bit
narrowing instead; dtype="float32" the values as floats of the stored
encoding (w / 2048, below black negative; 8-bit samples as v / 255), the
display values themselves, not the linear light pxr's OpenEXR files hold
(pxr convert --linear writes these). Files are written as one tile
of plain samples: 8-bit from uint8 arrays, 12-bit from uint16 ones (0 to
4095) and from float32 ones (round(f * 2048), clamped to -1024..3071), under
a temporary name beside the target that replaces the target only when
complete.

The plug-in is $PXR_PLUGIN, else the one installed with the package
(found relative to it), else Pixar.so beside its native module. It works without the GIL,
so threads read and write at once. `import pxr.pillow` lets Pillow open and
save Pixar files.
"""

import os as _os


class PixarError(OSError):
    """A Pixar file could not be read or written.

    str(error) is the message pxr gives ("a.pxr: the file ends early, in
    rows 64-127 (error -39)"); .code is the result code (None when the
    failure has none, as for a missing file); .path the file (None for one
    in memory), also .filename as for any OSError; .reason the reason alone,
    in plain words. Where the system refused, .errno is its error number
    and the error is also of the matching OSError kind: a missing file
    raises PixarFileNotFoundError, a FileNotFoundError too.
    """

    def __init__(self, message, code=None, path=None, reason=None, errno=None):
        super().__init__(message)
        self.code = code
        self.path = path
        self.reason = message if reason is None else reason
        self.errno = errno
        self.strerror = self.reason
        self.filename = path

    def __str__(self):
        # pxr's line, not OSError's "[Errno 2] ...: 'a.pxr'".
        return self.args[0]

    def __reduce__(self):
        return (type(self), (str(self), self.code, self.path, self.reason, self.errno))


class PixarFileNotFoundError(PixarError, FileNotFoundError):
    """The file, or a directory on its path, does not exist."""


class PixarIsADirectoryError(PixarError, IsADirectoryError):
    """A directory where a file was wanted."""


class PixarNotADirectoryError(PixarError, NotADirectoryError):
    """A part of the path that should be a directory is not one."""


class PixarPermissionError(PixarError, PermissionError):
    """The system does not let us read or write the file."""


# Keyed by the kind Python itself gives an OSError of an errno.
_KINDS = {kind.__bases__[1]: kind for kind in (
    PixarFileNotFoundError, PixarIsADirectoryError, PixarNotADirectoryError, PixarPermissionError)}


def _failure(message, code=None, path=None, reason=None, errno=None):
    """The PixarError for a failure: of the OSError kind its errno makes it."""
    kind = _KINDS.get(type(OSError(errno, "")), PixarError) if errno is not None else PixarError
    return kind(message, code, path, reason, errno)


# After PixarError: the native module raises it.
from . import _pxr  # noqa: E402

__version__ = _pxr.__version__
__all__ = ["PixarError", "PixarFileNotFoundError", "PixarIsADirectoryError", "PixarNotADirectoryError",
           "PixarPermissionError", "MAX_PIXELS", "read", "decode", "write", "encode", "info", "plugin_path"]


def _file_name(path):
    """A str, bytes or os.PathLike path as the file system takes it."""
    name = _os.fsencode(path)
    if b"\0" in name:
        raise ValueError("embedded null byte in the path")
    return name


# The most pixels read() and decode() take from a file before any memory is
# taken for them, as Pillow's Image.MAX_IMAGE_PIXELS (about a quarter GiB of
# RGB); a larger picture raises PixarError. Settable; None for no limit.
MAX_PIXELS = int(1024 * 1024 * 1024 // 4 // 3)


def _max_pixels():
    return None if MAX_PIXELS is None else int(MAX_PIXELS)


def _is_stream(source):
    return callable(getattr(source, "read", None))


def _stream_name(stream):
    """The name a file object goes by in messages, when it has one."""
    name = getattr(stream, "name", None)
    return _os.fsdecode(name) if isinstance(name, (str, bytes)) and name else None


def _read_stream(stream):
    """What is left of a binary file object, from where it stands."""
    data = stream.read()
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"read() gave {type(data).__name__}; a binary file object (opened with 'rb') is needed")
    return data


def _from_stream(stream, call):
    """call(data) on a file object's bytes; its failures name the file object's file."""
    name = _stream_name(stream)
    try:
        return call(_read_stream(stream))
    except PixarError as error:
        if name is None or error.path is not None:
            raise
        raise _failure(f"{name}: {error}", error.code, name, error.reason, error.errno) from None


def _read_as(depth, dtype):
    """How the native reader is asked: as stored, narrowed, or as floats."""
    if depth not in (None, 8):
        raise ValueError(f"depth={depth!r}: None (the file's own) or 8")
    if dtype is not None and str(_np_dtype(dtype)) != "float32":
        raise ValueError(f"dtype={dtype!r}: None or \"float32\"")
    if dtype is not None and depth is not None:
        raise ValueError("depth=8 and dtype=\"float32\" exclude each other")
    return 2 if dtype is not None else 1 if depth == 8 else 0


def _np_dtype(dtype):
    import numpy
    return numpy.dtype(dtype)


def read(path, depth=None, dtype=None):
    """The picture of the Pixar file at path (or in a binary file object): a numpy array.

    uint8 for an 8-bit file, uint16 stored words for a 12-bit one; with
    depth=8 the plug-in's 8-bit narrowing (uint8); with dtype="float32"
    the values as floats of the stored encoding, w / 2048 (v / 255 for an
    8-bit file): display values, not linear light. A picture of more than
    MAX_PIXELS pixels raises PixarError.
    """
    how = _read_as(depth, dtype)
    if _is_stream(path):
        return _from_stream(path, lambda data: decode(data, depth, dtype))
    return _pxr.read(_file_name(path), _max_pixels(), how)


def decode(data, depth=None, dtype=None):
    """The picture of a Pixar file held in memory (bytes, bytearray, memoryview, ...), as read() gives it."""
    return _pxr.decode(data, _max_pixels(), _read_as(depth, dtype))


def write(path, array):
    """Writes array as a Pixar file at path: (h, w), (h, w, 1) to (h, w, 4).

    uint8 samples make an 8-bit file; uint16 ones (0 to 4095; a larger
    value is a ValueError naming it) and float32 ones a 12-bit file.

    A bad array raises ValueError before anything is written; a failure
    leaves no file behind and an existing file at path as it was. path may
    be a binary file object: the whole file is made first, then written to it.
    """
    if callable(getattr(path, "write", None)):
        path.write(_pxr.encode(array))
        return
    _pxr.write(_file_name(path), array)


def encode(array):
    """The bytes of the Pixar file that write() would make of array."""
    return _pxr.encode(array)


def _is_contents(source):
    """Whether info() takes source as a file's bytes rather than a path.

    bytes are a path as elsewhere, unless empty or holding a NUL byte, which
    no path holds and every Pixar file does (its magic number is 80 E8 00 00).
    """
    if isinstance(source, bytes):
        return not source or b"\0" in source
    if isinstance(source, (str, _os.PathLike)):
        return False
    try:
        memoryview(source).release()
    except TypeError:
        return False
    return True


def _info_of_bytes(data, name=None):
    facts = _pxr.info_of_bytes(data)
    facts["file"] = name
    return facts


def info(path):
    """What pxr info --json says of the Pixar file at path, as a dict.

    path may also be a binary file object or the file's bytes (bytes with a
    NUL byte, bytearray, memoryview, ...); "file" is then the file object's
    name, or None.
    """
    if _is_stream(path):
        name = _stream_name(path)
        return _from_stream(path, lambda data: _info_of_bytes(data, name))
    if _is_contents(path):
        return _info_of_bytes(path)
    return _pxr.info(_file_name(path))


def plugin_path():
    """Where the Pixar plug-in is found (raises PixarError when it is nowhere,
    and PixarFileNotFoundError when $PXR_PLUGIN names no file)."""
    return _pxr.plugin_path()
