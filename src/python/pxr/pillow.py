"""Pillow opens and saves Pixar files (.pxr) through the Pixar plug-in.

    import pxr.pillow
    from PIL import Image

    im = Image.open("a.pxr")            # mode L, LA, RGB or RGBA
    im.save("b.pxr")                    # or im.save(f, format="PXR")

Pictures stay 8-bit here (Pillow has no 16-bit RGB mode): a 12-bit file
opens narrowed to 8 bits as the plug-in narrows it; pxr.read() gives its
12-bit words. Importing this module registers the format "PXR" and the extension .pxr,
ahead of any other Pillow plug-in that claims these files. Every readable
Pixar file opens (8 or 12 bits, plain or packet-encoded, any tiling); one
that starts as a Pixar file but is damaged raises pxr.PixarError with the
reason. Saving takes L, LA, RGB and RGBA pictures, and 1 (as L) and P or PA
(as RGB, or RGBA where the palette has transparency).
"""

import os

import numpy
from PIL import Image, ImageFile

from . import PixarError, _pxr

FORMAT = "PXR"
_MODES = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}


def _accept(prefix):
    return _pxr.looks_like_pixar(bytes(prefix[:4]))


def _set_mode(image, mode):
    # Pillow 10 made mode a read-only property over _mode.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class PxrImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "Pixar raster"

    def _open(self):
        # A file Pillow knows by name is read by the plug-in itself, in the
        # memory of the picture alone; any other comes in as bytes.
        name = self.filename
        if isinstance(name, (str, bytes, os.PathLike)) and name and os.path.isfile(name):
            path = os.fsdecode(name)
            width, height, channels = _pxr.probe_file(os.fsencode(path))
            source = ("file", path)
        else:
            self.fp.seek(0)
            data = self.fp.read()
            width, height, channels = _pxr.probe(data)
            source = ("memory", data)
        self._size = (width, height)
        _set_mode(self, _MODES[channels])
        self.tile = [(FORMAT, (0, 0, width, height), 0, (source,))]


class PxrDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        kind, source = self.args[0]
        # Pillow held the size to its own MAX_IMAGE_PIXELS when it opened
        # the file; pxr.MAX_PIXELS is for pxr's own callers. 1: the 8-bit narrowing.
        array = _pxr.read(os.fsencode(source), None, 1) if kind == "file" else _pxr.decode(source, None, 1)
        expected = (self.state.ysize, self.state.xsize) + (() if self.mode == "L" else (len(self.mode),))
        if array.shape != expected:
            # Only a file on disk can change between open and load.
            reason = "the file changed after it was opened"
            raise PixarError(f"{source}: {reason}", path=source, reason=reason)
        self.set_as_raw(array)
        return -1, 0


def _save(im, fp, filename):
    if im.mode == "1":
        im = im.convert("L")
    elif im.mode in ("P", "PA"):
        transparent = im.mode == "PA" or "transparency" in im.info
        im = im.convert("RGBA" if transparent else "RGB")
    elif im.mode not in _MODES.values():
        raise OSError(f"cannot write mode {im.mode} as {FORMAT}")
    # The whole file is made before anything reaches fp.
    fp.write(_pxr.encode(numpy.asarray(im)))


def _register():
    # Every plug-in Pillow has is registered first, so that none of them can
    # take .pxr or these files from us afterwards.
    Image.init()
    Image.register_open(FORMAT, PxrImageFile, _accept)
    Image.ID.remove(FORMAT)
    Image.ID.insert(0, FORMAT)
    Image.register_decoder(FORMAT, PxrDecoder)
    Image.register_save(FORMAT, _save)
    Image.register_extension(FORMAT, ".pxr")


_register()
