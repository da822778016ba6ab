"""Every Python example of the documentation runs as written: each
``.. code-block:: python`` of docs/*.rst on its own, in a fresh namespace and
a fresh temporary directory, so a block that leans on another page's names or
files fails here. The README's tour is run by test_readme.py. When Sphinx is
installed, the reference also builds with warnings as errors."""
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import textwrap
import zipfile
from pathlib import Path

import pytest

import oracles
from tabrix import demo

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


def _demo_anchors(xml: str) -> list[tuple[int, int, int, int]]:
    """(from col, from row, to col, to row) of each two-cell anchor."""
    spots = []
    for anchor in re.findall(r"<xdr:twoCellAnchor.*?</xdr:twoCellAnchor>", xml, re.S):
        nums = [int(n) for n in re.findall(r"<xdr:(?:col|row)>(\d+)</xdr:(?:col|row)>", anchor)]
        spots.append(tuple(nums[:4]))
    return spots


@oracles.needs_libreoffice
@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="pdftotext is not installed")
def test_demo_prints_whole(tmp_path):
    # What the docs' picture shows: LibreOffice prints every value (a number
    # or date in a column too narrow prints as ###), and draws every chart
    # with its data (the saved chart carries its values) beside the others.
    out = tmp_path / "demo.xlsx"
    demo.build().save(str(out))
    with zipfile.ZipFile(out) as z:
        charts = [z.read(n).decode() for n in z.namelist() if n.startswith("xl/charts/chart")]
        drawing = z.read("xl/drawings/drawing1.xml").decode()
    assert len(charts) == 4
    for xml in charts:
        assert re.search(r'<c:numCache>.*?<c:ptCount val="8"/>', xml, re.S), xml[:300]
    boxes = [b for b in _demo_anchors(drawing) if b[2] - b[0] > 2]   # the charts
    assert len(boxes) == 4
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            assert a[2] <= b[0] or b[2] <= a[0] or a[3] <= b[1] or b[3] <= a[1], (a, b)
    oracles._soffice(["--convert-to", "pdf", "--outdir", str(tmp_path), str(out)], str(tmp_path))
    text = subprocess.run(["pdftotext", "-layout", str(tmp_path / "demo.pdf"), "-"],
                          capture_output=True, text=True, check=True).stdout
    assert "###" not in text
    for shown in ("2026-03-31 17:45:00", "4456.32", "19.99", "Units (scatter)"):
        assert shown in text
