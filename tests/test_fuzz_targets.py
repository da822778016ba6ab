"""The fuzz targets keep compiling against the readers and writers they call.

The fuzz build needs clang and runs only in `make fuzz`; a change to a part
reader's or the save's signature would otherwise break it unnoticed. Each
target is compiled here for syntax only, with the system's C++ compiler.
"""
import glob
import os
import shutil
import subprocess

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
FUZZ = os.path.join(ROOT, "fuzz")
COMPILER = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")


@pytest.mark.skipif(not COMPILER, reason="no C++ compiler")
@pytest.mark.parametrize("source", sorted(
    os.path.basename(p) for p in glob.glob(os.path.join(FUZZ, "*.cpp"))))
def test_fuzz_target_compiles(source):
    cmd = [COMPILER, "-std=c++17", "-fsyntax-only", "-fno-exceptions", "-fno-rtti",
           "-I", os.path.join(ROOT, "src"), "-I", FUZZ, os.path.join(FUZZ, source)]
    result = subprocess.run(cmd, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr[-4000:]
