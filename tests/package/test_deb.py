"""The Debian packages: their names, fields and files; what each depends
on, and what installing pxr alone would pull in; lintian's verdict; the
folders whose triggers rebuild the MIME and loader caches; and, unpacked
with dpkg-deb -x into a temporary root, pxr, the Python package, the GIMP
plug-in, the gdk-pixbuf loader with its thumbnailer, the Qt plug-in and
the MIME type at work there, each finding the Pixar plug-in with no
variable set."""

import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from conftest import DEB, DEBS, clean_environment, copy_case, project_version, read_pam, read_png

PLUGIN_DIR = Path("usr/lib/x86_64-linux-gnu/pxr")
GIMP_DIR = Path("usr/lib/gimp/2.0/plug-ins/file-pxr")
PYTHON_DIR = Path("usr/lib/python3/dist-packages")
PIXBUF_DIR = Path("usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders")
QT_DIR = Path("usr/lib/x86_64-linux-gnu/qt5/plugins")
MIME_FILE = Path("usr/share/mime/packages/pxr.xml")
THUMBNAILER = Path("usr/share/thumbnailers/pxr.thumbnailer")
MAN_PAGE = "usr/share/man/man1/pxr.1.gz"

PACKAGES = ["pxr", "gimp-plugin-pxr", "python3-pxr", "gdk-pixbuf-loader-pxr", "qt5-image-formats-plugin-pxr"]


def control(deb=DEB):
    fields = {}
    text = subprocess.run(["dpkg-deb", "-f", str(deb)], check=True, capture_output=True, text=True).stdout
    key = None
    for line in text.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        else:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def depends(deb=DEB):
    """Package names of Depends (every alternative), without their versions."""
    return {d.split("(")[0].strip() for d in re.split(r"[,|]", control(deb)["Depends"])}


def files(deb):
    """The files a .deb holds, as paths under its root."""
    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], check=True, capture_output=True, text=True).stdout
    return {line.split()[5].removeprefix("./") for line in listing.splitlines() if not line.startswith("d")}


def test_the_names_and_versions_are_the_projects():
    version = project_version()
    arch = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True, text=True).stdout.strip()
    assert sorted(DEBS) == sorted(PACKAGES)
    for name, deb in DEBS.items():
        assert deb.name == f"{name}_{version}_{arch}.deb"
        fields = control(deb)
        assert (fields["Package"], fields["Version"], fields["Architecture"]) == (name, version, arch)
        assert fields["Description"].splitlines()[0] and "\n " in fields["Description"], fields
    # pxr's description names every format pxr reads and writes.
    described = control(DEBS["pxr"])["Description"]
    for name in ("Pixar", "PNG", "OpenEXR", "Netpbm", "PAM", "PGM", "PPM", "PNM", "PBM"):
        assert re.search(rf"\b{name}\b", described), (name, described)


# What each package needs (from dpkg-shlibdeps, or declared) and what it must
# not pull in: the libraries of the other audiences.
GIMP_LIBS = {"libgimp2.0", "libgegl-0.4-0", "libbabl-0.1-0", "gimp"}
QT_LIBS = {"libqt5gui5", "libqt5core5a", "libqt5gui5-gles"}
PIXBUF_LIBS = {"libgdk-pixbuf-2.0-0", "libglib2.0-0"}
PYTHON_LIBS = {"python3", "python3-numpy"}
NEEDS = {
    "pxr": ({"libc6", "libstdc++6", "libpng16-16", "libnettle8"}, GIMP_LIBS | QT_LIBS | PIXBUF_LIBS | PYTHON_LIBS | {"pxr"}),
    "gimp-plugin-pxr": ({"pxr", "libgimp2.0"}, QT_LIBS | PYTHON_LIBS),
    "python3-pxr": ({"pxr"} | PYTHON_LIBS, GIMP_LIBS | QT_LIBS | PIXBUF_LIBS),
    "gdk-pixbuf-loader-pxr": ({"pxr", "libgdk-pixbuf-2.0-0"}, GIMP_LIBS | QT_LIBS | PYTHON_LIBS),
    "qt5-image-formats-plugin-pxr": ({"pxr", "libqt5gui5", "libqt5core5a"}, GIMP_LIBS | PIXBUF_LIBS | PYTHON_LIBS),
}


def test_each_package_depends_on_what_it_needs_alone():
    version = project_version()
    for name, (needed, foreign) in NEEDS.items():
        names = depends(DEBS[name])
        assert needed <= names, (name, control(DEBS[name])["Depends"])
        assert not names & foreign, (name, names & foreign)
        if name != "pxr":
            assert f"pxr (= {version})" in control(DEBS[name])["Depends"]
    minor = f"{sys.version_info[0]}.{sys.version_info[1]}"
    assert f"python3 (>= {minor}~)" in control(DEBS["python3-pxr"])["Depends"]
    assert control(DEBS["gimp-plugin-pxr"])["Enhances"] == "gimp"


def test_installing_pxr_alone_pulls_in_no_gimp_qt_gtk_or_python(tmp_path):
    # apt's own resolution, simulated as on a system with nothing installed,
    # so that every package it would bring is listed.
    status = tmp_path / "status"
    status.write_text("")
    result = subprocess.run(["apt-get", "install", "-s", "-o", f"Dir::State::status={status}", str(DEB)],
                            capture_output=True, text=True, env=clean_environment(LC_ALL="C"))
    assert result.returncode == 0, result.stdout + result.stderr
    pulled = {line.split()[1] for line in result.stdout.splitlines() if line.startswith("Inst ")}
    assert {"pxr", "libc6", "libpng16-16", "libstdc++6"} <= pulled, result.stdout
    foreign = {p for p in pulled if re.match(r"(gimp|libgimp|libgegl|libbabl|libqt|qt|libgtk|libgdk|libglib|python)", p)}
    assert not foreign, foreign


def test_each_package_holds_its_pieces():
    held = {name: files(deb) for name, deb in DEBS.items()}
    docs = lambda name: {f"usr/share/doc/{name}/copyright", f"usr/share/doc/{name}/changelog.gz"}  # noqa: E731
    extension = [f for f in held["python3-pxr"] if f.startswith(str(PYTHON_DIR / "pxr" / "_pxr.cpython-"))]
    assert len(extension) == 1, held["python3-pxr"]
    # What other pieces of the product add to pxr (the man page, the completion, a second plug-in
    # file) may come beside these.
    assert {
        "usr/bin/pxr",
        MAN_PAGE,
        "usr/share/bash-completion/completions/pxr",
        str(PLUGIN_DIR / "Pixar.so"),
        str(PLUGIN_DIR / "PixarDeep.so"),
        str(PLUGIN_DIR / "libPLUGIN.so"),
        str(PLUGIN_DIR / "ExrCodec.so"),
        str(MIME_FILE),
        "usr/share/doc/pxr/README.md",
    } | docs("pxr") <= held["pxr"]
    assert held["gimp-plugin-pxr"] == {str(GIMP_DIR / "file-pxr")} | docs("gimp-plugin-pxr")
    assert held["python3-pxr"] == {
        *(str(PYTHON_DIR / "pxr" / name) for name in ("__init__.py", "__main__.py", "pillow.py", "__init__.pyi",
                                                       "py.typed")),
        extension[0]} | docs("python3-pxr")
    assert held["gdk-pixbuf-loader-pxr"] == {str(PIXBUF_DIR / "libpixbufloader-pxr.so"),
                                             str(THUMBNAILER)} | docs("gdk-pixbuf-loader-pxr")
    assert held["qt5-image-formats-plugin-pxr"] == {
        str(QT_DIR / "imageformats" / "libpxr-imageformat.so")} | docs("qt5-image-formats-plugin-pxr")
    # No file in two packages.
    every = [f for names in held.values() for f in names]
    assert len(every) == len(set(every))
    # The folders the system's own libraries name: GIMP's plug-ins, gdk-pixbuf's loaders, Qt's plug-ins.
    for module, variable, where in (("gimp-2.0", "gimplibdir", GIMP_DIR.parent.parent),
                                    ("gdk-pixbuf-2.0", "gdk_pixbuf_moduledir", PIXBUF_DIR)):
        found = subprocess.run(["pkg-config", f"--variable={variable}", module], capture_output=True, text=True)
        assert found.returncode == 0 and Path(found.stdout.strip()) == Path("/", where), module
    qt = subprocess.run(["/usr/lib/qt5/bin/qmake", "-query", "QT_INSTALL_PLUGINS"], capture_output=True, text=True)
    assert qt.returncode == 0 and Path(qt.stdout.strip()) == Path("/", QT_DIR)


def test_the_systems_triggers_rebuild_the_caches_for_our_files():
    # No maintainer scripts: shared-mime-info and gdk-pixbuf watch these folders.
    watched = set()
    for triggers in Path("/var/lib/dpkg/info").glob("*.triggers"):
        for line in triggers.read_text().splitlines():
            words = line.split()
            if len(words) == 2 and words[0].startswith("interest"):
                watched.add(words[1])
    assert "/" + str(MIME_FILE.parent) in watched
    assert "/" + str(PIXBUF_DIR) in watched


def test_its_manual_page_reads(deb_root):
    page = subprocess.run(["man", "-l", str(deb_root / MAN_PAGE)], capture_output=True, text=True,
                          env={**clean_environment(), "MANWIDTH": "80"})
    assert page.returncode == 0, page.stderr
    assert "pxr convert --to FORMAT" in page.stdout and "--no-clobber" in page.stdout


def test_its_help_points_to_the_manual_it_holds(deb_root, tmp_path):
    """Every help names the manual page and where the README and the
    manual lie, and the package holds them there, every page and picture
    the README and the pages link to."""
    for args in (["--help"], ["convert", "--help"], ["check", "--help"], ["info", "--help"]):
        help_text = _pxr(deb_root, *args, cwd=tmp_path).stdout
        assert "man pxr" in help_text, (args, help_text)
        where = re.search(r"(/\S+)/README\.md", help_text)
        assert where and where.group(1) == "/usr/share/doc/pxr", (args, help_text)
    doc = deb_root / "usr/share/doc/pxr"
    pages = [doc / "README.md", *sorted((doc / "docs").glob("*.md"))]
    assert len(pages) > 3, pages
    for page in pages:
        text = re.sub(r"```.*?```", "", page.read_text(), flags=re.S)
        for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", text):
            if target.startswith("http"):
                continue
            assert (page.parent / target).is_file(), (page.name, target)


def test_lintian_finds_no_error_and_no_warning():
    for name, deb in DEBS.items():
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", str(deb)],
                                capture_output=True, text=True)
        tags = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
        # The converter's manual page comes with the command-line work; until it is in the package,
        # its absence is the one warning.
        if name == "pxr" and MAN_PAGE not in files(deb):
            expected = ["W: pxr: no-manual-page [usr/bin/pxr]"]
            assert tags == expected, result.stdout + result.stderr
        else:
            assert result.returncode == 0 and not tags, result.stdout + result.stderr


def _pxr(root, *args, cwd):
    return subprocess.run([str(root / "usr/bin/pxr"), *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, env=clean_environment())


def test_its_pxr_converts_every_readable_file_from_where_it_was_unpacked(deb_root, readable, tmp_path):
    for case in readable:
        source = copy_case(case, tmp_path)
        # The deep plug-in is found in the package beside the plug-in: a
        # 12-bit file becomes a 16-bit PAM.
        deep = tmp_path / f"{case.name}-deep.pam"
        assert _pxr(deb_root, "convert", source.name, deep.name, cwd=tmp_path).returncode == 0
        wide = case.path.with_suffix(".words").exists()
        assert (b"MAXVAL 65535\n" if wide else b"MAXVAL 255\n") in deep.read_bytes()[:100], case.name
        # --depth 8: the plug-in's narrowing, which the reference pictures show.
        for kind in ("pam", "png"):
            target = tmp_path / f"{case.name}.{kind}"
            result = _pxr(deb_root, "convert", "--depth", "8", source.name, target.name, cwd=tmp_path)
            assert result.returncode == 0, (case.name, result.stderr)
            pixels = read_pam(target)[0] if kind == "pam" else read_png(target)
            np.testing.assert_array_equal(pixels, case.pixels(), err_msg=f"{case.name} -> {kind}")
        # And back: PNG to Pixar, read again by the package's pxr.
        again = tmp_path / f"{case.name}-again.pxr"
        assert _pxr(deb_root, "convert", f"{case.name}.png", again, cwd=tmp_path).returncode == 0
        assert _pxr(deb_root, "convert", again, f"{case.name}-again.pam", cwd=tmp_path).returncode == 0
        np.testing.assert_array_equal(read_pam(tmp_path / f"{case.name}-again.pam")[0], case.pixels())
        # OpenEXR through the codec beside the plug-in, and a 12-bit file back as it was.
        for step in ((source.name, f"{case.name}.exr"), (f"{case.name}.exr", f"{case.name}-exr.pxr"),
                     (f"{case.name}-exr.pxr", f"{case.name}-exr.pam")):
            result = _pxr(deb_root, "convert", "-q", *step, cwd=tmp_path)
            assert result.returncode == 0, (case.name, step, result.stderr)
        if wide:
            assert (tmp_path / f"{case.name}-exr.pam").read_bytes() == deep.read_bytes(), case.name
    # The OpenEXR libraries are the codec's, loaded when a file needs them: pxr itself links none.
    needed = subprocess.run(["readelf", "-d", str(deb_root / "usr/bin/pxr")], capture_output=True, text=True).stdout
    assert "libpng" in needed and not re.search(r"OpenEXR|Imath|Iex|IlmThread", needed), needed
    version = _pxr(deb_root, "--version", cwd=tmp_path)
    assert version.returncode == 0 and project_version() in version.stdout


def test_its_python_package_finds_its_plugin(deb_root, readable, tmp_path):
    case = next(c for c in readable if c.name == "Encoded12bit3chTiled")
    # The 8-bit narrowing, as Pillow opens it, written and read back; and the
    # 12-bit words through the deep plug-in the package puts beside the plug-in.
    code = (
        "import sys, numpy, pxr, pxr.pillow\n"
        "from PIL import Image\n"
        "print(pxr.plugin_path())\n"
        "a = pxr.read(sys.argv[1], depth=8)\n"
        "assert numpy.array_equal(numpy.asarray(Image.open(sys.argv[1])), a)\n"
        "pxr.write(sys.argv[2], a)\n"
        "numpy.save(sys.argv[3], pxr.read(sys.argv[2]))\n"
        "w = pxr.read(sys.argv[1])\n"
        "pxr.write(sys.argv[2], numpy.where(w < 4096, w, 0).astype(numpy.uint16))\n"
        "numpy.save(sys.argv[4], pxr.read(sys.argv[2]))\n"
    )
    env = clean_environment(PYTHONPATH=str(deb_root / PYTHON_DIR), PYTHONDONTWRITEBYTECODE="1")
    result = subprocess.run(["/usr/bin/python3", "-c", code, str(case.path), str(tmp_path / "b.pxr"),
                             str(tmp_path / "b.npy"), str(tmp_path / "w.npy")],
                            capture_output=True, text=True, cwd=tmp_path, env=env)
    assert result.returncode == 0, result.stderr
    assert Path(result.stdout.strip()) == deb_root / PLUGIN_DIR / "Pixar.so"
    np.testing.assert_array_equal(np.load(tmp_path / "b.npy"), case.pixels())
    words = np.fromfile(case.path.with_suffix(".words"), dtype="<u2").reshape(case.height, case.width, case.channels)
    np.testing.assert_array_equal(np.load(tmp_path / "w.npy"), np.where(words < 4096, words, 0))


GIMP_CONSOLE = "/usr/bin/gimp-console-2.10"


def test_its_gimp_plugin_opens_and_saves_from_where_it_was_unpacked(deb_root, readable, tmp_path):
    case = next(c for c in readable if c.name == "Encoded8bit4chTiled")
    source = copy_case(case, tmp_path)
    profile, home = tmp_path / "profile", tmp_path / "home"
    profile.mkdir()
    (profile / "gradients").mkdir()  # GIMP saves one there on quitting
    # GIMP's own plug-ins (Script-Fu runs the batch) and the unpacked file-pxr
    # in its real place, not a copy: it must find the plug-in from there.
    (profile / "gimprc").write_text(
        f'(plug-in-path "{deb_root / GIMP_DIR.parent}:${{gimp_plug_in_dir}}/plug-ins")\n')
    saved = tmp_path / "saved.pxr"
    script = (
        f'(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "{source}" "{source}")))'
        f'       (drawable (car (gimp-image-get-active-drawable image))))'
        f'  (gimp-file-save RUN-NONINTERACTIVE image drawable "{saved}" "{saved}")'
        f'  (gimp-image-delete image))'
    )
    env = clean_environment(GIMP2_DIRECTORY=str(profile), HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                            XDG_CACHE_HOME=str(home / ".cache"), XDG_DATA_HOME=str(home / ".local/share"),
                            DISPLAY="")
    result = subprocess.run([GIMP_CONSOLE, "-i", "-d", "-f", "-n", "-b", script, "-b", "(gimp-quit 0)"],
                            capture_output=True, text=True, cwd=tmp_path, env=env, timeout=240)
    # Opened by file-pxr and saved again by it: the same picture.
    assert result.returncode == 0 and saved.exists(), result.stdout + result.stderr
    assert _pxr(deb_root, "convert", saved, "saved.pam", cwd=tmp_path).returncode == 0
    np.testing.assert_array_equal(read_pam(tmp_path / "saved.pam")[0], case.pixels())


@pytest.fixture(scope="module")
def desktop(deb_root, tmp_path_factory):
    """What the system's triggers would make of the unpacked packages: the
    MIME database of the root's share folder, and a loaders.cache naming the
    unpacked loader. Programs are pointed at them (and at the root's Qt
    plug-ins) as the system's own are found; the Pixar plug-in is found by
    each client itself."""
    share = deb_root / "usr/share"
    subprocess.run(["update-mime-database", str(share / "mime")], check=True, capture_output=True)
    cache = tmp_path_factory.mktemp("pixbuf") / "loaders.cache"
    query = subprocess.run(["pkg-config", "--variable=gdk_pixbuf_query_loaders", "gdk-pixbuf-2.0"],
                           check=True, capture_output=True, text=True).stdout.strip()
    listed = subprocess.run([query, str(deb_root / PIXBUF_DIR / "libpixbufloader-pxr.so")], check=True,
                            capture_output=True, text=True, env=clean_environment()).stdout
    assert '"image/x-pixar"' in listed
    cache.write_text(listed)
    return clean_environment(XDG_DATA_DIRS=f"{share}:/usr/share", XDG_DATA_HOME=str(share),
                             GDK_PIXBUF_MODULE_FILE=str(cache), QT_PLUGIN_PATH=str(deb_root / QT_DIR),
                             QT_QPA_PLATFORM="offscreen")


def test_xdg_mime_tells_a_pixar_file(desktop, readable, tmp_path):
    source = copy_case(readable[0], tmp_path)
    misnamed = tmp_path / "picture.bin"
    misnamed.write_bytes(source.read_bytes())
    for path in (source, misnamed):
        result = subprocess.run(["xdg-mime", "query", "filetype", str(path)], capture_output=True, text=True,
                                env=desktop)
        assert result.stdout.strip() == "image/x-pixar", result.stdout + result.stderr


def test_its_gdk_pixbuf_loader_opens_every_readable_file(desktop, deb_root, readable):
    code = (
        "import sys, numpy, gi\n"
        "gi.require_version('GdkPixbuf', '2.0')\n"
        "from gi.repository import GdkPixbuf\n"
        "for path in sys.argv[1:]:\n"
        "    p = GdkPixbuf.Pixbuf.new_from_file(path)\n"
        "    n, w, h, s = p.get_n_channels(), p.get_width(), p.get_height(), p.get_rowstride()\n"
        "    data = numpy.frombuffer(p.read_pixel_bytes().get_data(), numpy.uint8)\n"
        "    rows = numpy.stack([data[y * s:y * s + w * n] for y in range(h)]).reshape(h, w, n)\n"
        "    numpy.save(path + '.npy', rows)\n"
    )
    result = subprocess.run(["/usr/bin/python3", "-c", code, *[str(c.path) for c in readable]],
                            capture_output=True, text=True, env=desktop)
    assert result.returncode == 0, result.stderr
    for case in readable:
        expected = case.pixels()
        if case.channels <= 2:
            gray = np.repeat(expected[:, :, :1], 3, axis=2)
            expected = gray if case.channels == 1 else np.concatenate([gray, expected[:, :, 1:]], axis=2)
        np.testing.assert_array_equal(np.load(f"{case.path}.npy"), expected, err_msg=case.name)


def test_its_thumbnailer_entry_draws_a_thumbnail(desktop, deb_root, readable, tmp_path):
    case = next(c for c in readable if c.name == "Encoded8bit4chTiled")
    fields = dict(line.split("=", 1) for line in (deb_root / THUMBNAILER).read_text().splitlines()[1:] if line)
    assert "image/x-pixar" in fields["MimeType"].split(";")
    out = tmp_path / "thumbnail.png"
    fill = {"%s": "16", "%u": case.path.as_uri(), "%o": str(out)}
    result = subprocess.run([fill.get(w, w) for w in shlex.split(fields["Exec"])], capture_output=True, text=True,
                            env=desktop, timeout=120)
    assert result.returncode == 0, result.stderr
    from PIL import Image
    with Image.open(out) as thumbnail:
        assert thumbnail.format == "PNG" and max(thumbnail.size) == 16 and thumbnail.mode == "RGBA"


QT_TESTS = os.environ.get("PXR_QT_TESTS")


def test_its_qt_plugin_reads_and_writes_every_file(desktop, deb_root):
    # The build's Qt test program, with Qt's plug-in path at the unpacked root alone.
    assert QT_TESTS, "PXR_QT_TESTS names the build's qt_imageformat_tests"
    result = subprocess.run([QT_TESTS], capture_output=True, text=True, env=dict(desktop, QT_DEBUG_PLUGINS="1"),
                            timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr[-4000:]
    assert f'loaded library "{deb_root / QT_DIR / "imageformats" / "libpxr-imageformat.so"}"' in result.stderr
