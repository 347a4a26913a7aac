"""Builds the qor4 wheel: CMake configures the whole project (or uses the build folder named by
QOR4_CMAKE_BUILD_DIR), builds the extension target qor4_python, and setuptools packs it with the
package's Python files. The version is the project's, read from the top CMakeLists.txt."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(qor4\s+VERSION\s+([0-9.]+)", text)
    if not found:
        sys.exit("setup.py: no project(qor4 VERSION ...) in " + str(ROOT / "CMakeLists.txt"))
    return found.group(1)


def cmake_build_dir():
    given = os.environ.get("QOR4_CMAKE_BUILD_DIR")
    return Path(given).resolve() if given else ROOT / "build" / "py-wheel"


class CMakeBuild(build_ext):
    """Builds qor4._qor4 with CMake and copies it where setuptools expects the extension."""

    def build_extension(self, ext):
        build_dir = cmake_build_dir()
        if not os.environ.get("QOR4_CMAKE_BUILD_DIR"):
            subprocess.run(
                ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=Release", "-DQOR4_BUILD_TESTS=OFF",
                 "-DPython_EXECUTABLE=" + sys.executable],
                check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "qor4_python"], check=True)
        built = sorted((build_dir / "python" / "qor4").glob("_qor4*.so"))
        if len(built) != 1:
            sys.exit(f"setup.py: expected one _qor4 extension in {build_dir}/python/qor4, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


# setuptools' own scratch folders go to the CMake build folder, not into the source tree.
scratch = cmake_build_dir() / "python" / "setuptools"
scratch.mkdir(parents=True, exist_ok=True)

setup(
    version=project_version(),
    ext_modules=[Extension("qor4._qor4", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(scratch / "build")}, "egg_info": {"egg_base": str(scratch)}},
)
