"""The package's type stubs: mypy takes a short program using every public
function, and catches a wrong call through them."""

import os
import subprocess
import sys
import textwrap

import pxr

GOOD = """
    import io
    import pathlib

    import numpy
    import numpy.typing

    import pxr
    import pxr.pillow

    picture: numpy.typing.NDArray[numpy.uint8] = pxr.read(pathlib.Path("a.pxr"), depth=8)
    floats = pxr.read("a.pxr", dtype="float32") + pxr.decode(b"", dtype=numpy.float32)
    pxr.write("f.pxr", floats)
    pxr.write("b.pxr", picture)
    sixteen, facts = pxr.read("a.pxr", depth=16, info=True)
    pxr.write("c.pxr", sixteen, depth=16)
    bits: int = facts["bits"] + pxr.decode(b"", info=True)[1]["bits"]
    for array in pxr.read_many(["a.pxr", pathlib.Path("b.pxr")], workers=4, dtype="uint16"):
        pxr.write("d.pxr", array)
    for array, told in pxr.read_many(["a.pxr"], info=True):
        print(array.shape, told["file"])
    for got in pxr.read_many(["a.pxr"], errors="return"):
        print(isinstance(got, OSError), bits)
    data: bytes = pxr.encode(picture)
    same = pxr.decode(data)
    buffer = io.BytesIO()
    pxr.write(buffer, same)
    pxr.read(io.BytesIO(data))
    width: int = pxr.info(data)["width"] + pxr.info(b"a.pxr")["height"]
    where: str = pxr.plugin_path()
    try:
        pxr.read("c.pxr")
    except pxr.PixarFileNotFoundError as error:
        code: int | None = error.code
        reason: str = error.reason
        print(error.filename, error.path, code, reason, where, width)
    except pxr.PixarError:
        pass
"""

WRONG = """
    import pxr

    pxr.read(42)
    count: int = pxr.encode(pxr.decode(b""))
    pxr.write("a.pxr", pxr.read("b.pxr", info=True))
"""


def _mypy(tmp_path, name, program):
    source = tmp_path / f"{name}.py"
    source.write_text(textwrap.dedent(program))
    # mypy loads none of our code: not the sanitizer runtimes a sanitized tree preloads either.
    environment = {k: v for k, v in os.environ.items() if k not in ("PXR_PLUGIN", "LD_PRELOAD")}
    # mypy finds the package, with its stubs, where the interpreter does.
    environment["MYPYPATH"] = os.path.dirname(os.path.dirname(pxr.__file__))
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", os.devnull, str(source)], capture_output=True, text=True, env=environment)


def test_mypy_takes_a_program_using_every_function(tmp_path):
    result = _mypy(tmp_path, "good", GOOD)
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_catches_wrong_calls_through_the_stubs(tmp_path):
    result = _mypy(tmp_path, "wrong", WRONG)
    assert result.returncode == 1, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert any(line.startswith(f"{tmp_path / 'wrong.py'}:4: error: No overload variant of \"read\"") for line in lines), lines
    assert any(line.startswith(f"{tmp_path / 'wrong.py'}:5: error: Incompatible types") for line in lines), lines
    assert any(line.startswith(f"{tmp_path / 'wrong.py'}:6: error: Argument 2 to \"write\"") for line in lines), lines
