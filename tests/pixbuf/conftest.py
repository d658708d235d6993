"""What the gdk-pixbuf loader's tests share: the table of test files the C++
tests read too (written by the test kit's pxr-make-test-files), pixbufs as
numpy arrays, and the pictures pxr gives as gdk-pixbuf holds them."""

import os
import sys
from pathlib import Path

import gi
import numpy as np
import pytest

gi.require_version("GdkPixbuf", "2.0")

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from file_cases import make_cases  # noqa: E402

MAKE_FILES = os.environ["PXR_TEST_MAKE_FILES"]


@pytest.fixture(scope="session")
def cases(tmp_path_factory):
    return make_cases(MAKE_FILES, tmp_path_factory.mktemp("cases"))


@pytest.fixture(scope="session")
def readable(cases):
    found = [c for c in cases if c.code == 0]
    assert len(found) > 10
    return found


@pytest.fixture(scope="session")
def malformed(cases):
    found = [c for c in cases if c.code != 0]
    assert found
    return found


def as_rgb(picture):
    """A picture of 1 to 4 channels as gdk-pixbuf holds it: RGB, or RGBA with alpha."""
    channels = picture.shape[2]
    if channels > 2:
        return picture
    gray = np.repeat(picture[:, :, :1], 3, axis=2)
    return gray if channels == 1 else np.concatenate([gray, picture[:, :, 1:]], axis=2)


def pixels(pixbuf):
    """A pixbuf's pixels, (height, width, channels), without its row padding."""
    width, height, channels = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels()
    stride = pixbuf.get_rowstride()
    data = np.frombuffer(pixbuf.read_pixel_bytes().get_data(), dtype=np.uint8)
    rows = [data[y * stride:y * stride + width * channels] for y in range(height)]
    return np.stack(rows).reshape(height, width, channels)


def box_average(picture, width, height):
    """The picture averaged down to width x height: each target pixel the mean
    of the source pixels that fall into it (column x into x * width // W),
    colours weighted by alpha, rounded half up."""
    source = as_rgb(picture).astype(np.int64)
    rows, columns = source.shape[:2]
    alpha = source.shape[2] == 4
    ys = np.arange(rows) * height // rows
    xs = np.arange(columns) * width // columns
    out = np.zeros((height, width, source.shape[2]), dtype=np.uint8)
    for ty in range(height):
        for tx in range(width):
            box = source[ys == ty][:, xs == tx].reshape(-1, source.shape[2])
            count = len(box)
            weight = box[:, 3] if alpha else np.ones(count, dtype=np.int64)
            total = weight.sum()
            for c in range(3):
                out[ty, tx, c] = 0 if total == 0 else (int((box[:, c] * weight).sum()) + total // 2) // total
            if alpha:
                out[ty, tx, 3] = (int(total) + count // 2) // count
    return out
