"""xdg-mime tells Pixar files by the MIME database of a tree installed with
cmake --install (the component pxr), by their first bytes and by their
name, on a desktop of no known kind (xdg-mime asks the database through
mimetype) and on GNOME (through gio)."""

import os
import subprocess

import pytest


@pytest.fixture(scope="module")
def data_home(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run([os.environ["PXR_TEST_CMAKE"], "--install", os.environ["PXR_TEST_BUILD_DIR"], "--prefix",
                    str(prefix), "--component", "pxr"], check=True, capture_output=True)
    share = prefix / "share"
    assert (share / "mime/packages/pxr.xml").is_file()
    subprocess.run(["update-mime-database", str(share / "mime")], check=True, capture_output=True)
    return share


def _filetype(path, data_home, desktop):
    env = {k: v for k, v in os.environ.items() if k not in ("XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP")}
    env.update(XDG_DATA_HOME=str(data_home), HOME=str(data_home.parent))
    if desktop:
        env["XDG_CURRENT_DESKTOP"] = desktop
    result = subprocess.run(["xdg-mime", "query", "filetype", str(path)], capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


@pytest.mark.parametrize("desktop", ["", "GNOME"])
def test_pixar_files_are_image_x_pixar(data_home, tmp_path, desktop):
    sample = tmp_path / "sample.pxr"
    subprocess.run([os.environ["PXR_TEST_MAKE_SAMPLE"], str(sample)], check=True)
    misnamed = tmp_path / "sample.bin"
    misnamed.write_bytes(sample.read_bytes())
    named_only = tmp_path / "cut.pxr"  # bytes that say nothing
    named_only.write_bytes(b"\x13\x57\x9b" * 40)
    other = tmp_path / "other.bin"
    other.write_bytes(b"\x80\xe8\x01\x00" + bytes(1020))
    assert _filetype(sample, data_home, desktop) == "image/x-pixar"
    assert _filetype(misnamed, data_home, desktop) == "image/x-pixar"   # by its first bytes
    assert _filetype(named_only, data_home, desktop) == "image/x-pixar"  # by its name
    assert _filetype(other, data_home, desktop) != "image/x-pixar"       # two bytes are not the magic
