"""Pillow opens and saves Pixar files (.pxr) through the Pixar plug-in.

    import pxr.pillow
    from PIL import Image

    im = Image.open("a.pxr")            # mode L, LA, RGB, RGBA, or I;16 for 12-bit gray
    im.info["bits"]                     # 8 or 12, with the header's other facts
    im.save("b.pxr")                    # or im.save(f, format="PXR")

A 12-bit gray file opens as I;16, by the 16-bit mapping pxr convert writes
a 16-bit PNG with (white 65535). Pillow has no 16-bit mode for gray+alpha
and colour: those 12-bit files open narrowed to 8 bits as the plug-in
narrows them, with a warning; pxr.read() gives their 12-bit words. im.info
holds what the header says ("bits", "storage", "tileWidth", "tileHeight",
"channels", ..., as pxr.info() names them).

Importing this module registers the format "PXR" and the extension .pxr,
ahead of any other Pillow plug-in that claims these files. Every readable
Pixar file opens (8 or 12 bits, plain or packet-encoded, any tiling); one
that starts as a Pixar file but is damaged raises pxr.PixarError with the
reason. Saving: L, LA, RGB and RGBA make 8-bit files, and 1 (as L) and P
or PA (as RGB, or RGBA where the palette has transparency); I;16 (and its
byte orders) and I (0 to 65535; values outside are clipped, with a
warning) make 12-bit gray files by the 16-bit mapping back, F one by the
float mapping (1.0 white), as pxr.write() takes float32 arrays.
"""

import os
import warnings

import numpy
from PIL import Image, ImageFile

from . import _NARROWED, _SIXTEEN, PixarError, _pxr, _write_stream

FORMAT = "PXR"
_MODES = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}
# The header's facts im.info holds, by pxr.info()'s names.
_FACTS = ("bits", "storage", "storageWord", "tileWidth", "tileHeight", "tilesAcross", "tilesDown", "channels",
          "channelMask", "blockSize")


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
            facts = _pxr.probe_file(os.fsencode(path))
            source = ("file", path)
        else:
            self.fp.seek(0)
            data = self.fp.read()
            facts = _pxr.probe(data)
            source = ("memory", data)
            path = None
        channels, deep = facts["channels"], facts["bits"] == 12
        self._size = (facts["width"], facts["height"])
        mode = "I;16" if deep and channels == 1 else _MODES[channels]
        if deep and channels > 1:
            warnings.warn(f"{path or 'the Pixar file'}: its 12-bit samples open narrowed to 8 bits, as Pillow has "
                          f"no 16-bit {mode} mode; pxr.read() gives them whole")
        _set_mode(self, mode)
        self.info.update((key, facts[key]) for key in _FACTS)
        self.tile = [(FORMAT, (0, 0) + self._size, 0, (source,))]


class PxrDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        kind, source = self.args[0]
        # Pillow held the size to its own MAX_IMAGE_PIXELS when it opened
        # the file; pxr.MAX_PIXELS is for pxr's own callers.
        how = _SIXTEEN if self.mode == "I;16" else _NARROWED
        array = _pxr.read(os.fsencode(source), None, how) if kind == "file" else _pxr.decode(source, None, how)
        channels = 1 if self.mode in ("L", "I;16") else len(self.mode)
        expected = (self.state.ysize, self.state.xsize) + (() if channels == 1 else (channels,))
        if array.shape != expected or (array.dtype == numpy.uint16) != (self.mode == "I;16"):
            # Only a file on disk can change between open and load.
            reason = "the file changed after it was opened"
            raise PixarError(f"{source}: {reason}", path=source, reason=reason)
        if self.mode == "I;16":
            self.set_as_raw(array.astype("<u2", copy=False), "I;16")
        else:
            self.set_as_raw(array)
        return -1, 0


def _sixteen_bits(im):
    """The samples of an I or I;16 picture as uint16, I's clipped to 0-65535 aloud."""
    samples = numpy.asarray(im)
    if im.mode != "I":
        return samples
    outside = int(numpy.count_nonzero((samples < 0) | (samples > 65535)))
    if outside:
        warnings.warn(f"{outside} of the mode I picture's {samples.size} samples lie outside 0-65535 and are "
                      "clipped to it", stacklevel=3)
    return numpy.clip(samples, 0, 65535).astype(numpy.uint16)


def _save(im, fp, filename):
    if im.mode == "1":
        im = im.convert("L")
    elif im.mode in ("P", "PA"):
        transparent = im.mode == "PA" or "transparency" in im.info
        im = im.convert("RGBA" if transparent else "RGB")
    if im.mode in ("I", "I;16", "I;16L", "I;16B", "I;16N"):
        data = _pxr.encode(_sixteen_bits(im), True)
    elif im.mode == "F" or im.mode in _MODES.values():
        data = _pxr.encode(numpy.asarray(im), False)
    else:
        raise OSError(f"cannot write mode {im.mode} as {FORMAT}")
    # The whole file is made before anything reaches fp.
    _write_stream(fp, data)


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
