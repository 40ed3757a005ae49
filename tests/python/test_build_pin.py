"""The module works inside pybind11's internals, so its build takes pybind11
3.1.0 and refuses any other release: CMake at configure time, the sources
at compile time (for builds that bypass the CMake check)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
NEEDED = "pybind11 3.1.0 exactly"

CONFIG_VERSION = """
set(PACKAGE_VERSION "{version}")
set(PACKAGE_VERSION_COMPATIBLE TRUE)
if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
  set(PACKAGE_VERSION_EXACT TRUE)
endif()
"""


@pytest.mark.skipif(shutil.which("cmake") is None, reason="needs cmake")
@pytest.mark.parametrize("version", ["3.0.1", "3.1.1"])
def test_configure_refuses_another_pybind11(tmp_path, version):
    # A stand-in package that says it is another release; configuring stops
    # at it, before anything is built.
    package = tmp_path / "pybind11"
    package.mkdir()
    (package / "pybind11Config.cmake").write_text("set(pybind11_FOUND TRUE)\n")
    (package / "pybind11ConfigVersion.cmake").write_text(CONFIG_VERSION.format(version=version))
    env = {k: v for k, v in os.environ.items() if not k.startswith("CMAKE_") and not k.lower().startswith("pybind11")}
    done = subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(tmp_path / "build"), f"-Dpybind11_DIR={package}",
         f"-DPython_EXECUTABLE={sys.executable}", "-DCORVANE_USE_CCACHE=OFF", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"],
        env=env, capture_output=True, text=True, timeout=120)
    output = " ".join((done.stdout + done.stderr).split())
    assert done.returncode != 0, output[-3000:]
    assert NEEDED in output and f"found version {version}" in output, output[-3000:]


def preprocess(tmp_path, version_hex):
    fake = tmp_path / "pybind11"
    fake.mkdir(exist_ok=True)
    (fake / "pybind11.h").write_text("" if version_hex is None else f"#define PYBIND11_VERSION_HEX {version_hex}\n")
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if compiler is None:
        pytest.skip("needs a C++ compiler")
    return subprocess.run([compiler, "-std=c++20", "-E", "-I", str(tmp_path), "-I", str(ROOT), "-x", "c++", "-",
                           "-o", os.devnull], input='#include "python/fast_calls.hpp"\n', capture_output=True,
                          text=True, timeout=60)


@pytest.mark.parametrize("version_hex", [None, "0x030000F0", "0x030101F0", "0x030100C1", "0x020D0600"],
                         ids=["unknown", "3.0.0", "3.1.1", "3.1.0rc1", "2.13.6"])
def test_sources_refuse_another_pybind11(tmp_path, version_hex):
    done = preprocess(tmp_path, version_hex)
    assert done.returncode != 0 and NEEDED in done.stderr, done.stderr[-2000:]


def test_sources_take_pybind11_3_1_0(tmp_path):
    done = preprocess(tmp_path, "0x030100F0")
    assert done.returncode == 0, done.stderr[-2000:]
