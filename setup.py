"""The Python package's build for pip and for the wheel (pyproject.toml):
the extension is built by CMake, as in every tree, in a tree of its own
under setuptools' build_temp, configured for the Python that runs this and
installed (components plugin and python) into a staging folder laid out as
the package: the extension, the plug-in and the file library side by side,
the plug-in found beside the extension and the file library beside the
plug-in (run path $ORIGIN). CMAKE_BUILD_PARALLEL_LEVEL sets the jobs."""

import hashlib
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(pxr VERSION (\d+\.\d+\.\d+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # A tree for each interpreter: CMake caches what it found of one.
        key = hashlib.sha256(sys.executable.encode()).hexdigest()[:12]
        tree = Path(self.build_temp).resolve() / f"cmake-{key}"
        staging = Path(self.build_temp).resolve() / "staging"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(tree), *generator,
                        "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython_EXECUTABLE={sys.executable}",
                        "-DPXR_TESTS=OFF", "-DPXR_BENCH=OFF",
                        # The package is the install tree: plug-in and extension in one folder.
                        f"-DCMAKE_INSTALL_PREFIX={staging}",
                        "-DPXR_PYTHON_INSTALL_DIR=.", "-DPXR_PLUGIN_INSTALL_DIR=pxr"], check=True)
        # The python component also carries the Debian package's documentation, the changelog
        # among it, which that target makes.
        subprocess.run(["cmake", "--build", str(tree), "--target", "pxr_python", "pxr_changelog"], check=True)
        shutil.rmtree(staging, ignore_errors=True)
        for component in ("plugin", "python"):
            subprocess.run(["cmake", "--install", str(tree), "--component", component, "--strip"], check=True)
        # Everything the install put in the package, beside what build_py copies.
        package = Path(self.build_lib) / "pxr"
        package.mkdir(parents=True, exist_ok=True)
        for built in (staging / "pxr").iterdir():
            shutil.copy2(built, package / built.name)
        # The extension where setuptools expects it (a name of this Python's suffix).
        expected = Path(self.get_ext_fullpath(ext.name))
        if not expected.exists():
            raise RuntimeError(f"CMake built no {expected.name} for {sys.executable}")


setup(
    version=project_version(),
    ext_modules=[Extension("pxr._pxr", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
