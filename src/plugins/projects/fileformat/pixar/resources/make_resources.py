#!/usr/bin/python3
"""Writes the plug-in's binary resources and the version header for Pixar.rc.

    make_resources.py --version 1.2.3 --out DIR

Every record is described here value by value; the host reads these bytes
without ever calling the plug-in, so each one is written where it is
defined and every record's size is checked before anything is written.
"""

import argparse
import os
import struct
import sys

# --- Encoding helpers -------------------------------------------------------


def int16(value):
    return struct.pack("<h", value)


def uint16(value):
    return struct.pack("<H", value)


def int32(value):
    return struct.pack("<i", value)


def code(text):
    """A four-character code as the host stores it: a 32-bit little-endian
    number whose most significant byte is the first character, so "kind"
    lies in the file as "dnik"."""
    raw = text.encode("ascii")
    assert len(raw) == 4, text
    return struct.pack("<I", int.from_bytes(raw, "big"))


def chars(text):
    """Characters in reading order (file extensions, the legacy record's codes)."""
    return text.encode("ascii")


def zero_padded(data):
    """At least one terminating zero, then zeros up to a multiple of 4."""
    return data + b"\0" * (4 - len(data) % 4)


def c_string(text):
    return zero_padded(text.encode("ascii"))


def counted_string(text):
    raw = text.encode("ascii")
    assert len(raw) < 256, text
    return zero_padded(bytes([len(raw)]) + raw)


# --- What the plug-in is ----------------------------------------------------

VENDOR = "ZKPW"
KIND = "ZKPF"  # the kind record's type is this code with a leading underscore
PLUGIN_NAME = "Pixar"
ENTRY_POINT = "PluginMain"  # the one export in Pixar.def
FILE_TYPE = "PXR "
EXTENSION = "PXR "
LARGEST_SIDE = 30000

GRAYSCALE_MODE = 1
RGB_MODE = 3
COLOR_MODE_COUNT = 16
# The channel counts the read and write paths accept per colour mode; a mode
# missing here is one the plug-in refuses.
MAX_CHANNELS = {GRAYSCALE_MODE: 2, RGB_MODE: 4}

LEGAL_NOTICE = "Copyright (c) 2026 The pxr contributors. All rights reserved."
DESCRIPTION = "Pixar file format plug-in"


def channel_table():
    return b"".join(int16(MAX_CHANNELS.get(mode, 0)) for mode in range(COLOR_MODE_COUNT))


def mode_mask():
    """Mode n is bit 7 - n of byte n / 8 (mode 0 is the top bit of byte 0)."""
    mask = bytearray(4)
    for mode in MAX_CHANNELS:
        mask[mode // 8] |= 0x80 >> (mode % 8)
    return bytes(mask)


def version_word(major, minor, patch):
    """The "cmpt" number: revision, minor, major, then a zero byte."""
    for part in (major, minor, patch):
        assert 0 <= part <= 255, "a version part must fit in one byte"
    return bytes([patch, minor, major, 0])


# --- PIPL 16000: the property list ------------------------------------------

PIPL_SIZE = 518


def property_list(major, minor, patch):
    properties = [
        ("kind", code(KIND)),
        ("vers", int32(0x00010000)),
        ("name", counted_string(PLUGIN_NAME)),
        ("znam", counted_string("$$$/QarvoPlugin/PIPLInfo/PluginName/Pixar=Pixar")),
        ("nabo", int32(1)),
        ("fxio", int32(1)),
        ("pmsa", int32(1)),
        ("cmpt", version_word(major, minor, patch) + c_string(PLUGIN_NAME)),
        ("8664", c_string(ENTRY_POINT)),
        ("mode", mode_mask()),
        ("fmTC", code(FILE_TYPE) + code(VENDOR)),
        ("RdTy", code(FILE_TYPE) + code("    ")),
        ("WrTy", code(FILE_TYPE) + code("    ")),
        ("RdEx", chars(EXTENSION)),
        ("WrEx", chars(EXTENSION)),
        ("fmtf", int32(0x3A)),  # flag bits 1, 3, 4 and 5
        ("mxsz", int16(LARGEST_SIDE) + int16(LARGEST_SIDE)),
        ("mxch", channel_table()),
        ("fbgs", int32(1)),
        ("ffps", int32(1)),
    ]
    out = int16(1) + int32(0) + int32(len(properties))
    for key, data in properties:
        assert len(data) % 4 == 0, key
        out += code(VENDOR) + code(key) + int32(0) + int32(len(data)) + data
    return out


# --- PIMI 1 and _ZKPF 1: the legacy record and the kind record --------------

PIMI_SIZE = 82
KIND_RECORD_SIZE = 8


def kind_record():
    return int16(3) + PLUGIN_NAME.encode("ascii") + b"\0"


def legacy_record():
    out = kind_record()
    out += int16(1) + int16(0) + int16(0) + int16(16) + int16(0x3E) + int16(10)
    out += chars("    ")
    out += int16(0) + int16(1) + int16(1)
    out += bytes([1, 1])
    out += int16(0)
    out += channel_table()
    out += int16(0x7FFF) + int16(0x7FFF)
    out += chars(FILE_TYPE) + chars(VENDOR) + chars(FILE_TYPE)
    return out


# --- EXVW 16000: the about box ----------------------------------------------

EXVW_SIZE = 746


def element(word, attributes, children=None):
    return (word, attributes, children)


def about_box(version_text):
    def text(key):
        return "'" + key + "'"

    return element(
        "dialog",
        [
            ("placement", "place_column"),
            ("child_horizontal", "align_center"),
            ("name", text("$$$/Pixar/DialogName/AboutPixar=About Pixar File Format")),
            ("win_dialog_type", "standard_plugin_about"),
        ],
        [
            element(
                "user_item",
                [
                    ("placement", "place_column"),
                    ("reverse", "false"),
                    ("slot", "0"),
                    ("child_horizontal", "align_center"),
                ],
                [
                    element(
                        "group",
                        [("placement", "place_row")],
                        [
                            element("static_text", [("name", text("$$$/Pixar/AboutBoxName=Pixar File Format"))]),
                            element(
                                "static_text",
                                [("name", text("$$$/QarvoPlugin/VersionString/Pixar=Version " + version_text))],
                            ),
                        ],
                    ),
                    element("static_text", [("name", text("$$$/private/Pixar/Static/Line2=" + LEGAL_NOTICE))]),
                    element("static_text", [("name", text("$$$/Pixar/Static/Line3=A plug-in image format module that"))]),
                    element("static_text", [("name", text("$$$/Pixar/Static/Line4=reads and writes Pixar formats."))]),
                ],
            )
        ],
    )


def render(node, depth=0):
    """One element per line, children indented by tabs; Windows line ends."""
    word, attributes, children = node
    indent = "\t" * depth
    line = indent + word + "(" + ", ".join(name + ": " + value for name, value in attributes) + ")"
    if children is None:
        return line + ";\r\n"
    inner = "".join(render(child, depth + 1) for child in children)
    return line + "\r\n" + indent + "{\r\n" + inner + indent + "}\r\n"


def about_layout(version_text):
    return int16(-3) + render(about_box(version_text)).encode("ascii") + b"\0"


# --- The version header for Pixar.rc ----------------------------------------


def c_literal(text):
    assert '"' not in text and "\\" not in text, text
    return '"' + text + '"'


def version_header(major, minor, patch, version_text):
    return (
        "// Written by make_resources.py; the numbers come from PXR_VERSION.\n"
        "#pragma once\n"
        f"#define PXR_VERSION_MAJOR {major}\n"
        f"#define PXR_VERSION_MINOR {minor}\n"
        f"#define PXR_VERSION_PATCH {patch}\n"
        f"#define PXR_VERSION_TEXT {c_literal(version_text)}\n"
        f"#define PXR_LEGAL_NOTICE {c_literal(LEGAL_NOTICE)}\n"
        f"#define PXR_DESCRIPTION {c_literal(DESCRIPTION)}\n"
        f"#define PXR_PRODUCT_NAME {c_literal(PLUGIN_NAME)}\n"
    )


# --- Main ---------------------------------------------------------------------


def write(path, data):
    if isinstance(data, str):
        data = data.encode("ascii")
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True, help="MAJOR.MINOR.PATCH")
    parser.add_argument("--out", required=True, help="directory for the generated files")
    args = parser.parse_args()

    parts = args.version.split(".")
    if len(parts) != 3 or not all(p.isdigit() for p in parts):
        sys.exit(f"make_resources.py: the version {args.version!r} is not MAJOR.MINOR.PATCH")
    major, minor, patch = (int(p) for p in parts)
    if max(major, minor, patch) > 255:
        sys.exit(f"make_resources.py: the version {args.version} does not fit the property list (each part at most 255)")
    version_text = f"{major}.{minor}.{patch}"

    outputs = {
        "pipl.bin": (property_list(major, minor, patch), PIPL_SIZE),
        "pimi.bin": (legacy_record(), PIMI_SIZE),
        "zkpf.bin": (kind_record(), KIND_RECORD_SIZE),
        "exvw.bin": (about_layout(version_text), EXVW_SIZE),
    }
    failed = False
    for name, (data, size) in outputs.items():
        if len(data) != size:
            hint = ""
            if name == "exvw.bin":
                hint = " (the version text or the legal notice changed length: adjust LEGAL_NOTICE to match)"
            print(f"make_resources.py: {name} is {len(data)} bytes, the host expects {size}{hint}", file=sys.stderr)
            failed = True
    if failed:
        sys.exit(1)

    os.makedirs(args.out, exist_ok=True)
    for name, (data, _) in outputs.items():
        write(os.path.join(args.out, name), data)
    write(os.path.join(args.out, "PixarVersion.h"), version_header(major, minor, patch, version_text))


if __name__ == "__main__":
    main()
