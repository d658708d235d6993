"""Pillow through pxr.pillow: every readable file of the shared table opens
as L, LA, RGB or RGBA with the reference picture, ours ahead of any other
plug-in; damaged files say why; saving writes what pxr.write writes."""

import io

import numpy as np
import pytest
from conftest import picture
from PIL import Image, UnidentifiedImageError

import pxr
import pxr.pillow

MODES = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}


def test_ours_comes_first_even_after_every_builtin_plugin_is_loaded():
    Image.init()
    assert Image.ID[0] == "PXR"
    assert Image.registered_extensions()[".pxr"] == "PXR"
    assert "PXR" in Image.SAVE


def test_every_readable_file_opens_from_a_path_and_from_a_file_object(readable):
    for source in (str(readable.path), readable.path, io.BytesIO(readable.path.read_bytes())):
        with Image.open(source) as im:
            assert im.format == "PXR"
            assert im.mode == MODES[readable.channels]
            assert im.size == (readable.width, readable.height)
            np.testing.assert_array_equal(np.asarray(im), readable.expected(depth=8))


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


@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_save_writes_what_pxr_writes(tmp_path, channels):
    array = picture((21, 34) if channels == 1 else (21, 34, channels), seed=channels)
    im = Image.fromarray(array, MODES[channels])
    im.save(tmp_path / "by-extension.pxr")
    memory = io.BytesIO()
    im.save(memory, format="PXR")
    assert memory.getvalue() == (tmp_path / "by-extension.pxr").read_bytes() == pxr.encode(array)
    with Image.open(tmp_path / "by-extension.pxr") as back:
        assert back.mode == MODES[channels]
        np.testing.assert_array_equal(np.asarray(back), array)


def test_other_modes_are_saved_as_their_nearest_or_refused(tmp_path):
    bits = Image.fromarray(picture((8, 16)) > 127)
    palette = Image.fromarray(picture((8, 16)) % 4, "L").convert("P")
    palette.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
    transparent = palette.copy()
    transparent.info["transparency"] = 2
    for im, mode in ((bits, "L"), (palette, "RGB"), (transparent, "RGBA")):
        target = tmp_path / f"{mode}.pxr"
        im.save(target)
        np.testing.assert_array_equal(pxr.read(target), np.asarray(im.convert(mode)))
    for mode in ("CMYK", "I", "F", "I;16"):
        with pytest.raises(OSError, match=f"cannot write mode {mode} as PXR"):
            Image.new(mode, (4, 4)).save(io.BytesIO(), format="PXR")
