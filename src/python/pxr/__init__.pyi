# The types of the pxr package's public functions, for editors and mypy.
import os
from typing import Any, Literal, Protocol

import numpy
import numpy.typing

__version__: str
# The most pixels read() and decode() take; None for no limit.
MAX_PIXELS: int | None

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]
# What the buffer protocol gives: bytes, bytearray, memoryview, mmap, arrays.
_Bytes = bytes | bytearray | memoryview

class _Reader(Protocol):
    def read(self, size: int = ..., /) -> bytes: ...

class _Writer(Protocol):
    def write(self, data: bytes, /) -> Any: ...

class PixarError(OSError):
    code: int | None
    path: str | None
    reason: str
    def __init__(
        self,
        message: str,
        code: int | None = ...,
        path: str | None = ...,
        reason: str | None = ...,
        errno: int | None = ...,
    ) -> None: ...

class PixarFileNotFoundError(PixarError, FileNotFoundError): ...
class PixarIsADirectoryError(PixarError, IsADirectoryError): ...
class PixarNotADirectoryError(PixarError, NotADirectoryError): ...
class PixarPermissionError(PixarError, PermissionError): ...

# uint8 for an 8-bit file (or with depth=8), uint16 stored words for a
# 12-bit one, float32 with dtype="float32".
_Picture = numpy.typing.NDArray[Any]

def read(
    path: _Path | _Reader, depth: Literal[8] | None = None, dtype: numpy.typing.DTypeLike | None = None
) -> _Picture: ...
def decode(
    data: _Bytes, depth: Literal[8] | None = None, dtype: numpy.typing.DTypeLike | None = None
) -> _Picture: ...
def write(path: _Path | _Writer, array: numpy.typing.ArrayLike) -> None: ...
def encode(array: numpy.typing.ArrayLike) -> bytes: ...
def info(path: _Path | _Reader | _Bytes) -> dict[str, Any]: ...
def plugin_path() -> str: ...
