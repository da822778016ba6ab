"""The stubs against the built module (stubtest), and mypy --strict over the
package, the examples and an annotated program using the whole API. Runs
where the test tools are installed (scripts/setup.sh test, as `make test`
and CI do); skipped where mypy (or pyright) is missing, as in a bare
development environment."""
import inspect
import os
import pydoc
import re
import subprocess
import sys
from pathlib import Path

import pytest

import tabrix

ROOT = Path(__file__).resolve().parents[1]
PACKAGE_ROOT = Path(tabrix.__file__).resolve().parents[1]


def _run(*args):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    # From a source tree the package is found through MYPYPATH; installed
    # (make test), mypy finds it in site-packages by its py.typed.
    if PACKAGE_ROOT.name != "site-packages":
        env["MYPYPATH"] = str(PACKAGE_ROOT)
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True,
                          env=env, cwd=ROOT, timeout=600)


def test_stubs_match_the_runtime():
    pytest.importorskip("mypy")
    done = _run("mypy.stubtest", "tabrix", "--allowlist",
                str(ROOT / "tests" / "stubtest_allowlist.txt"))
    assert done.returncode == 0, done.stdout + done.stderr


def test_mypy_strict_over_package_and_examples():
    pytest.importorskip("mypy")
    for target in (["-p", "tabrix"], [str(ROOT / "examples")]):
        done = _run("mypy", "--strict", "--no-incremental", *target)
        assert done.returncode == 0, done.stdout + done.stderr


def test_mypy_strict_over_readme_examples(tmp_path):
    # Each README block runs on its own (test_readme.py), so each is a program.
    pytest.importorskip("mypy")

    text = (ROOT / "README.md").read_text(encoding="utf-8")
    for i, block in enumerate(re.findall(r"```python\n(.*?)```", text, re.S)):
        (tmp_path / f"readme_block_{i + 1}.py").write_text(block, encoding="utf-8")
    done = _run("mypy", "--strict", "--no-incremental", str(tmp_path))
    assert done.returncode == 0, done.stdout + done.stderr


def test_pyright_over_examples():
    # pyright[nodejs] brings its own node from PyPI, so it runs offline.
    pytest.importorskip("pyright")
    done = _run("pyright", "--pythonpath", sys.executable, str(ROOT / "examples"))
    assert done.returncode == 0, done.stdout + done.stderr
    assert "0 errors" in done.stdout


def test_mypy_sees_wrong_uses():
    pytest.importorskip("mypy")
    # The stubs must refuse what the runtime refuses, not just accept anything.
    bad = ROOT / "tests" / "typing_misuse.py"
    done = _run("mypy", "--strict", "--no-incremental", str(bad))
    assert done.returncode != 0
    found = {}
    for text in done.stdout.splitlines():
        if "typing_misuse.py:" in text and ": error:" in text:
            found[int(text.split(":")[1])] = text
    for line, code in ((7, "arg-type"), (8, "arg-type"), (9, "attr-defined"),
                       (10, "arg-type"), (11, "misc")):
        assert f"[{code}]" in found.get(line, ""), (line, done.stdout)
    assert sorted(found) == [7, 8, 9, 10, 11], done.stdout


def test_public_names_are_listed_and_described():
    assert set(tabrix.__all__) <= set(dir(tabrix))
    for name in ("Workbook", "Worksheet", "Cell", "Font", "load_workbook", "__version__"):
        assert name in tabrix.__all__
    assert inspect.signature(tabrix.load_workbook).parameters["max_bytes"].default is None
    assert str(inspect.signature(tabrix.Font)).startswith("(name=None, size=11.0")
    # Every public method shows its arguments, and every type says what it is.
    for name in tabrix.__all__:
        obj = getattr(tabrix, name)
        if not isinstance(obj, type):
            continue
        assert obj.__doc__, name
        for attr, member in vars(obj).items():
            if callable(member) and not attr.startswith("_"):
                inspect.signature(getattr(obj, attr))
    assert str(inspect.signature(tabrix.Worksheet.cell)) == "(self, /, row=1, column=1, value=None)"
    text = pydoc.render_doc(tabrix, renderer=pydoc.plaintext)
    for name in tabrix.__all__:
        assert (name if name != "__version__" else "VERSION") in text, name
