"""Builds the package quimbrel for pip with the project's CMake build.

    /usr/bin/python3 -m pip install --no-build-isolation .

configures a build folder (build/pip unless QUIMBREL_BUILD_DIR names an
existing CMake build folder of this tree to reuse), builds only the module's
target, and puts the package it made (build-folder/python/quimbrel: the
extension, the Python files, the stubs) into the wheel. The version is the
project's, read from CMakeLists.txt. QUIMBREL_JOBS sets the parallel jobs.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

SOURCE = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*Quimbrel\s+VERSION\s+([0-9.]+)", text)
    if not found:
        sys.exit("setup.py: no project(Quimbrel VERSION ...) in CMakeLists.txt")
    return found.group(1)


GIVEN_BUILD_DIR = os.environ.get("QUIMBREL_BUILD_DIR")
BUILD_DIR = pathlib.Path(GIVEN_BUILD_DIR).resolve() if GIVEN_BUILD_DIR else SOURCE / "build" / "pip"
# setuptools' own folders (the wheel's tree, the egg-info) inside the CMake
# build folder, so that the source tree stays as it was.
SETUPTOOLS_DIR = BUILD_DIR / "setuptools"


def cmake_build_dir():
    """The CMake build folder: QUIMBREL_BUILD_DIR when set (it must be a configured build of
    this tree), else build/pip, configured here for the module alone."""
    folder = BUILD_DIR
    if GIVEN_BUILD_DIR:
        if not (folder / "CMakeCache.txt").is_file():
            sys.exit(f"setup.py: QUIMBREL_BUILD_DIR={GIVEN_BUILD_DIR} is not a CMake build "
                     "folder (no CMakeCache.txt)")
        return folder
    subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release",
                    "-DQUIMBREL_TESTS=OFF", "-DQUIMBREL_BENCH=OFF", "-DQUIMBREL_GUI=OFF",
                    "-DQUIMBREL_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}"],
                   check=True)
    return folder


class BuildWithCMake(build_py):
    """build_py that takes the package from the CMake build instead of python/."""

    def run(self):
        folder = cmake_build_dir()
        jobs = os.environ.get("QUIMBREL_JOBS", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(folder), "--target", "quimbrel_python",
                        "-j", jobs], check=True)
        package = folder / "python" / "quimbrel"
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        if not (package / f"_quimbrel{suffix}").is_file():
            sys.exit(f"setup.py: {package} holds no _quimbrel{suffix}: the build folder is for "
                     "another Python (or was configured with -DQUIMBREL_PYTHON=OFF)")
        target = pathlib.Path(self.build_lib) / "quimbrel"
        if target.exists():
            shutil.rmtree(target)
        shutil.copytree(package, target, ignore=shutil.ignore_patterns("__pycache__"))


class BinaryDistribution(Distribution):
    """The wheel holds an extension: a platform wheel, installed into platlib."""

    def has_ext_modules(self):
        return True


SETUPTOOLS_DIR.mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    options={"build": {"build_base": str(SETUPTOOLS_DIR)},
             "egg_info": {"egg_base": str(SETUPTOOLS_DIR)}},
    packages=["quimbrel"],
    package_dir={"": "python"},
    cmdclass={"build_py": BuildWithCMake},
    distclass=BinaryDistribution,
    zip_safe=False,
)
