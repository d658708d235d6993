# The types of the pxr package's public functions, for editors and mypy.
import os
from collections.abc import Iterable
from typing import Any, Literal, Protocol, overload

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
# 12-bit one (or with dtype="uint16"), uint16 samples of full scale 65535
# with depth=16, float32 with dtype="float32".
_Picture = numpy.typing.NDArray[Any]
# What info() gives: pxr info --json's fields.
_Facts = dict[str, Any]
_Depth = Literal[8, 16] | None
_DType = numpy.typing.DTypeLike | None

@overload
def read(
    path: _Path | _Reader, depth: _Depth = None, dtype: _DType = None, info: Literal[False] = False
) -> _Picture: ...
@overload
def read(
    path: _Path | _Reader, depth: _Depth = None, dtype: _DType = None, *, info: Literal[True]
) -> tuple[_Picture, _Facts]: ...
@overload
def read(
    path: _Path | _Reader, depth: _Depth = None, dtype: _DType = None, info: bool = False
) -> _Picture | tuple[_Picture, _Facts]: ...
@overload
def decode(data: _Bytes, depth: _Depth = None, dtype: _DType = None, info: Literal[False] = False) -> _Picture: ...
@overload
def decode(
    data: _Bytes, depth: _Depth = None, dtype: _DType = None, *, info: Literal[True]
) -> tuple[_Picture, _Facts]: ...
@overload
def decode(
    data: _Bytes, depth: _Depth = None, dtype: _DType = None, info: bool = False
) -> _Picture | tuple[_Picture, _Facts]: ...
@overload
def read_many(
    paths: Iterable[_Path | _Reader],
    workers: int | None = None,
    depth: _Depth = None,
    dtype: _DType = None,
    info: Literal[False] = False,
    errors: Literal["raise"] = "raise",
) -> list[_Picture]: ...
@overload
def read_many(
    paths: Iterable[_Path | _Reader],
    workers: int | None = None,
    depth: _Depth = None,
    dtype: _DType = None,
    *,
    info: Literal[True],
    errors: Literal["raise"] = "raise",
) -> list[tuple[_Picture, _Facts]]: ...
@overload
def read_many(
    paths: Iterable[_Path | _Reader],
    workers: int | None = None,
    depth: _Depth = None,
    dtype: _DType = None,
    info: bool = False,
    *,
    errors: Literal["return"],
) -> list[_Picture | tuple[_Picture, _Facts] | OSError]: ...
def write(path: _Path | _Writer, array: numpy.typing.ArrayLike, depth: Literal[16] | None = None) -> None: ...
def encode(array: numpy.typing.ArrayLike, depth: Literal[16] | None = None) -> bytes: ...
def info(path: _Path | _Reader | _Bytes) -> _Facts: ...
def plugin_path() -> str: ...
