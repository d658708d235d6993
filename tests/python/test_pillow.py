"""Pillow through pxr.pillow: every readable file of the shared table opens
in the deepest mode Pillow has for it (I;16 for 12-bit gray) with the
reference picture and its facts, ours ahead of any other plug-in; damaged
files say why; every mode saves as the file that holds it."""

import io
import warnings

import numpy as np
import pytest
from conftest import picture, sixteen_of_words, words_of_floats, words_of_sixteen
from PIL import Image, UnidentifiedImageError

import pxr
import pxr.pillow

MODES = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}


def test_ours_comes_first_even_after_every_builtin_plugin_is_loaded():
    Image.init()
    assert Image.ID[0] == "PXR"
    assert Image.registered_extensions()[".pxr"] == "PXR"
    assert "PXR" in Image.SAVE


# The header's facts im.info holds, by pxr.info's names.
FACTS = ("bits", "storage", "storageWord", "tileWidth", "tileHeight", "tilesAcross", "tilesDown", "channels",
         "channelMask", "blockSize")


def test_every_readable_file_opens_in_the_deepest_mode_pillow_has(readable):
    """12-bit gray as I;16 by the 16-bit mapping; other 12-bit files
    narrowed, with a warning; 8-bit files as they are; the header's facts in
    im.info."""
    deep_gray = readable.wide and readable.channels == 1
    mode = "I;16" if deep_gray else MODES[readable.channels]
    expected = sixteen_of_words(readable.expected()) if deep_gray else readable.expected(depth=8)
    facts = pxr.info(readable.path)
    for source in (str(readable.path), readable.path, io.BytesIO(readable.path.read_bytes())):
        with warnings.catch_warnings(record=True) as told:
            warnings.simplefilter("always")
            im = Image.open(source)
        with im:
            name = "the Pixar file" if isinstance(source, io.BytesIO) else str(readable.path)
            assert [str(w.message) for w in told] == (
                [f"{name}: its 12-bit samples open narrowed to 8 bits, as Pillow has no 16-bit {mode} mode; "
                 "pxr.read() gives them whole"] if readable.wide and readable.channels > 1 else [])
            assert im.format == "PXR"
            assert im.mode == mode
            assert im.size == (readable.width, readable.height)
            assert {key: im.info[key] for key in FACTS} == {key: facts[key] for key in FACTS}
            back = np.asarray(im)
            assert back.dtype == expected.dtype
            np.testing.assert_array_equal(back, expected)


# The two files that do not start as Pixar files are no business of ours.
NOT_PIXAR = {"Empty", "NotAPixarFile"}


def test_damaged_files_raise_pixar_error_with_their_code(malformed):
    if malformed.name in NOT_PIXAR:
        with pytest.raises(UnidentifiedImageError):
            Image.open(malformed.path)
        return
    with pytest.raises(pxr.PixarError) as raised:
        with Image.open(malformed.path) as im:
            im.load()
    assert raised.value.code == malformed.code
    with pytest.raises(pxr.PixarError) as raised:
        with Image.open(io.BytesIO(malformed.path.read_bytes())) as im:
            im.load()
    assert raised.value.code == malformed.code


_GRAY16 = (picture((6, 10), seed=3).astype(np.uint16) * 257 + np.arange(10, dtype=np.uint16))
_FLOATS = np.linspace(-0.6, 1.6, 60, dtype=np.float32).reshape(6, 10)
_INTS = np.array([-5, 0, 1, 32, 33, 65535, 65536, 70000, 1000, 40000] * 6, np.int32).reshape(6, 10)
# A mode Pillow saves in, the picture, and what the file holds: 8-bit samples
# or 12-bit stored words.
SAVES = [
    ("L", picture((21, 34), seed=1), picture((21, 34), seed=1)),
    ("LA", picture((21, 34, 2), seed=2), picture((21, 34, 2), seed=2)),
    ("RGB", picture((21, 34, 3), seed=3), picture((21, 34, 3), seed=3)),
    ("RGBA", picture((21, 34, 4), seed=4), picture((21, 34, 4), seed=4)),
    ("1", picture((8, 16)) > 127, np.where(picture((8, 16)) > 127, 255, 0).astype(np.uint8)),
    ("I;16", _GRAY16, words_of_sixteen(_GRAY16)),
    ("I;16B", _GRAY16, words_of_sixteen(_GRAY16)),
    ("I", _INTS, words_of_sixteen(np.clip(_INTS, 0, 65535))),
    ("F", _FLOATS, words_of_floats(_FLOATS)),
]


def _image(mode, array):
    if mode == "1":
        return Image.fromarray(array)
    if mode == "I;16B":
        return Image.frombytes(mode, array.shape[::-1], array.astype(">u2").tobytes())
    if mode == "I;16":
        return Image.frombytes(mode, array.shape[::-1], array.astype("<u2").tobytes())
    return Image.fromarray(array, mode)


@pytest.mark.parametrize("mode, array, stored", SAVES, ids=[s[0] for s in SAVES])
def test_every_mode_saves_as_the_file_that_holds_it(tmp_path, mode, array, stored):
    """8-bit modes as 8-bit files; I;16, I and F as 12-bit ones, by the
    16-bit and float mappings back; what I holds outside 0-65535 is clipped
    aloud. An I;16 file opens again as I;16."""
    im = _image(mode, array)
    assert im.mode == mode
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        im.save(tmp_path / "by-extension.pxr")
    clipped = int(np.count_nonzero((array < 0) | (array > 65535))) if mode == "I" else 0
    assert [str(w.message) for w in told] == (
        [f"{clipped} of the mode I picture's {array.size} samples lie outside 0-65535 and are clipped to it"]
        if clipped else [])
    memory = io.BytesIO()
    im.save(memory, format="PXR")
    assert memory.getvalue() == (tmp_path / "by-extension.pxr").read_bytes()
    back = pxr.read(tmp_path / "by-extension.pxr")
    assert back.dtype == stored.dtype
    np.testing.assert_array_equal(back, stored)
    if stored.dtype == np.uint16:
        with Image.open(tmp_path / "by-extension.pxr") as again:
            assert (again.mode, again.info["bits"]) == ("I;16", 12)
            np.testing.assert_array_equal(np.asarray(again), sixteen_of_words(stored))
    elif mode != "1":
        assert memory.getvalue() == pxr.encode(array)


def test_palettes_are_saved_as_their_colours_and_other_modes_refused(tmp_path):
    palette = Image.fromarray(picture((8, 16)) % 4, "L").convert("P")
    palette.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
    transparent = palette.copy()
    transparent.info["transparency"] = 2
    for im, mode in ((palette, "RGB"), (transparent, "RGBA")):
        target = tmp_path / f"{mode}.pxr"
        im.save(target)
        np.testing.assert_array_equal(pxr.read(target), np.asarray(im.convert(mode)))
    for mode in ("CMYK", "YCbCr", "HSV"):
        with pytest.raises(OSError, match=f"cannot write mode {mode} as PXR"):
            Image.new(mode, (4, 4)).save(io.BytesIO(), format="PXR")
