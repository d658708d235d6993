#!/usr/bin/python3
"""Checks the Windows library Pixar.ZKP: its PE form, exports, imports and
the resources through which a host finds it.

    check_resources.py PIXAR.ZKP --version X.Y.Z [--check GROUP ...]
    check_resources.py PIXAR.ZKP --dump

The expected values are written out below from the documented record
layouts, byte by byte, and never taken from the script that generates them.
"""

import argparse
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

LANG_EN_US = 1033
RT_VERSION = 16
RT_MANIFEST = 24

# (type, id) -> size in bytes; None where the size is the resource compiler's.
EXPECTED_RESOURCES = {
    ("PIPL", 16000): 518,
    ("PIMI", 1): 82,
    ("_ZKPF", 1): 8,
    ("EXVW", 16000): 746,
    (RT_VERSION, 1): None,
    (RT_MANIFEST, 2): None,
}

FILE_LIBRARY = "PLUGIN.dll"
FILE_LIBRARY_FUNCTIONS = {
    "FastOpen",
    "FastClose",
    "FastRead",
    "FastWrite",
    "FastGetPosition",
    "FastSetPosition",
    "FastGetFileSize",
}


def cmpt_bytes(version):
    major, minor, patch = version
    return bytes([patch, minor, major, 0]) + b"Pixar\0\0\0"


# The property list in stored order: key as read, stored data bytes.
def expected_properties(version):
    return [
        ("kind", b"FPKZ"),
        ("vers", bytes.fromhex("00000100")),
        ("name", b"\x05Pixar\0\0"),
        ("znam", b"\x2f$$$/QarvoPlugin/PIPLInfo/PluginName/Pixar=Pixar\0\0\0\0"),
        ("nabo", bytes.fromhex("01000000")),
        ("fxio", bytes.fromhex("01000000")),
        ("pmsa", bytes.fromhex("01000000")),
        ("cmpt", cmpt_bytes(version)),
        ("8664", b"PluginMain\0\0"),
        ("mode", bytes.fromhex("50000000")),
        ("fmTC", b" RXPWPKZ"),
        ("RdTy", b" RXP    "),
        ("WrTy", b" RXP    "),
        ("RdEx", b"PXR "),
        ("WrEx", b"PXR "),
        ("fmtf", bytes.fromhex("3a000000")),
        ("mxsz", bytes.fromhex("30753075")),
        ("mxch", bytes.fromhex("0000020000000400") + bytes(24)),
        ("fbgs", bytes.fromhex("01000000")),
        ("ffps", bytes.fromhex("01000000")),
    ]


# The legacy record, field by field: (offset, stored bytes).
EXPECTED_PIMI = [
    (0, struct.pack("<h", 3)),
    (2, b"Pixar\0"),
    (8, struct.pack("<h", 1)),
    (10, struct.pack("<h", 0)),
    (12, struct.pack("<h", 0)),
    (14, struct.pack("<h", 16)),
    (16, struct.pack("<h", 0x3E)),
    (18, struct.pack("<h", 10)),
    (20, b"    "),
    (24, struct.pack("<h", 0)),
    (26, struct.pack("<h", 1)),
    (28, struct.pack("<h", 1)),
    (30, b"\x01"),
    (31, b"\x01"),
    (32, struct.pack("<h", 0)),
    (34, struct.pack("<16h", 0, 2, 0, 4, *([0] * 12))),
    (66, struct.pack("<h", 0x7FFF)),
    (68, struct.pack("<h", 0x7FFF)),
    (70, b"PXR "),
    (74, b"ZKPW"),
    (78, b"PXR "),
]


class Failures:
    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)
        return condition


def type_key(entry):
    return str(entry.name) if entry.name is not None else entry.id


def resources(pe):
    """[(type, id, language, bytes)] for every resource in the file."""
    out = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return out
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for rid in rtype.directory.entries:
            for lang in rid.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                out.append((type_key(rtype), type_key(rid), lang.id, data))
    return out


def resource(pe, rtype, rid):
    for t, i, _, data in resources(pe):
        if t == rtype and i == rid:
            return data
    return None


def exports(pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        return None, []
    directory = pe.DIRECTORY_ENTRY_EXPORT
    name = pe.get_string_at_rva(directory.struct.Name)
    return name, directory.symbols


def parse_properties(data):
    """The property list as (header, [(vendor, key, id, length, data)]), keys
    and vendor codes turned back into reading order; raises ValueError when
    the records do not fit the resource."""
    if len(data) < 10:
        raise ValueError(f"the property list is {len(data)} bytes, shorter than its header")
    version, reserved, count = struct.unpack_from("<hii", data, 0)
    records = []
    at = 10
    for index in range(count):
        if at + 16 > len(data):
            raise ValueError(f"property {index + 1} starts at {at}, past the end")
        vendor, key, pid, length = struct.unpack_from("<4s4sii", data, at)
        if length < 0 or at + 16 + length > len(data):
            raise ValueError(f"property {index + 1} claims {length} bytes, past the end")
        records.append((vendor[::-1].decode("latin-1"), key[::-1].decode("latin-1"), pid, length,
                        data[at + 16:at + 16 + length]))
        at += 16 + length
    if at != len(data):
        raise ValueError(f"{len(data) - at} bytes follow the last property")
    return (version, reserved, count), records


def modes_in_mask(mask):
    return {n for n in range(8 * len(mask)) if mask[n // 8] & (0x80 >> (n % 8))}


def modes_with_channels(table):
    return {mode for mode, channels in enumerate(struct.unpack("<16h", table)) if channels != 0}


# --- The about-box layout ---------------------------------------------------

TOKEN = re.compile(r"\s*(?:(?P<word>[A-Za-z_][A-Za-z0-9_]*)|(?P<number>-?[0-9]+)|'(?P<text>[^']*)'|(?P<punct>[(),:;{}]))")


def tokenize(text):
    tokens = []
    at = 0
    while True:
        while at < len(text) and text[at] in " \t\r\n":
            at += 1
        if at == len(text):
            return tokens
        m = TOKEN.match(text, at)
        if not m:
            raise ValueError(f"unexpected character {text[at]!r} at offset {at}")
        kind = m.lastgroup
        tokens.append((kind, m.group(kind)))
        at = m.end()


def parse_layout(text):
    """The layout as nested (word, {attribute: value}, [children] or None)."""
    tokens = tokenize(text)
    pos = 0

    def take(kind=None, value=None):
        nonlocal pos
        if pos >= len(tokens):
            raise ValueError("the layout ends early")
        token = tokens[pos]
        if (kind and token[0] != kind) or (value and token[1] != value):
            raise ValueError(f"expected {value or kind}, found {token[1]!r}")
        pos += 1
        return token[1]

    def element():
        word = take("word")
        take("punct", "(")
        attributes = {}
        while True:
            name = take("word")
            take("punct", ":")
            kind, value = tokens[pos] if pos < len(tokens) else (None, None)
            if kind not in ("word", "number", "text"):
                raise ValueError(f"attribute {name} has no value")
            take()
            if name in attributes:
                raise ValueError(f"attribute {name} given twice in {word}")
            attributes[name] = value
            if take("punct") == ")":
                break
        end = take("punct")
        if end == ";":
            return (word, attributes, None)
        if end != "{":
            raise ValueError(f"{word}(...) followed by {end!r}")
        children = []
        while pos < len(tokens) and tokens[pos] != ("punct", "}"):
            children.append(element())
        take("punct", "}")
        return (word, attributes, children)

    root = element()
    if pos != len(tokens):
        raise ValueError("text follows the outermost element")
    return root


def expected_layout(version_text):
    """The about box. A (key, text) pair stands for a localised text whose
    key starts with that key and whose default text is that text (any
    non-empty text for None)."""
    def text(word, name):
        return (word, {"name": name}, None)

    return (
        "dialog",
        {
            "placement": "place_column",
            "child_horizontal": "align_center",
            "name": "$$$/Pixar/DialogName/AboutPixar=About Pixar File Format",
            "win_dialog_type": "standard_plugin_about",
        },
        [
            (
                "user_item",
                {"placement": "place_column", "reverse": "false", "slot": "0", "child_horizontal": "align_center"},
                [
                    (
                        "group",
                        {"placement": "place_row"},
                        [
                            text("static_text", "$$$/Pixar/AboutBoxName=Pixar File Format"),
                            ("static_text", {"name": ("$$$/QarvoPlugin/VersionString/", "Version " + version_text)}, None),
                        ],
                    ),
                    ("static_text", {"name": ("$$$/private/Pixar/Static/Line2", None)}, None),
                    text("static_text", "$$$/Pixar/Static/Line3=A plug-in image format module that"),
                    text("static_text", "$$$/Pixar/Static/Line4=reads and writes Pixar formats."),
                ],
            )
        ],
    )


def compare_layout(actual, expected, path, failures):
    word, attributes, children = actual
    eword, eattributes, echildren = expected
    here = f"{path}/{word}"
    if not failures.check(word == eword, f"EXVW: {path}: element {word!r}, expected {eword!r}"):
        return
    failures.check(set(attributes) == set(eattributes),
                   f"EXVW: {here}: attributes {sorted(attributes)}, expected {sorted(eattributes)}")
    for name, want in eattributes.items():
        got = attributes.get(name)
        if isinstance(want, tuple):
            prefix, text = want
            key, _, default = (got or "").partition("=")
            failures.check(key.startswith(prefix) and (default == text if text is not None else bool(default)),
                           f"EXVW: {here}: {name} is {got!r}, expected a key under {prefix!r} "
                           f"with the text {text if text is not None else '(any)'!r}")
        else:
            failures.check(got == want, f"EXVW: {here}: {name} is {got!r}, expected {want!r}")
    if echildren is None:
        failures.check(children is None, f"EXVW: {here}: has children, expected none")
        return
    if not failures.check(children is not None and len(children) == len(echildren),
                          f"EXVW: {here}: {0 if children is None else len(children)} children, "
                          f"expected {len(echildren)}"):
        return
    for child, echild in zip(children, echildren):
        compare_layout(child, echild, here, failures)


def default_text(value):
    return value.split("=", 1)[1] if "=" in value else None


def legal_notice_in_layout(root):
    for node in walk(root):
        name = node[1].get("name", "")
        if name.startswith("$$$/private/Pixar/Static/Line2="):
            return default_text(name)
    return None


def walk(node):
    yield node
    for child in node[2] or []:
        yield from walk(child)


# --- The checks ---------------------------------------------------------------


def check_pe(pe, version, failures):
    failures.check(pe.FILE_HEADER.Machine == 0x8664, f"machine 0x{pe.FILE_HEADER.Machine:04x}, expected x86-64 (0x8664)")
    failures.check(pe.OPTIONAL_HEADER.Magic == 0x20B, f"optional header magic 0x{pe.OPTIONAL_HEADER.Magic:x}, expected PE32+ (0x20b)")
    failures.check(pe.FILE_HEADER.Characteristics & 0x2000, "the file is not marked as a DLL")
    name, symbols = exports(pe)
    failures.check(name == b"Pixar.ZKP", f"the export table names {name!r}, expected b'Pixar.ZKP'")
    names = [s.name for s in symbols]
    failures.check(names == [b"PluginMain"], f"exports {names}, expected PluginMain alone")
    for s in symbols:
        failures.check(s.forwarder is None, f"export {s.name!r} is forwarded to {s.forwarder!r}")


def check_imports(pe, version, failures):
    imported = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        imported.setdefault(entry.dll.decode("latin-1"), []).extend(entry.imports)
    failures.check(FILE_LIBRARY in imported, f"{FILE_LIBRARY} is not imported by that name (imports: {sorted(imported)})")
    for item in imported.get(FILE_LIBRARY, []):
        if not failures.check(item.name is not None, f"{FILE_LIBRARY}: ordinal {item.ordinal} imported without a name"):
            continue
        failures.check(item.name.decode("latin-1") in FILE_LIBRARY_FUNCTIONS,
                       f"{FILE_LIBRARY}: {item.name!r} is not one of the file library's functions")
    functions = {i.name.decode("latin-1") for i in imported.get(FILE_LIBRARY, []) if i.name}
    failures.check("FastOpen" in functions and "FastClose" in functions,
                   f"{FILE_LIBRARY}: FastOpen and FastClose are not both imported ({sorted(functions)})")
    kernel = [dll for dll in imported if dll.upper() == "KERNEL32.DLL"]
    kernel_names = {i.name for dll in kernel for i in imported[dll] if i.name}
    failures.check(b"DisableThreadLibraryCalls" in kernel_names, "DisableThreadLibraryCalls is not imported from KERNEL32")


def check_directory(pe, version, failures):
    found = {}
    for rtype, rid, lang, data in resources(pe):
        failures.check((rtype, rid) not in found, f"resource {rtype} {rid} appears more than once")
        found[(rtype, rid)] = (lang, len(data))
    failures.check(set(found) == set(EXPECTED_RESOURCES),
                   f"resources {sorted(map(str, found))}, expected {sorted(map(str, EXPECTED_RESOURCES))}")
    for key, size in EXPECTED_RESOURCES.items():
        if not failures.check(key in found, f"resource {key[0]} {key[1]} is missing"):
            continue
        lang, actual = found[key]
        failures.check(lang == LANG_EN_US, f"resource {key[0]} {key[1]} is in language {lang}, expected {LANG_EN_US}")
        if size is not None:
            failures.check(actual == size, f"resource {key[0]} {key[1]} is {actual} bytes, expected {size}")


def check_pipl(pe, version, failures):
    data = resource(pe, "PIPL", 16000)
    if not failures.check(data is not None, "PIPL 16000 is missing"):
        return
    try:
        header, records = parse_properties(data)
    except ValueError as e:
        failures.check(False, f"PIPL: {e}")
        return
    failures.check(header == (1, 0, 20), f"PIPL header {header}, expected (1, 0, 20)")
    expected = expected_properties(version)
    failures.check(len(records) == len(expected), f"PIPL holds {len(records)} properties, expected {len(expected)}")
    for index, ((vendor, key, pid, length, value), (ekey, evalue)) in enumerate(zip(records, expected), 1):
        where = f"PIPL property {index} ({ekey})"
        failures.check(vendor == "ZKPW", f"{where}: vendor {vendor!r}, expected 'ZKPW'")
        failures.check(key == ekey, f"{where}: key {key!r}")
        failures.check(pid == 0, f"{where}: id {pid}, expected 0")
        failures.check(length == len(evalue), f"{where}: length {length}, expected {len(evalue)}")
        failures.check(length % 4 == 0, f"{where}: length {length} is not a multiple of 4")
        failures.check(value == evalue, f"{where}: data {value.hex(' ')}, expected {evalue.hex(' ')}")

    by_key = {r[1]: r[4] for r in records}
    # The entry point the host will look up is the one the library exports.
    entry = by_key.get("8664", b"")
    _, symbols = exports(pe)
    exported = [s.name for s in symbols if s.name]
    failures.check(len(exported) == 1 and entry == exported[0] + b"\0" * (len(entry) - len(exported[0]))
                   and len(entry) > len(exported[0]),
                   f"PIPL 8664 names {entry!r}, the library exports {exported}")
    # The modes offered are the modes for which a channel count is allowed.
    offered = modes_in_mask(by_key.get("mode", b"\0\0\0\0"))
    failures.check(offered == {1, 3}, f"PIPL mode names modes {sorted(offered)}, expected grayscale and RGB (1, 3)")
    if len(by_key.get("mxch", b"")) == 32:
        allowed = modes_with_channels(by_key["mxch"])
        failures.check(offered == allowed, f"PIPL mode names {sorted(offered)}, mxch allows channels for {sorted(allowed)}")
    pimi = resource(pe, "PIMI", 1)
    if pimi is not None and len(pimi) >= 66:
        legacy = modes_with_channels(pimi[34:66])
        failures.check(offered == legacy, f"PIPL mode names {sorted(offered)}, PIMI allows channels for {sorted(legacy)}")


def check_pimi(pe, version, failures):
    data = resource(pe, "PIMI", 1)
    if not failures.check(data is not None and len(data) == 82, "PIMI 1 is missing or not 82 bytes"):
        return
    at = 0
    for offset, value in EXPECTED_PIMI:
        failures.check(offset == at, f"PIMI: the expected table skips from {at} to {offset}")
        got = data[offset:offset + len(value)]
        failures.check(got == value, f"PIMI at {offset}: {got.hex(' ')}, expected {value.hex(' ')}")
        at = offset + len(value)
    failures.check(at == 82, f"PIMI: the expected fields end at {at}")
    kind = resource(pe, "_ZKPF", 1)
    failures.check(kind is not None and kind == data[:8], f"_ZKPF 1 is {kind!r}, expected the first 8 bytes of PIMI")
    failures.check(kind == struct.pack("<h", 3) + b"Pixar\0", f"_ZKPF 1 is {kind!r}")


def check_exvw(pe, version, failures):
    data = resource(pe, "EXVW", 16000)
    if not failures.check(data is not None, "EXVW 16000 is missing"):
        return
    failures.check(data[:2] == b"\xfd\xff", f"EXVW starts {data[:2].hex(' ')}, expected fd ff")
    body = data[2:]
    failures.check(body.endswith(b"\0") and body.count(b"\0") == 1, "EXVW text does not end in exactly one zero byte")
    text = body.rstrip(b"\0")
    if not failures.check(all(0x09 <= b < 0x7F for b in text), "EXVW text is not printable ASCII"):
        return
    text = text.decode("ascii")
    depth = 0
    for ch in text:
        depth += (ch == "{") - (ch == "}")
        if depth < 0:
            break
    failures.check(depth == 0, "EXVW braces are not balanced")
    try:
        root = parse_layout(text)
    except ValueError as e:
        failures.check(False, f"EXVW: {e}")
        return
    version_text = ".".join(map(str, version))
    compare_layout(root, expected_layout(version_text), "", failures)
    notice = legal_notice_in_layout(root)
    failures.check(bool(notice), "EXVW: the legal notice line has no text")
    # The required texts, in reading order.
    required = [
        "dialog", "placement: place_column", "child_horizontal: align_center",
        "$$$/Pixar/DialogName/AboutPixar=About Pixar File Format", "win_dialog_type: standard_plugin_about",
        "user_item", "placement: place_column", "reverse: false", "slot: 0", "child_horizontal: align_center",
        "group", "placement: place_row",
        "static_text", "$$$/Pixar/AboutBoxName=Pixar File Format",
        "static_text", "$$$/QarvoPlugin/VersionString/", "=Version " + version_text + "'",
        "static_text", "$$$/private/Pixar/Static/Line2=",
        "static_text", "$$$/Pixar/Static/Line3=A plug-in image format module that",
        "static_text", "$$$/Pixar/Static/Line4=reads and writes Pixar formats.",
    ]
    at = 0
    for piece in required:
        found = text.find(piece, at)
        if not failures.check(found >= 0, f"EXVW: {piece!r} missing or out of order"):
            break
        at = found + len(piece)


def check_version(pe, version, failures):
    major, minor, patch = version
    version_text = f"{major}.{minor}.{patch}"
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    if not failures.check(fixed is not None, "no version resource"):
        return
    ms, ls = (major << 16) | minor, patch << 16
    failures.check((fixed.FileVersionMS, fixed.FileVersionLS) == (ms, ls),
                   f"file version 0x{fixed.FileVersionMS:08x}{fixed.FileVersionLS:08x}, expected {version_text}.0")
    failures.check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (ms, ls),
                   f"product version 0x{fixed.ProductVersionMS:08x}{fixed.ProductVersionLS:08x}, expected {version_text}.0")
    failures.check(fixed.FileType == 2, f"file type {fixed.FileType}, expected a DLL (2)")
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                failures.check(table.LangID.upper() == b"040904B0", f"string table {table.LangID!r}, expected 040904B0")
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key in ("FileVersion", "ProductVersion"):
        failures.check(strings.get(key) == version_text, f"{key} is {strings.get(key)!r}, expected {version_text!r}")
    failures.check(strings.get("OriginalFilename") == "Pixar.ZKP",
                   f"OriginalFilename is {strings.get('OriginalFilename')!r}")
    for key in ("FileDescription", "LegalCopyright", "ProductName"):
        failures.check(bool(strings.get(key)), f"{key} is missing or empty")
    # One legal notice and one version, wherever they are shown.
    exvw = resource(pe, "EXVW", 16000)
    if exvw:
        try:
            notice = legal_notice_in_layout(parse_layout(exvw[2:].rstrip(b"\0").decode("ascii")))
        except (ValueError, UnicodeDecodeError):
            notice = None
        failures.check(notice == strings.get("LegalCopyright"),
                       f"the about box's notice {notice!r} differs from LegalCopyright {strings.get('LegalCopyright')!r}")
    pipl = resource(pe, "PIPL", 16000)
    try:
        cmpt = {r[1]: r[4] for r in parse_properties(pipl)[1]}.get("cmpt", b"") if pipl else b""
    except ValueError:
        cmpt = b""
    failures.check(cmpt[:4] == bytes([patch, minor, major, 0]),
                   f"PIPL cmpt holds {cmpt[:4].hex(' ')}, the version resource says {version_text}")


def check_manifest(pe, version, failures):
    data = resource(pe, RT_MANIFEST, 2)
    if not failures.check(data is not None, "manifest 2 is missing"):
        return
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as e:
        failures.check(False, f"the manifest is not XML: {e}")
        return
    levels = [e for e in root.iter() if e.tag.endswith("}requestedExecutionLevel") or e.tag == "requestedExecutionLevel"]
    if not failures.check(len(levels) == 1, f"{len(levels)} requestedExecutionLevel elements, expected 1"):
        return
    failures.check(levels[0].get("level") == "asInvoker", f"execution level {levels[0].get('level')!r}, expected asInvoker")
    failures.check(levels[0].get("uiAccess") == "false", f"uiAccess {levels[0].get('uiAccess')!r}, expected false")


CHECKS = {
    "pe": check_pe,
    "imports": check_imports,
    "directory": check_directory,
    "pipl": check_pipl,
    "pimi": check_pimi,
    "exvw": check_exvw,
    "version": check_version,
    "manifest": check_manifest,
}


# --- Dump ---------------------------------------------------------------------


def show_bytes(data):
    printable = "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in data)
    return f"{data.hex(' ')}  |{printable}|"


def dump(pe):
    name, symbols = exports(pe)
    print(f"machine 0x{pe.FILE_HEADER.Machine:04x}, magic 0x{pe.OPTIONAL_HEADER.Magic:x}, export name {name!r}")
    for s in symbols:
        print(f"  export {s.ordinal}: {s.name!r}")
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        print(f"  import {entry.dll.decode()}: " + ", ".join(i.name.decode() if i.name else f"#{i.ordinal}" for i in entry.imports))
    for rtype, rid, lang, data in resources(pe):
        print(f"\nresource {rtype} {rid}, language {lang}, {len(data)} bytes")
        if rtype == "PIPL":
            try:
                header, records = parse_properties(data)
            except ValueError as e:
                print(f"  unreadable: {e}")
                continue
            print(f"  header {header}")
            for index, (vendor, key, pid, length, value) in enumerate(records, 1):
                print(f"  {index:2} {vendor} {key!r:8} id {pid} length {length:3}: {show_bytes(value)}")
        elif rtype == "EXVW":
            print(f"  {data[:2].hex(' ')}")
            print("  " + data[2:].decode("ascii", "replace").replace("\r\n", "\n").replace("\n", "\n  "))
        elif rtype == RT_VERSION:
            fixed = pe.VS_FIXEDFILEINFO[0]
            print(f"  file version 0x{fixed.FileVersionMS:08x} 0x{fixed.FileVersionLS:08x}")
            for info in pe.FileInfo[0]:
                if info.Key == b"StringFileInfo":
                    for table in info.StringTable:
                        for k, v in table.entries.items():
                            print(f"  {table.LangID.decode()} {k.decode()}: {v.decode()}")
        elif rtype == RT_MANIFEST:
            print("  " + data.decode("utf-8", "replace").rstrip().replace("\n", "\n  "))
        else:
            for at in range(0, len(data), 16):
                print(f"  {at:4}: {show_bytes(data[at:at + 16])}")


def parse_version(text):
    parts = text.split(".")
    if len(parts) != 3 or not all(p.isdigit() for p in parts):
        raise argparse.ArgumentTypeError(f"{text!r} is not MAJOR.MINOR.PATCH")
    return tuple(int(p) for p in parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--version", type=parse_version, help="the version the build was given (MAJOR.MINOR.PATCH)")
    parser.add_argument("--check", action="append", choices=sorted(CHECKS), help="run only these groups")
    parser.add_argument("--dump", action="store_true", help="print every resource readably and check nothing")
    args = parser.parse_args()

    pe = pefile.PE(args.library)
    if args.dump:
        dump(pe)
        return 0
    if args.version is None:
        parser.error("--version is needed for the checks")
    groups = args.check or list(CHECKS)
    failures = Failures()
    for group in groups:
        before = len(failures.messages)
        CHECKS[group](pe, args.version, failures)
        status = "ok" if len(failures.messages) == before else "FAILED"
        print(f"{group}: {status}")
    for message in failures.messages:
        print(f"  {args.library}: {message}", file=sys.stderr)
    return 1 if failures.messages else 0


if __name__ == "__main__":
    sys.exit(main())
