#!/usr/bin/python3
"""Shows that check_resources.py catches the faults it is there for: each
case patches a few bytes of a copy of Pixar.ZKP and expects the named check
group to fail (others may fail with it: several checks cross-check one value).

    check_checker.py PIXAR.ZKP --version X.Y.Z
"""

import argparse
import os
import struct
import sys
import tempfile

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_resources  # noqa: E402


def resource_offset(pe, rtype, rid):
    """File offset and size of a resource's data."""
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if check_resources.type_key(t) != rtype:
            continue
        for i in t.directory.entries:
            if check_resources.type_key(i) != rid:
                continue
            for lang in i.directory.entries:
                return pe.get_offset_from_rva(lang.data.struct.OffsetToData), lang.data.struct.Size
    raise LookupError(f"{rtype} {rid} not in the library")


def pipl_data_offset(data, key):
    """Offset of a property's data inside the property list."""
    at = 10
    while at + 16 <= len(data):
        stored_key, length = data[at + 4:at + 8], struct.unpack_from("<i", data, at + 12)[0]
        if stored_key[::-1] == key.encode():
            return at + 16
        at += 16 + length
    raise LookupError(key)


def patch_pipl(key, delta_offset, new):
    def patch(image, pe):
        start, size = resource_offset(pe, "PIPL", 16000)
        at = start + pipl_data_offset(bytes(image[start:start + size]), key) + delta_offset
        image[at:at + len(new)] = new
    return patch


def patch_resource(rtype, rid, offset, new):
    def patch(image, pe):
        start, size = resource_offset(pe, rtype, rid)
        at = start + (offset if offset >= 0 else size + offset)
        image[at:at + len(new)] = new
    return patch


def replace_in_resource(rtype, rid, old, new):
    assert len(old) == len(new)

    def patch(image, pe):
        start, size = resource_offset(pe, rtype, rid)
        at = bytes(image[start:start + size]).find(old)
        assert at >= 0, old
        image[start + at:start + at + len(new)] = new
    return patch


def patch_export_name(image, pe):
    # The name of the one export, "PluginMain", becomes "PluginMaim".
    symbol = pe.DIRECTORY_ENTRY_EXPORT.symbols[0]
    at = symbol.name_offset
    assert bytes(image[at:at + 10]) == b"PluginMain"
    image[at + 9:at + 10] = b"m"


def patch_import_library(image, pe):
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        if entry.dll == b"PLUGIN.dll":
            at = pe.get_offset_from_rva(entry.struct.Name)
            image[at:at + 10] = b"PLUGIX.dll"
            return
    raise LookupError("PLUGIN.dll")


def patch_language(image, pe):
    # The language entry of PIMI 1 says 1031 (German) instead of 1033.
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if check_resources.type_key(t) == "PIMI":
            lang = t.directory.entries[0].directory.entries[0]
            at = lang.struct.get_file_offset()
            image[at:at + 4] = struct.pack("<I", 1031)
            return
    raise LookupError("PIMI")


CASES = [
    # (what goes wrong, the group that must notice, patch)
    ("the kind code stored in reading order", "pipl", patch_pipl("kind", 0, b"ZKPF")),
    ("the extension read stored backwards", "pipl", patch_pipl("RdEx", 0, b" RXP")),
    ("RGB allowed no channels in mxch", "pipl", patch_pipl("mxch", 6, b"\0\0")),
    ("mode names CMYK (mode 4) too", "pipl", patch_pipl("mode", 0, b"\x58")),
    ("8664 names another function", "pipl", patch_pipl("8664", 0, b"PluginMaim")),
    ("a string without its terminating zero", "pipl", patch_pipl("name", 6, b"xx")),
    ("the property count off by one", "pipl", patch_resource("PIPL", 16000, 6, struct.pack("<i", 19))),
    ("cmpt holds another revision", "version", patch_pipl("cmpt", 0, b"\x07")),
    ("the legacy record allows 3 gray channels", "pimi", patch_resource("PIMI", 1, 36, struct.pack("<h", 3))),
    ("the legacy record's codes reversed", "pimi", patch_resource("PIMI", 1, 74, b"WPKZ")),
    ("the kind record differs from the legacy record", "pimi", patch_resource("_ZKPF", 1, 2, b"Q")),
    ("the about box lost its leading -3", "exvw", patch_resource("EXVW", 16000, 0, b"\xfe")),
    ("the about box has an extra closing brace", "exvw", replace_in_resource("EXVW", 16000, b"\t}\r\n", b"}}\r\n")),
    ("the about box without its final zero", "exvw", patch_resource("EXVW", 16000, -1, b" ")),
    ("the about box shows another version", "exvw", replace_in_resource("EXVW", 16000, b"=Version ", b"=Versi0n ")),
    ("the about box's elements out of order", "exvw",
     replace_in_resource("EXVW", 16000, b"Line3=A plug-in image format module that",
                         b"Line4=A plug-in image format module that")),
    ("the manifest asks for administrator rights", "manifest",
     replace_in_resource(24, 2, b'level="asInvoker"', b'level="highestAv"')),
    ("the export is renamed", "pe", patch_export_name),
    ("the file library imported under another name", "imports", patch_import_library),
    ("a resource in another language", "directory", patch_language),
]


def run(path, version, groups):
    pe = pefile.PE(path)
    failed = set()
    for group in groups:
        failures = check_resources.Failures()
        check_resources.CHECKS[group](pe, version, failures)
        if failures.messages:
            failed.add(group)
    pe.close()
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--version", type=check_resources.parse_version, required=True)
    args = parser.parse_args()

    with open(args.library, "rb") as f:
        original = f.read()
    groups = list(check_resources.CHECKS)
    clean = run(args.library, args.version, groups)
    if clean:
        print(f"the unpatched library already fails {sorted(clean)}; nothing to compare against", file=sys.stderr)
        return 1

    problems = 0
    with tempfile.TemporaryDirectory() as scratch:
        for what, group, patch in CASES:
            image = bytearray(original)
            pe = pefile.PE(data=original)
            patch(image, pe)
            path = os.path.join(scratch, "Pixar.ZKP")
            with open(path, "wb") as f:
                f.write(image)
            failed = run(path, args.version, groups)
            if group not in failed:
                print(f"not caught: {what} (the {group} checks passed)", file=sys.stderr)
                problems += 1
            else:
                print(f"caught: {what} ({', '.join(sorted(failed))})")
    print(f"{len(CASES) - problems} of {len(CASES)} faults caught")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
