"""Saving: the package layout, the package-level parts and the atomic write."""
import datetime
import errno
import os
import re
import socket
import stat
import subprocess
import sys
import textwrap
import threading
import zipfile
import xml.etree.ElementTree as ET

import pytest

import tabrix
from model_xlsx import saved_part, write_xlsx
from oracles import (assert_parts_parse, calamine_values, libreoffice_resave,
                     needs_libreoffice)

DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
PNG = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + (40).to_bytes(4, "big")
       + (30).to_bytes(4, "big") + b"\x08\x02\x00\x00\x00" + b"\x00" * 16)


def entries(path):
    with zipfile.ZipFile(path) as z:
        return z.namelist()


def new_book(*names):
    wb = tabrix.Workbook()
    for name in names or ("Sheet",):
        wb.create_sheet(name)
    return wb


def rels(path, name):
    """[(Id, Type suffix, Target, TargetMode)] of a relationships part."""
    root = ET.fromstring(saved_part(path, name))
    return [(r.get("Id"), r.get("Type").rsplit("/", 1)[1], r.get("Target"), r.get("TargetMode"))
            for r in root]


def test_empty_sheet_package(tmp_xlsx):
    new_book().save(tmp_xlsx)
    assert entries(tmp_xlsx) == [
        "[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels",
        "xl/sharedStrings.xml", "xl/styles.xml", "xl/worksheets/sheet1.xml", "xl/workbook.xml",
        "docProps/core.xml", "docProps/app.xml"]
    with zipfile.ZipFile(tmp_xlsx) as z:
        assert {i.compress_type for i in z.infolist()} == {zipfile.ZIP_DEFLATED}
    assert_parts_parse(tmp_xlsx)
    assert saved_part(tmp_xlsx, "_rels/.rels") == (
        DECL + f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" '
        f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/>'
        '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/'
        'relationships/metadata/core-properties" Target="docProps/core.xml"/>'
        f'<Relationship Id="rId3" Type="{REL}/extended-properties" Target="docProps/app.xml"/>'
        '</Relationships>')
    assert saved_part(tmp_xlsx, "xl/sharedStrings.xml") == (
        DECL + f'<sst xmlns="{MAIN}" count="0" uniqueCount="0"></sst>')
    ct = saved_part(tmp_xlsx, "[Content_Types].xml")
    assert ct == (
        DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
        '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
        '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
        '<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>'
        '</Types>')


def test_workbook_part_and_its_relationships(tmp_xlsx):
    wb = new_book("Data", 'Q&A "<2>"', "Last")
    wb.add_defined_name("Global", "Data!$A$1:$B$2")
    wb.add_defined_name("Local", "'Q&A \"<2>\"'!$A$1", 1, 1)
    wb.save(tmp_xlsx)
    assert saved_part(tmp_xlsx, "xl/workbook.xml") == (
        DECL + f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>'
        '<sheet name="Data" sheetId="1" r:id="rId2"/>'
        '<sheet name="Q&amp;A &quot;&lt;2&gt;&quot;" sheetId="2" r:id="rId3"/>'
        '<sheet name="Last" sheetId="3" r:id="rId4"/></sheets><definedNames>'
        '<definedName name="Global">Data!$A$1:$B$2</definedName>'
        '<definedName name="Local" localSheetId="1" hidden="1">'
        "'Q&amp;A &quot;&lt;2&gt;&quot;'!$A$1</definedName></definedNames></workbook>")
    assert rels(tmp_xlsx, "xl/_rels/workbook.xml.rels") == [
        ("rId0", "sharedStrings", "sharedStrings.xml", None),
        ("rId1", "styles", "styles.xml", None),
        ("rId2", "worksheet", "worksheets/sheet1.xml", None),
        ("rId3", "worksheet", "worksheets/sheet2.xml", None),
        ("rId4", "worksheet", "worksheets/sheet3.xml", None)]
    assert calamine_values(tmp_xlsx).keys() == {"Data", 'Q&A "<2>"', "Last"}


def defined_names_xml(path):
    part = saved_part(path, "xl/workbook.xml")
    m = re.search(r"<definedNames>(.*)</definedNames>", part)
    return m.group(1) if m else None


FILTER = '<definedName name="_xlnm._FilterDatabase" localSheetId="%d" hidden="1">%s</definedName>'


@pytest.mark.parametrize("sheet, ref, value", [
    ("Data", "A1:D10", "Data!$A$1:$D$10"),
    ("Q1_2024.v2", "A1:D10", "Q1_2024.v2!$A$1:$D$10"),
    ("It's <mine>", "$b$2:C5", "'It''s &lt;mine&gt;'!$B$2:$C$5"),
    ("Data", "C3", "Data!$C$3"),
    ("Data", "XFD1048576:XFD1048576", "Data!$XFD$1048576:$XFD$1048576"),
    # Names a formula would misread unless quoted.
    ("AB12", "A1:B2", "'AB12'!$A$1:$B$2"),
    ("R1C2", "A1:B2", "'R1C2'!$A$1:$B$2"),
    ("c", "A1:B2", "'c'!$A$1:$B$2"),
    ("True", "A1:B2", "'True'!$A$1:$B$2"),
    ("2024", "A1:B2", "'2024'!$A$1:$B$2"),
    ("Données", "A1:B2", "'Données'!$A$1:$B$2"),
    # No cell reference, or past the grid: the filter alone is written.
    ("Data", "A1:XFE1", None),
    ("Data", "A+1:B2", None),
    ("Data", "A:D", None),
    ("Data", "", None),
])
def test_auto_filter_gets_its_hidden_filter_name(tmp_xlsx, sheet, ref, value):
    wb = new_book("First", sheet)
    wb[sheet].auto_filter_ref = ref
    wb.save(tmp_xlsx)
    assert defined_names_xml(tmp_xlsx) == (FILTER % (1, value) if value else None)
    assert wb.defined_names == {}
    assert_parts_parse(tmp_xlsx)


def test_filter_names_the_model_holds_follow_the_current_filter(tmp_xlsx):
    # Loaded workbooks hold the names as the file had them; a filter changed
    # since must not be undone by its old name, nor get a second one.
    wb = new_book("A", "B", "C", "D")
    for name in ("A", "B", "C"):
        wb[name].auto_filter_ref = "A1:B2"
    wb.add_defined_name("_xlnm._FilterDatabase", "A!$A$1:$B$9", 0, 1)
    wb.add_defined_name("Total", "C!$A$1_x0041_")
    wb.add_defined_name("_XLNM._FilterDatabase", "A!$A$1:$B$7", 0, 1)
    wb.add_defined_name("_xlnm._FilterDatabase", "D!$A$1:$A$3", 3, 1)
    wb.save(tmp_xlsx)
    assert defined_names_xml(tmp_xlsx) == (
        FILTER % (0, "A!$A$1:$B$2")
        + '<definedName name="Total">C!$A$1_x0041_</definedName>'
        + FILTER % (3, "D!$A$1:$A$3")
        + FILTER % (1, "B!$A$1:$B$2") + FILTER % (2, "'C'!$A$1:$B$2"))
    assert tabrix.load_workbook(tmp_xlsx).defined_names["Total"] == "C!$A$1_x0041_"


@needs_libreoffice
def test_auto_filter_survives_libreoffice(tmp_path):
    wb = new_book("Q's data", "Other")
    ws = wb["Q's data"]
    for r in range(1, 11):
        ws.append([r, "x%d" % r, r * 2, r % 3])
    ws.auto_filter_ref = "A1:D10"
    wb["Other"].auto_filter_ref = "B2:C5"
    ours = str(tmp_path / "ours.xlsx")
    wb.save(ours)
    theirs = libreoffice_resave(ours, str(tmp_path))
    back = tabrix.load_workbook(theirs)
    assert [s.auto_filter_ref for s in back] == ["A1:D10", "B2:C5"]
    # A filter changed after loading LibreOffice's file, names and all.
    for r in range(11, 14):
        back[0].append([r, "y", r, r])
    back[0].auto_filter_ref = "A1:C13"
    again = str(tmp_path / "again.xlsx")
    back.save(again)
    assert saved_part(again, "xl/workbook.xml").count("_xlnm._FilterDatabase") == 2
    final = tabrix.load_workbook(libreoffice_resave(again, str(tmp_path)))
    assert [s.auto_filter_ref for s in final] == ["A1:C13", "B2:C5"]


def test_workbook_protection_sits_between_workbook_pr_and_sheets(tmp_path):
    src = str(tmp_path / "in.xlsx")
    write_xlsx(src, '<c r="A1"><v>1</v></c>', date1904=True)
    wb = tabrix.load_workbook(src)
    wb.protection = tabrix.WorkbookProtection(lock_structure=1, algorithm_name="SHA-512",
                                              hash_value='h"<', salt_value="s", spin_count=7)
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    part = saved_part(out, "xl/workbook.xml")
    assert re.search(
        r'<workbookPr date1904="1"/><workbookProtection lockStructure="1" '
        r'workbookAlgorithmName="SHA-512" workbookHashValue="h&quot;&lt;" '
        r'workbookSaltValue="s" workbookSpinCount="7"/><sheets>', part), part


def test_shared_strings_escaped_and_read_back(tmp_xlsx):
    wb = new_book()
    ws = wb.active
    texts = ["plain", "a<b>&\"c'", " padded  ", "line\nbreak", "bell\x07", "_x0041_", "é€😀",
             "cr\r\nlf"]
    for i, t in enumerate(texts, 1):
        ws.cell(row=i, column=1).value = t
    ws["B1"] = "plain"
    wb.save(tmp_xlsx)
    part = saved_part(tmp_xlsx, "xl/sharedStrings.xml")
    assert f'count="{len(texts)}" uniqueCount="{len(texts)}"' in part
    assert '<si><t xml:space="preserve">a&lt;b&gt;&amp;&quot;c\'</t></si>' in part
    assert_parts_parse(tmp_xlsx)
    rows = calamine_values(tmp_xlsx)["Sheet"]
    assert [r[0] for r in rows] == texts
    assert rows[0][1] == "plain"
    back = tabrix.load_workbook(tmp_xlsx).active
    assert [back.cell(row=i, column=1).value for i in range(1, len(texts) + 1)] == texts


def test_every_value_kind_reads_back(tmp_xlsx):
    wb = new_book("One", "Two")
    one, two = wb["One"], wb["Two"]
    one["A1"] = 1.5
    one["B1"] = "text"
    one["C1"] = True
    one["D1"] = datetime.date(2024, 2, 29)
    one["E1"] = datetime.datetime(2001, 12, 31, 23, 59, 58)
    two["A2"] = -7
    wb.save(tmp_xlsx)
    got = calamine_values(tmp_xlsx)
    assert got["One"] == [[1.5, "text", True, datetime.date(2024, 2, 29),
                           datetime.datetime(2001, 12, 31, 23, 59, 58)]]
    assert got["Two"][-1][-1] == -7


def test_hyperlink_relationships_follow_cell_order(tmp_xlsx):
    wb = new_book()
    ws = wb.active
    ws["B2"].hyperlink = "http://example.com/?a=1&b=\"2\""
    ws["A1"].hyperlink = "mailto:x@example.com"
    wb.save(tmp_xlsx)
    assert rels(tmp_xlsx, "xl/worksheets/_rels/sheet1.xml.rels") == [
        ("rId1", "hyperlink", "mailto:x@example.com", "External"),
        ("rId2", "hyperlink", 'http://example.com/?a=1&b="2"', "External")]
    sheet = saved_part(tmp_xlsx, "xl/worksheets/sheet1.xml")
    assert '<hyperlink ref="A1" r:id="rId1"/><hyperlink ref="B2" r:id="rId2"/>' in sheet


def test_hyperlinks_count_on_after_drawing_and_comments(tmp_xlsx):
    wb = new_book()
    ws = wb.active
    ws.add_image(tabrix.Image(PNG))
    ws["C3"].comment = tabrix.Comment("note", "me")
    for ref in ("A1", "A2", "B2"):
        ws[ref].hyperlink = "http://x/" + ref
    wb.save(tmp_xlsx)
    assert rels(tmp_xlsx, "xl/worksheets/_rels/sheet1.xml.rels") == [
        ("rId1", "drawing", "../drawings/drawing1.xml", None),
        ("rId2", "vmlDrawing", "../drawings/vmlDrawing1.vml", None),
        ("rId3", "comments", "../comments/comments1.xml", None),
        ("rId4", "hyperlink", "http://x/A1", "External"),
        ("rId5", "hyperlink", "http://x/A2", "External"),
        ("rId6", "hyperlink", "http://x/B2", "External")]
    sheet = saved_part(tmp_xlsx, "xl/worksheets/sheet1.xml")
    assert re.findall(r'r:id="(rId\d+)"', sheet) == ["rId4", "rId5", "rId6", "rId1", "rId2"]


def test_inline_strings_become_shared_and_dxf_ids_are_stable(tmp_path):
    src = str(tmp_path / "in.xlsx")
    write_xlsx(src, '<c r="A1" t="inlineStr"><is><t>inline</t></is></c>'
                    '<c r="A2" t="s"><v>0</v></c>', shared=["shared"])
    wb = tabrix.load_workbook(src)
    ws = wb.active
    rule = tabrix.ConditionalFormattingRule(type="cellIs", operator="greaterThan", formula="1",
                                            font=tabrix.Font(bold=True))
    ws.add_conditional_formatting("A1:A9", rule)
    first, second = str(tmp_path / "1.xlsx"), str(tmp_path / "2.xlsx")
    wb.save(first)
    wb.save(second)
    for path in (first, second):
        sheet = saved_part(path, "xl/worksheets/sheet1.xml")
        assert '<c r="A1" t="s"><v>1</v></c>' in sheet
        assert 'dxfId="0"' in sheet
        assert saved_part(path, "xl/styles.xml").count("<dxf>") == 1
    assert ws["A1"].value == "inline"


def test_inline_strings_of_every_sheet_read_back(tmp_path):
    # The save numbers inline texts after the file's own strings, sheet by
    # sheet in cell order, equal texts sharing one entry; formula results
    # that are text stay in their cells (t="str").
    src = str(tmp_path / "in.xlsx")
    write_xlsx(src, '<c r="A1" t="inlineStr"><is><t>one</t></is></c>'
                    '<c r="B1" t="s"><v>0</v></c>'
                    '<c r="C1" t="str"><f>"tw"&amp;"o"</f><v>two</v></c>'
                    '<c r="A2" t="inlineStr"><is><t>one</t></is></c>', shared=["file"])
    with zipfile.ZipFile(src) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    parts["xl/worksheets/sheet2.xml"] = parts["xl/worksheets/sheet1.xml"].replace(b">one<", b">three<")
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(
        b"</sheets>", b'<sheet name="Sheet2" sheetId="2" r:id="rId9"/></sheets>')
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        b"</Relationships>", b'<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/'
        b'officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>'
        b"</Relationships>")
    with zipfile.ZipFile(src, "w") as z:
        for n, data in parts.items():
            z.writestr(n, data)
    wb = tabrix.load_workbook(src)
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    wb.save(out)  # the model is unchanged by the first save
    assert calamine_values(out) == {"Sheet1": [["one", "file", "two"], ["one", "", ""]],
                                    "Sheet2": [["three", "file", "two"], ["three", "", ""]]}
    assert re.findall(r"<t[^>]*>([^<]*)</t>", saved_part(out, "xl/sharedStrings.xml")) == \
        ["file", "one", "three"]
    assert '<c r="C1" t="str"><f>&quot;tw&quot;&amp;&quot;o&quot;</f><v>two</v></c>' in \
        saved_part(out, "xl/worksheets/sheet2.xml")
    back = tabrix.load_workbook(out)["Sheet2"]
    assert [back[r].value for r in ("A1", "B1", "C1", "A2")] == ["three", "file", "two", "three"]
    assert back["C1"].formula == '="tw"&"o"'


def test_unstyled_dates_get_a_date_format_in_loaded_books(tmp_path):
    # Cell format 1 of this file is a number format, not a date.
    src = str(tmp_path / "in.xlsx")
    write_xlsx(src, '<c r="A1"><v>1</v></c>')
    with zipfile.ZipFile(src) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    parts["xl/styles.xml"] = parts["xl/styles.xml"].replace(b'numFmtId="14"', b'numFmtId="2"')
    with zipfile.ZipFile(src, "w") as z:
        for n, data in parts.items():
            z.writestr(n, data)
    wb = tabrix.load_workbook(src)
    plain = str(tmp_path / "plain.xlsx")
    wb.save(plain)
    assert saved_part(plain, "xl/styles.xml").count("<xf ") == \
        saved_part(src, "xl/styles.xml").count("<xf ")
    wb.active["B1"] = datetime.date(2020, 5, 17)
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    assert calamine_values(out)["Sheet1"][0][1] == datetime.date(2020, 5, 17)
    back = tabrix.load_workbook(out).active["B1"].value
    assert isinstance(back, datetime.date) and back.timetuple()[:3] == (2020, 5, 17)


def test_large_parts_survive_piecewise_compression(tmp_xlsx):
    # Several megabytes of sheet and string data: compressed in many pieces.
    wb = new_book("Big", "Second")
    big = wb["Big"]
    for r in range(1, 40001):
        big.append([r, "text %d" % r, r / 7, "same"])
    wb["Second"]["A1"] = "tail"
    wb.save(tmp_xlsx)
    with zipfile.ZipFile(tmp_xlsx) as z:
        assert z.testzip() is None
        assert z.getinfo("xl/worksheets/sheet1.xml").file_size > 3 << 20
    rows = calamine_values(tmp_xlsx)["Big"]
    assert len(rows) == 40000
    assert rows[0] == [1, "text 1", 1 / 7, "same"]
    assert rows[-1] == [40000, "text 40000", 40000 / 7, "same"]


def test_workbooks_save_in_parallel(tmp_path):
    import threading
    books = []
    for i in range(4):
        wb = new_book("S%d" % i)
        for r in range(1, 20001):
            wb.active.append([i, r, "w%d-%d" % (i, r)])
        books.append(wb)
    paths = [str(tmp_path / ("b%d.xlsx" % i)) for i in range(4)]
    threads = [threading.Thread(target=wb.save, args=(p,)) for wb, p in zip(books, paths)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, p in enumerate(paths):
        rows = calamine_values(p)["S%d" % i]
        assert len(rows) == 20000 and rows[-1] == [i, 20000, "w%d-20000" % i]


# --- failures and the atomic write ---------------------------------------------------

def missing_directory(tmp_path):
    return str(tmp_path / "missing" / "book.xlsx")


def long_missing_path(tmp_path):
    # Far past any fixed message buffer: the reason must still follow.
    deep = tmp_path / ("d" * 200) / ("e" * 200)
    deep.mkdir(parents=True)
    return str(deep / "missing" / "book.xlsx")


def existing_directory(tmp_path):
    target = tmp_path / "dir.xlsx"
    target.mkdir()
    (target / "inside").write_text("keep")
    return str(target)


def unix_socket(tmp_path):
    path = str(tmp_path / "sock")
    with socket.socket(socket.AF_UNIX) as sock:
        sock.bind(path)  # the socket file stays after close
    return path


@pytest.mark.parametrize("target, error, code", [
    (missing_directory, FileNotFoundError, errno.ENOENT),
    (long_missing_path, FileNotFoundError, errno.ENOENT),
    (existing_directory, IsADirectoryError, errno.EISDIR),
    (unix_socket, OSError, errno.ENXIO),
])
def test_cannot_create_file_says_why(tmp_path, target, error, code):
    path = target(tmp_path)
    before = {p: os.lstat(p).st_mode for p in map(str, tmp_path.rglob("*"))}
    with pytest.raises(error) as e:
        new_book().save(path)
    assert (e.value.errno, e.value.filename) == (code, path)
    assert f"Cannot create file: {path}: {os.strerror(code)}" in str(e.value)
    assert {p: os.lstat(p).st_mode for p in map(str, tmp_path.rglob("*"))} == before


def test_empty_path_is_refused_before_anything_is_written(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(FileNotFoundError) as e:
        new_book().save("")
    assert "Cannot create file: : No such file or directory" in str(e.value)
    assert os.listdir(tmp_path) == []


def test_failed_write_keeps_the_old_file(tmp_path):
    # A file-size limit makes the write of the archive fail part-way; the old
    # workbook must survive byte for byte and no temporary file may remain.
    target = tmp_path / "book.xlsx"
    target.write_bytes(b"old contents")
    script = textwrap.dedent(f"""
        import resource, signal, sys
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
        import tabrix
        wb = tabrix.Workbook()
        ws = wb.create_sheet("S")
        for r in range(1, 3000):
            ws.cell(row=r, column=1).value = "row %d" % r * 3
        try:
            wb.save({str(target)!r})
        except IOError as e:
            print(e)
            sys.exit(3)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert run.returncode == 3, run.stderr
    assert "ZIP write failed: " + str(target) in run.stdout
    assert target.read_bytes() == b"old contents"
    assert os.listdir(tmp_path) == ["book.xlsx"]


def test_save_replaces_existing_file_and_keeps_links(tmp_path):
    real = tmp_path / "real.xlsx"
    real.write_bytes(b"old")
    os.chmod(real, 0o640)
    link = tmp_path / "link.xlsx"
    link.symlink_to(real)
    new_book("Fresh").save(str(link))
    assert link.is_symlink()
    assert stat.S_IMODE(os.stat(real).st_mode) == 0o640
    assert list(calamine_values(str(real))) == ["Fresh"]
    assert sorted(os.listdir(tmp_path)) == ["link.xlsx", "real.xlsx"]


def test_new_file_gets_ordinary_permissions(tmp_xlsx):
    mask = os.umask(0o022)
    try:
        new_book().save(tmp_xlsx)
    finally:
        os.umask(mask)
    assert stat.S_IMODE(os.stat(tmp_xlsx).st_mode) == 0o644


def test_relative_path_saves_in_the_working_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    new_book("Here").save("book.xlsx")
    assert os.listdir(tmp_path) == ["book.xlsx"]
    assert list(calamine_values(str(tmp_path / "book.xlsx"))) == ["Here"]


# --- targets that are no regular file ----------------------------------------------

def test_fifo_is_written_through_not_replaced(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()), daemon=True)
    reader.start()
    new_book("Piped").save(str(fifo))
    reader.join(30)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert os.listdir(tmp_path) == ["pipe"]
    copy = tmp_path / "copy.xlsx"
    copy.write_bytes(got[0])
    assert list(calamine_values(str(copy))) == ["Piped"]


def test_dev_null_stays_a_character_device():
    before = os.stat("/dev/null")
    new_book("Gone").save("/dev/null")
    after = os.stat("/dev/null")
    assert stat.S_ISCHR(after.st_mode)
    assert (after.st_ino, after.st_rdev) == (before.st_ino, before.st_rdev)


def test_save_to_dev_stdout(tmp_path):
    script = "import tabrix; wb = tabrix.Workbook(); wb.create_sheet('Out')['A1'] = 7; " \
             "wb.save('/dev/stdout')"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True)
    assert run.returncode == 0, run.stderr
    out = tmp_path / "out.xlsx"
    out.write_bytes(run.stdout)
    assert calamine_values(str(out)) == {"Out": [[7]]}


def test_hard_linked_target_is_replaced_by_a_new_file(tmp_path):
    # As with any atomic save: the saved name gets a new file, the other name
    # keeps the old content.
    target, other = tmp_path / "book.xlsx", tmp_path / "other.xlsx"
    target.write_bytes(b"old")
    os.link(target, other)
    new_book("New").save(str(target))
    assert list(calamine_values(str(target))) == ["New"]
    assert other.read_bytes() == b"old"
