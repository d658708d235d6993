"""The Debian package: its name, fields and files; lintian's verdict; and,
unpacked with dpkg-deb -x into a temporary root, its pxr, its Python
package and its GIMP plug-in at work there with no variable set."""

import subprocess
import sys
from pathlib import Path

import numpy as np

from conftest import DEB, clean_environment, copy_case, project_version, read_pam, read_png

PLUGIN_DIR = Path("usr/lib/x86_64-linux-gnu/pxr")
GIMP_DIR = Path("usr/lib/gimp/2.0/plug-ins/file-pxr")
PYTHON_DIR = Path("usr/lib/python3/dist-packages")


def control():
    fields = {}
    text = subprocess.run(["dpkg-deb", "-f", str(DEB)], check=True, capture_output=True, text=True).stdout
    key = None
    for line in text.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        else:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def depends():
    """Package names of Depends, without their versions."""
    return {d.split("(")[0].strip() for d in control()["Depends"].split(",")}


def test_the_name_and_version_are_the_projects():
    version = project_version()
    arch = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True, text=True).stdout.strip()
    assert DEB.name == f"pxr_{version}_{arch}.deb"
    fields = control()
    assert (fields["Package"], fields["Version"], fields["Architecture"]) == ("pxr", version, arch)


def test_depends_come_from_the_binaries_and_the_python_package():
    names = depends()
    # From dpkg-shlibdeps: what pxr, the plug-in, file-pxr and the extension link.
    for library in ("libc6", "libstdc++6", "libpng16-16", "libgimp2.0"):
        assert library in names, control()["Depends"]
    # Declared: what the Python package imports, and the Python it was built for.
    assert {"python3", "python3-numpy"} <= names
    minor = f"{sys.version_info[0]}.{sys.version_info[1]}"
    assert f"python3 (>= {minor}~)" in control()["Depends"]


def test_it_holds_every_piece(deb_root):
    files = {str(p.relative_to(deb_root)) for p in deb_root.rglob("*") if p.is_file()}
    extension = [f for f in files if f.startswith(str(PYTHON_DIR / "pxr" / "_pxr.cpython-"))]
    assert len(extension) == 1, files
    assert files == {
        "usr/bin/pxr",
        str(PLUGIN_DIR / "Pixar.so"),
        str(PLUGIN_DIR / "libPLUGIN.so"),
        str(GIMP_DIR / "file-pxr"),
        str(PYTHON_DIR / "pxr" / "__init__.py"),
        str(PYTHON_DIR / "pxr" / "pillow.py"),
        extension[0],
        "usr/share/doc/pxr/README.md",
        "usr/share/doc/pxr/copyright",
        "usr/share/doc/pxr/changelog.gz",
    }
    # GIMP's own plug-in folder, as GIMP's development files name it.
    gimp = subprocess.run(["pkg-config", "--variable=gimplibdir", "gimp-2.0"], capture_output=True, text=True)
    if gimp.returncode == 0:
        assert Path("/", GIMP_DIR) == Path(gimp.stdout.strip(), "plug-ins", "file-pxr")


def test_lintian_finds_no_error():
    result = subprocess.run(["lintian", "--fail-on", "error", "--no-tag-display-limit", str(DEB)],
                            capture_output=True, text=True)
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    assert result.returncode == 0 and not errors, result.stdout + result.stderr


def _pxr(root, *args, cwd):
    return subprocess.run([str(root / "usr/bin/pxr"), *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, env=clean_environment())


def test_its_pxr_converts_every_readable_file_from_where_it_was_unpacked(deb_root, readable, tmp_path):
    for case in readable:
        source = copy_case(case, tmp_path)
        for kind in ("pam", "png"):
            target = tmp_path / f"{case.name}.{kind}"
            result = _pxr(deb_root, "convert", source.name, target.name, cwd=tmp_path)
            assert result.returncode == 0, (case.name, result.stderr)
            pixels = read_pam(target)[0] if kind == "pam" else read_png(target)
            np.testing.assert_array_equal(pixels, case.expected(), err_msg=f"{case.name} -> {kind}")
        # And back: PNG to Pixar, read again by the package's pxr.
        again = tmp_path / f"{case.name}-again.pxr"
        assert _pxr(deb_root, "convert", f"{case.name}.png", again, cwd=tmp_path).returncode == 0
        assert _pxr(deb_root, "convert", again, f"{case.name}-again.pam", cwd=tmp_path).returncode == 0
        np.testing.assert_array_equal(read_pam(tmp_path / f"{case.name}-again.pam")[0], case.expected())
    version = _pxr(deb_root, "--version", cwd=tmp_path)
    assert version.returncode == 0 and project_version() in version.stdout


def test_its_python_package_finds_its_plugin(deb_root, readable, tmp_path):
    case = next(c for c in readable if c.name == "Encoded12bit3chTiled")
    code = (
        "import sys, numpy, pxr, pxr.pillow\n"
        "from PIL import Image\n"
        "print(pxr.plugin_path())\n"
        "a = pxr.read(sys.argv[1])\n"
        "assert numpy.array_equal(numpy.asarray(Image.open(sys.argv[1])), a)\n"
        "pxr.write(sys.argv[2], a)\n"
        "numpy.save(sys.argv[3], pxr.read(sys.argv[2]))\n"
    )
    env = clean_environment(PYTHONPATH=str(deb_root / PYTHON_DIR), PYTHONDONTWRITEBYTECODE="1")
    result = subprocess.run(["/usr/bin/python3", "-c", code, str(case.path), str(tmp_path / "b.pxr"),
                             str(tmp_path / "b.npy")], capture_output=True, text=True, cwd=tmp_path, env=env)
    assert result.returncode == 0, result.stderr
    assert Path(result.stdout.strip()) == deb_root / PLUGIN_DIR / "Pixar.so"
    np.testing.assert_array_equal(np.load(tmp_path / "b.npy"), case.expected())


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
    np.testing.assert_array_equal(read_pam(tmp_path / "saved.pam")[0], case.expected())
