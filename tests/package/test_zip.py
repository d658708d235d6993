"""The Windows zip: its name and files; every DLL its programs import either
in the zip or part of Windows; the plug-in's resources intact after
packaging; and, unpacked into a fresh wine prefix with nothing else on
its PATH, pxr.exe converting PXR to and from PAM and PNG as the Debian
package's pxr does."""

import subprocess

import numpy as np
import pefile
import pytest

from conftest import ROOT, ZIP, clean_environment, copy_case, project_version, read_pam, read_png

# What every Windows has; anything else a program imports must come in the zip.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "user32.dll", "advapi32.dll", "ole32.dll",
               "oleaut32.dll", "windowscodecs.dll", "shlwapi.dll", "bcrypt.dll"}


def test_the_name_and_files():
    assert ZIP.name == f"pxr-{project_version()}-win64.zip"


def test_it_holds_the_programs_and_all_they_import(zip_root):
    files = {p.name for p in zip_root.iterdir()}
    assert files == {"pxr.exe", "Pixar.ZKP", "PixarDeep.ZKP", "PLUGIN.dll", "README.md", "README-Windows.txt",
                     "docs", "bench"}
    assert (zip_root / "docs" / "converter.md").is_file()
    # pxr.exe carries mingw-w64's thread library built in; its licence asks for the notice beside it.
    assert "mingw-w64 project" in (zip_root / "docs" / "notices.md").read_text()
    shipped = {name.lower() for name in files}
    for name in ("pxr.exe", "Pixar.ZKP", "PixarDeep.ZKP", "PLUGIN.dll"):
        pe = pefile.PE(str(zip_root / name), fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
        imports = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
        foreign = {dll for dll in imports if dll not in shipped and dll not in SYSTEM_DLLS
                   and not dll.startswith("api-ms-win-")}
        assert not foreign, f"{name} imports {sorted(foreign)}, which the zip does not hold"


def test_the_plugins_resources_survive_packaging(zip_root):
    result = subprocess.run(["/usr/bin/python3", str(ROOT / "tests/resources/check_resources.py"),
                             str(zip_root / "Pixar.ZKP"), "--version", project_version()],
                            capture_output=True, text=True, env=clean_environment(PYTHONDONTWRITEBYTECODE="1"))
    assert result.returncode == 0, result.stdout + result.stderr


class Wine:
    """Programs in a wine prefix of their own, made fresh for these tests."""

    def __init__(self, prefix):
        self.env = clean_environment(WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEARCH="win64",
                                     WINEDLLOVERRIDES="mscoree,mshtml=")

    def run(self, program, *args, cwd):
        result = subprocess.run(["wine", str(program), *map(str, args)], capture_output=True, cwd=cwd,
                                env=self.env, timeout=120)
        err = "".join(line + "\n" for line in result.stderr.decode(errors="replace").replace("\r", "").splitlines()
                      if not line.startswith("wine: "))
        return result.returncode, result.stdout.decode(errors="replace").replace("\r", ""), err


@pytest.fixture(scope="session")
def wine(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("wineprefix")
    runner = Wine(prefix)
    # The prefix's server, ours for the session: started apart from the
    # programs, so that none of their output pipes waits for it to leave.
    server = subprocess.Popen(["wineserver", "--foreground", "--persistent"], env=runner.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run(["wineboot", "--init"], env=runner.env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        yield runner
    finally:
        server.terminate()
        server.wait(timeout=60)


def test_the_fresh_prefix_has_nothing_else_on_its_path(wine, tmp_path):
    status, out, err = wine.run("cmd", "/c", "echo %PATH%", cwd=tmp_path)
    assert status == 0, err
    entries = [e for e in out.strip().split(";") if e]
    assert entries and all(e.lower().startswith("c:\\windows") for e in entries), entries


CASES = ("Plain8bit1chTiled", "Encoded8bit2chTiled", "Encoded12bit3chTiled", "Plain12bit4chOneTile",
         "TilesInReverseOrder")


def _native(deb_root, *args, cwd):
    result = subprocess.run([str(deb_root / "usr/bin/pxr"), *map(str, args)], capture_output=True, text=True,
                            cwd=cwd, env=clean_environment())
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("kind", ["pam", "png"])
def test_pxr_exe_converts_pxr_both_ways_as_the_native_pxr(kind, wine, zip_root, deb_root, readable, tmp_path):
    exe = zip_root / "pxr.exe"
    for case in (c for c in readable if c.name in CASES):
        source = copy_case(case, tmp_path)
        status, _, err = wine.run(exe, "convert", "--depth", "8", source.name, f"{case.name}.{kind}", "--quiet",
                                  cwd=tmp_path)
        assert status == 0, (case.name, err)
        expected = case.pixels()
        written = tmp_path / f"{case.name}.{kind}"
        pixels = read_pam(written)[0] if kind == "pam" else read_png(written)
        np.testing.assert_array_equal(pixels, expected, err_msg=case.name)
        # The native pxr's file back to Pixar: the same bytes as the native pxr writes.
        # pxr.exe narrows 12-bit samples: the native pxr does with --depth 8.
        _native(deb_root, "convert", "--depth", "8", source.name, f"{case.name}-native.{kind}", cwd=tmp_path)
        # One writer on both platforms: the same bytes.
        assert written.read_bytes() == (tmp_path / f"{case.name}-native.{kind}").read_bytes(), case.name
        status, _, err = wine.run(exe, "convert", f"{case.name}-native.{kind}", f"{case.name}-win.pxr", cwd=tmp_path)
        assert status == 0, (case.name, err)
        _native(deb_root, "convert", "--depth", "8", f"{case.name}-native.{kind}", f"{case.name}-native.pxr",
                cwd=tmp_path)
        assert (tmp_path / f"{case.name}-win.pxr").read_bytes() == (tmp_path / f"{case.name}-native.pxr").read_bytes()
        # Kept deep through the zip's PixarDeep.ZKP: PAM and Pixar output as the native pxr's.
        outputs = ["pxr"] + (["pam"] if kind == "pam" else [])
        for out in outputs:
            status, _, err = wine.run(exe, "convert", "-q", source.name, f"{case.name}-win-deep.{out}", cwd=tmp_path)
            assert status == 0, (case.name, err)
            _native(deb_root, "convert", "-q", source.name, f"{case.name}-native-deep.{out}", cwd=tmp_path)
            assert ((tmp_path / f"{case.name}-win-deep.{out}").read_bytes()
                    == (tmp_path / f"{case.name}-native-deep.{out}").read_bytes()), (case.name, out)
    status, out, err = wine.run(exe, "--version", cwd=tmp_path)
    assert status == 0 and project_version() in out, err
