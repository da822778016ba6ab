"""What a load may inflate, and what happens to a part that cannot be read:
required parts fail the load, optional ones are dropped whole with a warning."""
import os
import re
import subprocess
import sys
import textwrap
import time
import warnings
import zipfile

import pytest

import tabrix
from reader_fixtures import (CHART, COMMENTS, DRAWING, HYPERLINK, basic_parts, rels, sheet,
                             write_package)

CELL = '<row r="1"><c r="A1"><v>7</v></c></row>'


def whitespace_sheet(megabytes):
    return sheet(CELL).replace("<sheetData>", " " * (megabytes << 20) + "<sheetData>")


# ---------------------------------------------------------------- bounds

def test_deflate_bomb_across_parts_fails_fast(tmp_path):
    # eight sheets of whitespace, each inflating about a thousand times
    parts = basic_parts(8)
    for i in range(1, 9):
        parts[f"xl/worksheets/sheet{i}.xml"] = whitespace_sheet(24)
    path = write_package(tmp_path / "bomb.xlsx", parts)
    start = time.perf_counter()
    with pytest.raises(ValueError) as info:
        tabrix.load_workbook(path)
    assert time.perf_counter() - start < 0.5
    assert re.fullmatch(r"Archive entry xl/worksheets/sheet\d\.xml inflates to more than "
                        r"max_ratio=100 times its compressed size; pass a larger max_ratio "
                        r"to load_workbook to read it", str(info.value))


def test_bounds_can_be_raised(tmp_path):
    parts = basic_parts(2)
    parts["xl/worksheets/sheet2.xml"] = whitespace_sheet(20)
    path = write_package(tmp_path / "airy.xlsx", parts)
    with pytest.raises(ValueError, match="sheet2.xml inflates"):
        tabrix.load_workbook(path)
    wb = tabrix.load_workbook(path, max_ratio=10**6)
    assert wb[1]["A1"].value == 7


def test_bytes_held_at_once_are_bounded(tmp_path):
    rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{r * 7919 % 100003}</v></c></row>'
                   for r in range(1, 60001))
    parts = basic_parts(1, rows)
    path = write_package(tmp_path / "big.xlsx", parts)
    with pytest.raises(MemoryError) as info:
        tabrix.load_workbook(path, max_bytes=1 << 20)
    assert str(info.value) == (
        "Uncompressed parts held at once exceed max_bytes=1048576 at xl/worksheets/sheet1.xml; "
        "pass a larger max_bytes to load_workbook to read this file")
    assert tabrix.load_workbook(path, max_bytes=8 << 20)[0].max_row == 60000


@pytest.mark.parametrize("kwargs, error", [
    ({"max_bytes": 0}, ValueError),
    ({"max_ratio": -5}, ValueError),
    ({"max_ratio": -(1 << 80)}, ValueError),
    ({"max_bytes": 1.5}, TypeError),
    ({"max_ratio": True}, TypeError),
    ({"max_bytes": "1G"}, TypeError),
    ({"max_memory": 1}, TypeError),
])
def test_bad_bounds_are_refused(tmp_path, kwargs, error):
    path = write_package(tmp_path / "b.xlsx", basic_parts(1, CELL))
    with pytest.raises(error):
        tabrix.load_workbook(path, **kwargs)


def test_huge_bound_means_no_bound(tmp_path):
    path = write_package(tmp_path / "b.xlsx", basic_parts(1, CELL))
    assert tabrix.load_workbook(path, max_bytes=1 << 200, max_ratio=None)[0]["A1"].value == 7


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizers reserve more address space than the limit leaves")
def test_running_out_of_memory_is_memory_error(tmp_path):
    wb = tabrix.Workbook()
    for name, rows in (("S", 200000), ("T", 100000)):
        ws = wb.create_sheet(name)
        for r in range(rows):
            ws.append([r, r * 0.5, f"{name}{r}"])
    path = str(tmp_path / "big.xlsx")
    wb.save(path)
    script = textwrap.dedent(f"""
        import resource, sys, tabrix
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (int(sys.argv[1]) << 20),
                                                resource.RLIM_INFINITY))
        try:
            tabrix.load_workbook({path!r})
            print("loaded")
        except MemoryError as e:
            print(e)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    # Limits well below what the load needs on any number of cores, so that
    # the failure does not hang on how lean the reader is (a load of these
    # sheets on one core takes about 120 MB of address space).
    for megabytes in (4, 48, 96):
        run = subprocess.run([sys.executable, "-c", script, str(megabytes)], env=env,
                             capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        assert run.stdout.startswith("Out of memory "), run.stdout


# ---------------------------------------------------------------- damaged parts

def load_warned(path):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        wb = tabrix.load_workbook(path)
    return wb, [str(w.message) for w in caught if w.category is UserWarning]


def test_damaged_styles_are_dropped_whole(tmp_path):
    # The part breaks after its formats and cell formats: keeping what was
    # read would leave cell format 1 a date whose format code a save loses.
    body = ('<numFmts count="1"><numFmt numFmtId="165" formatCode="dd/mm/yyyy"/></numFmts>'
            '<fonts><font><b/></font></fonts>'
            '<cellXfs><xf/><xf numFmtId="165" fontId="0"/></cellXfs><dxfs><dxf>')
    parts = basic_parts(1, '<row r="1"><c r="A1" s="1"><v>44000</v></c></row>')
    parts["xl/styles.xml"] = '<?xml version="1.0"?><styleSheet>' + body
    wb, caught = load_warned(write_package(tmp_path / "s.xlsx", parts))
    assert caught == ["Cannot read xl/styles.xml: line 1, column 209: no element found; "
                      "the workbook has the default styles"]
    cell = wb[0]["A1"]
    assert (cell.value, cell.font.bold) == (44000, False)
    wb.save(str(tmp_path / "again.xlsx"))
    again = tabrix.load_workbook(str(tmp_path / "again.xlsx"))[0]["A1"]
    assert (again.value, again.number_format) == (44000, cell.number_format)


COMMENTS_XML = ('<comments><authors><author>me</author></authors><commentList>'
                '<comment ref="A1" authorId="0"><text><t>one</t></text></comment>'
                '<comment ref="B1" authorId="0"><text><t>two</t></text></comment>')
DRAWING_XML = ('<wsDr><oneCellAnchor><from><col>0</col><row>0</row></from><graphicFrame>'
               '<graphic><graphicData><chart r:id="rId1"/></graphicData></graphic>'
               '</graphicFrame></oneCellAnchor>')
CHART_XML = '<chartSpace><chart><plotArea><barChart><ser><val><f>Sheet1!$A$1</f></val></ser>'


def decorated(broken=None):
    parts = basic_parts(1, CELL)
    parts["xl/worksheets/sheet1.xml"] = sheet(
        CELL, '<hyperlinks><hyperlink ref="A1" r:id="rId3"/></hyperlinks>')
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = rels(
        ("rId1", DRAWING, "../drawings/d.xml"), ("rId2", COMMENTS, "../c.xml"),
        ("rId3", HYPERLINK, "http://example.com/", "External"))
    parts["xl/c.xml"] = COMMENTS_XML + "</commentList></comments>"
    parts["xl/drawings/d.xml"] = DRAWING_XML + "</wsDr>"
    parts["xl/drawings/_rels/d.xml.rels"] = rels(("rId1", CHART, "../charts/ch.xml"))
    parts["xl/charts/ch.xml"] = CHART_XML + "</barChart></plotArea></chart></chartSpace>"
    if broken:
        parts[broken] = parts[broken][:-12]
    return parts


@pytest.mark.parametrize("broken, consequence, left", [
    ("xl/c.xml", "the sheet's comments are left out", {"comments": 0}),
    ("xl/drawings/d.xml", "the sheet's pictures and charts are left out", {"charts": 0}),
    ("xl/drawings/_rels/d.xml.rels", "the sheet's pictures and charts are left out",
     {"charts": 0}),
    ("xl/charts/ch.xml", "the chart is left out", {"charts": 0}),
    ("xl/worksheets/_rels/sheet1.xml.rels",
     "the sheet's links, drawing and comments are left out",
     {"charts": 0, "comments": 0, "link": None}),
])
def test_damaged_optional_parts_are_dropped_whole(tmp_path, broken, consequence, left):
    whole, caught = load_warned(write_package(tmp_path / "whole.xlsx", decorated()))
    assert caught == []
    kept = {"charts": len(whole[0].charts), "comments": len(whole[0].comments),
            "link": whole[0]["A1"].hyperlink}
    assert kept == {"charts": 1, "comments": 2, "link": "http://example.com/"}
    wb, caught = load_warned(write_package(tmp_path / "b.xlsx", decorated(broken)))
    assert len(caught) == 1
    assert re.fullmatch(rf"Cannot read {re.escape(broken)}: line \d+, column \d+: [^;]+; "
                        rf"{re.escape(consequence)}", caught[0])
    ws = wb[0]
    got = {"charts": len(ws.charts), "comments": len(ws.comments), "link": ws["A1"].hyperlink}
    assert got == {**kept, **left}
    assert ws["A1"].value == 7


def test_warnings_can_be_made_errors(tmp_path):
    path = write_package(tmp_path / "b.xlsx", decorated("xl/c.xml"))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="^Cannot read xl/c.xml"):
            tabrix.load_workbook(path)


def test_damaged_root_relationships_fall_back_with_a_warning(tmp_path):
    parts = basic_parts(1, CELL)
    parts["_rels/.rels"] = "<Relationships><Relationship"
    wb, caught = load_warned(write_package(tmp_path / "r.xlsx", parts))
    assert wb[0]["A1"].value == 7
    assert len(caught) == 1 and caught[0].startswith("Cannot read _rels/.rels: line 1, ")
    with zipfile.ZipFile(tmp_path / "r.xlsx") as z:
        assert "_rels/.rels" in z.namelist()
