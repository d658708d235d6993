#!/usr/bin/python3
"""Checks that the sources keep the plug-in's layout:

- outside the plug-in, src/ includes only the plug-in's interface/ headers;
- inside it, interface/ includes nothing else of the plug-in, and each folder
  includes only those beneath it: the dispatch at the top, then read/ and
  write/ (never each other), format/, frame/, interface/;
- no file of the plug-in includes, through any chain, a file that includes
  it back (a header and its source count as one);
- the header's word offsets are written out only beside the format's
  description (and in the one test that pins them);
- above the plug-in the arrows point one way: the clients (the converter,
  GIMP, Python, the desktop loaders) -> the client library -> the host ->
  the file library's headers and the plug-in's interface; no client drives
  the plug-in's selectors itself (none includes Selectors.h: the host's
  drivers run them, under its checks).

Usage: check_layout.py REPOSITORY_ROOT
"""
import os
import re
import sys

PLUGIN = os.path.join("src", "plugins", "projects", "fileformat", "pixar")
RANK = {"interface": 0, "frame": 1, "format": 2, "read": 3, "write": 3, "": 4}
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# The seven header words, each at its offset.
OFFSET = re.compile(r"(?<![\w.])(416|418|420|422|424|426|428)(?![\w.])")
OFFSET_HOMES = {os.path.join(PLUGIN, "interface", "PixarFormat.h"),
                os.path.join("tests", "write", "BoundedWriteTest.cpp")}


def sources(root, top):
    for base, dirs, files in os.walk(os.path.join(root, top)):
        dirs[:] = [d for d in dirs if d not in ("build", ".git")]
        for name in sorted(files):
            if SOURCE.search(name):
                yield os.path.relpath(os.path.join(base, name), root)


def includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return INCLUDE.findall(f.read())


def folder(path):
    """The plug-in folder a plug-in file lies in ('' for the top)."""
    inner = os.path.relpath(path, PLUGIN)
    return os.path.dirname(inner)


def unit(path):
    return os.path.splitext(path)[0]


# The layers above the plug-in, lowest first: a file may include the headers
# of its own layer and of those below it.
LAYERS = [
    [os.path.join("src", "fileaccess")],
    [os.path.join("src", "host")],
    [os.path.join("src", "client")],
    [os.path.join("src", d) for d in ("cli", "gimp", "python", "pixbuf", "qt")],
]
CLIENTS = LAYERS[2] + LAYERS[3]


def layer_of(path):
    for rank, tops in enumerate(LAYERS):
        if any(path.startswith(top + os.sep) for top in tops):
            return rank
    return None


def check_arrows(root, problems):
    owners = {}  # header name -> the layers that hold one by that name
    for rank, tops in enumerate(LAYERS):
        for top in tops:
            for path in sources(root, top):
                if path.endswith(".h"):
                    owners.setdefault(os.path.basename(path), set()).add(rank)
    for rank, tops in enumerate(LAYERS):
        for top in tops:
            for path in sources(root, top):
                for name in includes(root, path):
                    if os.path.exists(os.path.join(root, os.path.dirname(path), name)):
                        continue  # beside the file
                    base = os.path.basename(name)
                    if any(path.startswith(client + os.sep) for client in CLIENTS) and base == "Selectors.h":
                        problems.append(f"{path}: drives the plug-in's selectors ({name}); the host's drivers do")
                    held = owners.get(base)
                    if held and min(held) > rank:
                        problems.append(f"{path}: includes {name}, which lies above it (arrows point down)")


def main(root):
    problems = []
    check_arrows(root, problems)
    plugin_files = [p for p in sources(root, PLUGIN) if os.sep + "resources" + os.sep not in p]
    internal_names = {os.path.basename(p) for p in plugin_files if folder(p) != "interface"}
    interface_names = {os.path.basename(p) for p in plugin_files if folder(p) == "interface"}

    # Clients of the plug-in inside src/.
    for path in sources(root, "src"):
        if path.startswith(PLUGIN + os.sep):
            continue
        for name in includes(root, path):
            base = os.path.basename(name)
            if re.search(r"(^|/)(frame|format|read|write|plugins)/", name) or (
                base in internal_names and base not in interface_names
                and not os.path.exists(os.path.join(root, os.path.dirname(path), name))):
                problems.append(f"{path}: includes the plug-in's insides: {name}")

    # Inside the plug-in: folders in layers, files without loops.
    graph = {}
    for path in plugin_files:
        here = folder(path)
        for name in includes(root, path):
            target = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if not os.path.exists(os.path.join(root, target)):
                problems.append(f"{path}: {name} is not a file of the plug-in")
                continue
            there = folder(target)
            if there.startswith(".."):
                problems.append(f"{path}: includes {name}, outside the plug-in")
                continue
            if RANK[there] > RANK[here] or (RANK[there] == RANK[here] and there != here):
                problems.append(f"{path}: {here or 'the top'} may not include {there or 'the top'} ({name})")
            if unit(target) != unit(path):
                graph.setdefault(unit(path), set()).add(unit(target))

    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                loop = trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
                problems.append("a loop of includes: " + " -> ".join(loop))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])

    # Header offsets beside the format's description only.
    for top in ("src", "tests", "fuzz", "bench"):
        for path in sources(root, top):
            if path in OFFSET_HOMES:
                continue
            with open(os.path.join(root, path), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    if OFFSET.search(line.split("//")[0]):
                        problems.append(f"{path}:{number}: a header offset written out: {line.strip()}")

    for problem in problems:
        print(problem)
    if not problems:
        print(f"layout kept: {len(plugin_files)} plug-in files, {sum(len(v) for v in graph.values())} includes")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
