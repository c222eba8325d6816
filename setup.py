"""pip install . : the qor Python package, built through CMake.

    python3 -m pip install --no-build-isolation .

uses the setuptools, wheel, numpy and pybind11 already installed (Debian: python3-setuptools,
python3-wheel, python3-numpy, pybind11-dev) and downloads nothing. CMake configures a build tree
of its own under pip's build directory and builds only the module's target; QOR_CMAKE_BUILD_DIR
names an existing build tree to build in instead.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def version():
    match = re.search(r"project\(qor VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    return match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = pathlib.Path(os.environ.get("QOR_CMAKE_BUILD_DIR") or pathlib.Path(self.build_temp).resolve() / "cmake")
        if not (build_dir / "CMakeCache.txt").exists():
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                            f"-DPython3_EXECUTABLE={sys.executable}", "-DQOR_BUILD_TESTS=OFF",
                            "-DQOR_BUILD_BENCHMARKS=OFF", "-DQOR_BUILD_DRIVER=OFF", "-DQOR_BUILD_MPI=OFF",
                            "-DQOR_INSTALL=OFF"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "qor_python", "-j", jobs], check=True)
        # The build tree's package directory holds the extension beside the Python files and stubs.
        package = build_dir / "python" / "qor"
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).parent
        target.mkdir(parents=True, exist_ok=True)
        for item in package.iterdir():
            if item.is_file():
                shutil.copy2(item, target / item.name)


setup(
    version=version(),
    ext_modules=[Extension("qor._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
