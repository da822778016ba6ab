"""Every Python example of the documentation runs as written: each
``.. code-block:: python`` of docs/*.rst on its own, in a fresh namespace and
a fresh temporary directory, so a block that leans on another page's names or
files fails here. The README's tour is run by test_readme.py. When Sphinx is
installed, the reference also builds with warnings as errors."""
import importlib.util
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
DOCS = ROOT / "docs"
START = re.compile(r"^(\s*)\.\. code-block:: python\s*$")


def python_blocks(text: str) -> list[tuple[int, str]]:
    """(line number, code) of each python code block of a reST text."""
    lines = text.splitlines()
    blocks = []
    i = 0
    while i < len(lines):
        m = START.match(lines[i])
        i += 1
        if not m:
            continue
        indent = len(m.group(1))
        while i < len(lines) and re.match(r"^\s+:\w[\w-]*:", lines[i]):  # options
            i += 1
        while i < len(lines) and not lines[i].strip():
            i += 1
        body, first = [], i + 1
        while i < len(lines) and (not lines[i].strip()
                                  or len(lines[i]) - len(lines[i].lstrip()) > indent):
            body.append(lines[i])
            i += 1
        code = textwrap.dedent("\n".join(body)).strip("\n")
        if code:
            blocks.append((first, code + "\n"))
    return blocks


def test_collector_reads_blocks_and_their_options():
    text = ("Intro\n\n.. code-block:: python\n   :caption: x\n\n   a = 1\n\n   b = a\n"
            "\nAfter\n\n  .. code-block:: python\n\n     c = 2\n  back\n")
    assert python_blocks(text) == [(6, "a = 1\n\nb = a\n"), (14, "c = 2\n")]


EXAMPLES = [(page, line, code) for page in sorted(DOCS.glob("*.rst"))
            for line, code in python_blocks(page.read_text(encoding="utf-8"))]


def test_every_guide_page_has_examples():
    # A page whose blocks are spelled in a way the collector misses would
    # otherwise pass untested.
    guide = {p.name for p in DOCS.glob("*.rst")} - {"index.rst", "api.rst"}
    assert guide and guide <= {page.name for page, _, _ in EXAMPLES}


@pytest.mark.parametrize("page,line,code", EXAMPLES,
                         ids=[f"{p.name}:{n}" for p, n, _ in EXAMPLES])
def test_docs_example_runs(page, line, code, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    namespace: dict = {"__name__": "__docs__"}
    exec(compile(code, f"{page.name} block at line {line}", "exec"), namespace)


def test_api_reference_covers_every_public_name():
    import tabrix
    api = (DOCS / "api.rst").read_text(encoding="utf-8")
    documented = set(re.findall(r"^\.\. (?:autoclass|autofunction|autoexception|data):: (\w+)",
                                api, re.M))
    assert set(tabrix.__all__) <= documented, set(tabrix.__all__) - documented


@pytest.mark.skipif(importlib.util.find_spec("sphinx") is None, reason="sphinx is not installed")
def test_docs_build_without_warnings(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-m", "sphinx", "-b", "html", "-W", "-n", "-q",
                          "-d", str(tmp_path / "doctrees"), str(DOCS), str(tmp_path / "html")],
                         capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr[-3000:]
