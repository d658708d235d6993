"""The gdk-pixbuf loader through gdk-pixbuf itself, as GTK programs use it:
files opened whole and fed a byte at a time give the pixels pxr gives,
damaged files fail with pxr's reason, smaller sizes come averaged down, and
the thumbnailer entry's command draws a thumbnail."""

import os
import resource
import shlex
import subprocess
from pathlib import Path

import numpy as np
import pytest
from gi.repository import GdkPixbuf, GLib
from PIL import Image

from conftest import as_rgb, box_average, pixels


def test_gdk_pixbuf_knows_the_format():
    formats = {f.get_name(): f for f in GdkPixbuf.Pixbuf.get_formats()}
    pxr = formats["pxr"]
    assert pxr.get_mime_types() == ["image/x-pixar"]
    assert pxr.get_extensions() == ["pxr"]
    assert pxr.get_description() == "Pixar raster image"
    assert not pxr.is_writable()


def test_every_readable_file_opens_with_the_pixels_pxr_gives(readable):
    for case in readable:
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(case.path))
        assert pixbuf.get_has_alpha() == (case.channels % 2 == 0), case.name
        np.testing.assert_array_equal(pixels(pixbuf), as_rgb(case.pixels()), err_msg=case.name)


def test_every_readable_file_fed_a_byte_at_a_time(readable):
    for case in readable:
        loader = GdkPixbuf.PixbufLoader()
        prepared, updated = [], np.zeros(case.height, dtype=int)
        loader.connect("area-prepared", lambda l: prepared.append((l.get_pixbuf().get_width(),
                                                                   l.get_pixbuf().get_height())))

        def on_update(_, x, y, width, height):
            assert (x, width) == (0, case.width)
            updated[y:y + height] += 1
        loader.connect("area-updated", on_update)
        data = case.path.read_bytes()
        for i in range(len(data)):
            assert loader.write(data[i:i + 1])
        assert loader.close()
        assert prepared == [(case.width, case.height)], case.name
        assert (updated == 1).all(), case.name  # every row told once, as it came
        assert loader.get_format().get_name() == "pxr"
        np.testing.assert_array_equal(pixels(loader.get_pixbuf()), as_rgb(case.pixels()), err_msg=case.name)


def test_every_malformed_file_fails_with_pxrs_reason(malformed):
    for case in malformed:
        # Given to this loader by name, whatever its first bytes say.
        loader = GdkPixbuf.PixbufLoader.new_with_type("pxr")
        data = case.path.read_bytes()
        with pytest.raises(GLib.Error) as failure:
            if data:
                loader.write(data)
            loader.close()
        error = failure.value
        assert error.domain == "gdk-pixbuf-error-quark", case.name
        if data:
            assert error.code == GdkPixbuf.PixbufError.CORRUPT_IMAGE, case.name
            assert error.message.endswith(f"(error {case.code})"), (case.name, error.message)
        assert loader.get_pixbuf() is None or data[:4] == b"\x80\xe8\x00\x00"


def test_a_damaged_file_opened_by_name_is_named_with_the_reason(malformed):
    # Those that start as Pixar files are given to this loader by their bytes.
    starting = [c for c in malformed if c.path.read_bytes()[:4] == b"\x80\xe8\x00\x00"]
    assert starting
    for case in starting:
        with pytest.raises(GLib.Error) as failure:
            GdkPixbuf.Pixbuf.new_from_file(str(case.path))
        message = failure.value.message
        assert str(case.path) in message and message.endswith(f"(error {case.code})"), message


def test_the_size_alone_is_told_without_decoding(readable):
    case = next(c for c in readable if c.name == "Encoded12bit4chTiled")
    found, width, height = GdkPixbuf.Pixbuf.get_file_info(str(case.path))
    assert (found.get_name(), width, height) == ("pxr", case.width, case.height)


SIZES = [("Plain8bit1chOneTile", 10, 8), ("Encoded8bit2chTiled", 18, 14), ("Encoded12bit3chTiled", 7, 29),
         ("Plain12bit4chTiled", 36, 1), ("OnePixelTiles", 5, 4)]


@pytest.mark.parametrize("name, width, height", SIZES)
def test_a_smaller_size_is_averaged_down_as_rows_arrive(readable, name, width, height):
    case = next(c for c in readable if c.name == name)
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_scale(str(case.path), width, height, False)
    assert (pixbuf.get_width(), pixbuf.get_height()) == (width, height)
    np.testing.assert_array_equal(pixels(pixbuf), box_average(case.pixels(), width, height))


def test_a_larger_size_is_gdk_pixbufs_to_make(readable):
    case = readable[0]
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_scale(str(case.path), case.width * 2, case.height * 2, False)
    assert (pixbuf.get_width(), pixbuf.get_height()) == (case.width * 2, case.height * 2)


def _sample(tmp_path):
    """pxr's sample picture (640 x 480 RGB, 12-bit, packet-encoded tiles) and its pixels as the plug-in narrows them."""
    sample = tmp_path / "sample.pxr"
    subprocess.run([os.environ["PXR_TEST_MAKE_SAMPLE"], str(sample)], check=True)
    subprocess.run([os.environ["PXR_TEST_PXR"], "convert", "--depth", "8", str(sample), str(tmp_path / "sample.png")], check=True)
    return sample, np.asarray(Image.open(tmp_path / "sample.png"))


def test_a_large_file_opened_whole_and_fed_in_pieces_gives_pxrs_pixels(tmp_path):
    # Larger than what gdk-pixbuf reads first to tell its type, and than one piece it feeds a loader.
    sample, picture = _sample(tmp_path)
    assert sample.stat().st_size > 65536
    np.testing.assert_array_equal(pixels(GdkPixbuf.Pixbuf.new_from_file(str(sample))), picture)
    loader = GdkPixbuf.PixbufLoader()
    data = sample.read_bytes()
    for start in range(0, len(data), 4096):
        assert loader.write(data[start:start + 4096])
    assert loader.close()
    np.testing.assert_array_equal(pixels(loader.get_pixbuf()), picture)


def test_the_thumbnailer_entry_draws_a_thumbnail(tmp_path):
    entry = Path(os.environ["PXR_TEST_THUMBNAILER"]).read_text().splitlines()
    assert entry[0] == "[Thumbnailer Entry]"
    fields = dict(line.split("=", 1) for line in entry[1:] if line)
    assert "image/x-pixar" in fields["MimeType"].split(";")
    assert os.access(fields["TryExec"], os.X_OK)
    sample, picture = _sample(tmp_path)
    out = tmp_path / "thumbnail.png"
    # The entry's own command, as a file manager fills it in.
    fill = {"%s": "128", "%u": GLib.filename_to_uri(str(sample)), "%o": str(out)}
    command = [fill.get(word, word) for word in shlex.split(fields["Exec"])]
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0 and out.exists(), result.stderr
    with Image.open(out) as thumbnail:
        assert thumbnail.format == "PNG" and thumbnail.size == (128, 96)
        np.testing.assert_array_equal(np.asarray(thumbnail.convert("RGB")), box_average(picture, 128, 96))


def _column_gradient(side, size):
    """The thumbnail of pxr-make-sample --column-tiles SIDE (RGB): each row's
    samples y * 255 // (side - 1) - 64 c (mod 256), the same in every column,
    averaged over the rows that fall into each of size rows."""
    levels = np.arange(side, dtype=np.int64) * 255 // (side - 1)
    rows = np.stack([(levels - 64 * c) % 256 for c in range(3)], axis=1)
    target = np.arange(side) * size // side
    out = np.zeros((size, 3), dtype=np.uint8)
    for ty in range(size):
        box = rows[target == ty]
        out[ty] = (box.sum(axis=0) + len(box) // 2) // len(box)
    return np.repeat(out[:, np.newaxis, :], size, axis=1)


def test_a_thumbnail_of_tall_narrow_tiles_holds_neither_the_picture_nor_a_tile_row(tmp_path):
    # 8192 x 8192 RGB in one-column tiles as tall as the picture: its one
    # tile row is all of it (192 MiB), which would not fit under the limit.
    side = 8192
    picture = tmp_path / "columns.pxr"
    subprocess.run([os.environ["PXR_TEST_MAKE_SAMPLE"], "--column-tiles", str(side), str(picture)], check=True,
                   capture_output=True)
    limit = 128 << 20

    def bounded():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    # The sanitizers reserve terabytes of address space: there the limit
    # cannot be set, and the picture is only checked.
    sanitized = "asan" in os.environ.get("LD_PRELOAD", "")
    out = tmp_path / "columns.png"
    result = subprocess.run(["gdk-pixbuf-thumbnailer", "-s", "256", str(picture), str(out)], capture_output=True,
                            text=True, timeout=240, preexec_fn=None if sanitized else bounded)
    assert result.returncode == 0 and out.exists(), result.stderr
    with Image.open(out) as thumbnail:
        assert thumbnail.size == (256, 256)
        np.testing.assert_array_equal(np.asarray(thumbnail.convert("RGB")), _column_gradient(side, 256))
