"""Pixar raster files (.pxr) as numpy arrays, through the Pixar plug-in.

    read(path)            the picture of a Pixar file, as a numpy array
    read(path, info=True) the array and the file's facts, from one open
    read_many(paths)      many files read on threads, in order
    decode(data)          the same as read() for a file already in memory (bytes-like)
    write(path, array)    a Pixar file holding the array's picture
    encode(array)         the bytes of that file, in memory
    info(path)            what the file's header and tile table say, as a dict
    MAX_PIXELS            the largest picture read() and decode() take (None: any)

read, write and info also take a binary file object in place of a path,
and info a file's bytes. python3 -m pxr [--json] FILE... prints what pxr
info [--json] says.

Arrays are (height, width) for gray pictures and (height, width, channels)
otherwise: 2 gray+alpha, 3 RGB, 4 RGBA. Any readable Pixar file (8 or 12
bits, plain or packet-encoded, any tiling) reads as its samples: uint8 for
an 8-bit file, uint16 for a 12-bit one, the words the file stores (0-2048
the picture's range, 2048 white, 2049-3071 above white, 3072-4095 below
black, as value - 4096). depth=8 gives the plug-in's 8-bit narrowing
instead, depth=16 uint16 samples of full scale 65535 (round(w * 65535 /
2048), headroom white, below black black), dtype="uint16" stored words of
any file, dtype="float32" the values as floats of the stored encoding (w /
2048, below black negative; 8-bit samples as v / 255): the display values
themselves, not the linear light pxr's OpenEXR files hold (pxr convert
--linear writes these).

Any array that holds a picture is written, taken by value: uint8 (and
bool, True white) as an 8-bit file; uint16 as a 12-bit file of those
stored words, whatever their value, so that every array read() gives
writes back as it was; floats of any width as a 12-bit file (round(f *
2048), clamped to -1024..3071); with depth=16, uint16 samples of full
scale 65535 (round(x * 2048 / 65535)). Any byte order and layout is taken.
Files are written as one tile of plain samples, under a temporary name
beside the target that replaces the target only when complete.

The plug-in is $PXR_PLUGIN, else the one installed with the package (found
relative to it), else Pixar.so beside its native module; 12-bit files and
pictures need its deep build, PixarDeep.so, beside it, 8-bit ones only the
plug-in. It works without the GIL, so threads read and write at once.
`import pxr.pillow` lets Pillow open and save Pixar files.
"""

import errno as _errno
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
           "PixarPermissionError", "MAX_PIXELS", "read", "read_many", "decode", "write", "encode", "info",
           "plugin_path"]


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
    """What is left of a binary file object, from where it stands to its end.

    read() is called until it gives no bytes, so that a stream that gives
    fewer than it has (a pipe, a socket, a raw file) is read whole; None, a
    non-blocking stream with nothing to give yet, is an error rather than an
    end.
    """
    pieces = []
    while True:
        data = stream.read()
        if data is None:
            got = sum(map(len, pieces))
            raise _failure(f"the file object gave {got} bytes and then none for now (a non-blocking stream); "
                           "the whole file is needed", errno=_errno.EAGAIN)
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"read() gave {type(data).__name__}; a binary file object (opened with 'rb') is needed")
        if not data:
            break
        pieces.append(data)
    return pieces[0] if len(pieces) == 1 else b"".join(pieces)


def _write_stream(stream, data):
    """All of data to a binary file object, in as many write() calls as it takes.

    A stream may take fewer bytes than it is given (a raw file, a pipe):
    the rest is offered again. None (a non-blocking stream that would block)
    or a count that is no count is an error naming what was written.
    """
    view = memoryview(data)
    done = 0
    while done < len(view):
        count = stream.write(view[done:])
        if count is None:
            raise _failure(f"the file object took {done} of {len(view)} bytes and then none for now (a non-blocking "
                           "stream); the file is incomplete", errno=_errno.EAGAIN)
        if not isinstance(count, int) or isinstance(count, bool) or not 0 < count <= len(view) - done:
            raise _failure(f"the file object's write() returned {count!r} after {done} of {len(view)} bytes "
                           "(the count of bytes it took is needed); the file is incomplete")
        done += count


def _named(stream, call):
    """call(); a PixarError naming no file names the file object's file, when it has a name."""
    name = _stream_name(stream)
    try:
        return call()
    except PixarError as error:
        if name is None or error.path is not None:
            raise
        raise _failure(f"{name}: {error}", error.code, name, error.reason, error.errno) from None


def _from_stream(stream, call):
    """call(data) on a file object's bytes; its failures name the file object's file."""
    return _named(stream, lambda: call(_read_stream(stream)))


# How the native reader is asked for each depth and dtype it takes.
_KEPT, _NARROWED, _FLOATS, _WORDS, _SIXTEEN = range(5)


def _read_as(depth, dtype):
    """How the native reader is asked: as stored, narrowed, as floats, as words or as 16-bit samples."""
    if depth not in (None, 8, 16):
        raise ValueError(f"depth={depth!r}: None (the file's own), 8 or 16")
    name = None if dtype is None else str(_np_dtype(dtype))
    if name not in (None, "uint8", "uint16", "float32"):
        raise ValueError(f"dtype={dtype!r}: None (the file's own), \"uint8\", \"uint16\" or \"float32\"")
    if depth is not None and name is not None and (depth, name) not in ((8, "uint8"), (16, "uint16")):
        raise ValueError(f"depth={depth} and dtype={dtype!r} exclude each other")
    if depth == 16:
        return _SIXTEEN
    if depth == 8 or name == "uint8":
        return _NARROWED
    return {None: _KEPT, "uint16": _WORDS, "float32": _FLOATS}[name]


def _np_dtype(dtype):
    import numpy
    return numpy.dtype(dtype)


def read(path, depth=None, dtype=None, info=False):
    """The picture of the Pixar file at path (or in a binary file object): a numpy array.

    uint8 for an 8-bit file, uint16 stored words for a 12-bit one, as the
    file holds them. depth=8 (or dtype="uint8") gives the plug-in's 8-bit
    narrowing; depth=16 uint16 samples of full scale 65535 by the 16-bit
    mapping (white 65535); dtype="uint16" stored words of any file;
    dtype="float32" the values as floats of the stored encoding, w / 2048
    (v / 255 for an 8-bit file): display values, not linear light. With
    info=True, a tuple (array, facts) of the array and the dict info() gives
    of the same file, from the same open. A picture of more than MAX_PIXELS
    pixels raises PixarError.
    """
    how = _read_as(depth, dtype)
    if _is_stream(path):
        name = _stream_name(path)

        def from_bytes(data):
            got = _pxr.decode(data, _max_pixels(), how, info)
            if info:
                got[1]["file"] = name
            return got
        return _from_stream(path, from_bytes)
    return _pxr.read(_file_name(path), _max_pixels(), how, info)


def decode(data, depth=None, dtype=None, info=False):
    """The picture of a Pixar file held in memory (bytes, bytearray, memoryview, ...), as read() gives it."""
    got = _pxr.decode(data, _max_pixels(), _read_as(depth, dtype), info)
    if info:
        got[1]["file"] = None
    return got


def _workers(workers, count):
    if workers is None:
        try:
            workers = len(_os.sched_getaffinity(0))
        except AttributeError:
            workers = _os.cpu_count() or 1
    if isinstance(workers, bool) or not isinstance(workers, int) or workers < 1:
        raise ValueError(f"workers={workers!r}: a number of threads, 1 or more")
    return max(1, min(workers, count))


def read_many(paths, workers=None, depth=None, dtype=None, info=False, errors="raise"):
    """The pictures of many Pixar files, read on threads: a list in the order of paths.

    Each item is what read(path, depth, dtype, info) gives. workers is the
    number of threads (None: the cores this process may use). A file that
    cannot be read raises its PixarError, naming it, after the files before
    it are read and without reading the ones not yet begun; with
    errors="return" its error takes its place in the list instead and the
    others are read all the same.
    """
    if errors not in ("raise", "return"):
        raise ValueError(f"errors={errors!r}: \"raise\" or \"return\"")
    _read_as(depth, dtype)
    paths = list(paths)
    if not paths:
        return []
    from concurrent.futures import ThreadPoolExecutor

    def one(path):
        try:
            return read(path, depth, dtype, info)
        except OSError as error:
            if errors == "raise":
                raise
            return error

    with ThreadPoolExecutor(_workers(workers, len(paths))) as pool:
        futures = [pool.submit(one, path) for path in paths]
        try:
            return [future.result() for future in futures]
        except BaseException:
            for future in futures:
                future.cancel()
            raise


def write(path, array, depth=None):
    """Writes array as a Pixar file at path: (h, w), (h, w, 1) to (h, w, 4).

    uint8 samples (and bools, True white) make an 8-bit file; uint16 ones,
    the stored words of a 12-bit file as read() gives them (0-2048 black to
    white), and floats (float16, float32, float64; 1.0 white) a 12-bit
    file. With depth=16, uint16 samples of full scale 65535 (a 16-bit PNG's
    or TIFF's, say) make the 12-bit file the 16-bit mapping gives. Any byte
    order and any layout is taken.

    A bad array raises ValueError before anything is written; a failure
    leaves no file behind and an existing file at path as it was. path may
    be a binary file object: the whole file is made first, then written to
    it, in as many write() calls as the file object needs.
    """
    sixteen = _sixteen(depth)
    if callable(getattr(path, "write", None)):
        data = _pxr.encode(array, sixteen)
        _named(path, lambda: _write_stream(path, data))
        return
    _pxr.write(_file_name(path), array, sixteen)


def _sixteen(depth):
    if depth not in (None, 16):
        raise ValueError(f"depth={depth!r}: None (the array's samples as its dtype makes them) or 16")
    return depth == 16


def encode(array, depth=None):
    """The bytes of the Pixar file that write() would make of array."""
    return _pxr.encode(array, _sixteen(depth))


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
