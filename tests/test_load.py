import datetime
import errno
import os
import re
import xml.etree.ElementTree as ET
import zipfile

import pytest

import tabrix
from reader_fixtures import (CHARTSHEET, OFFICE_DOCUMENT, SHARED_STRINGS, STYLES, WORKSHEET,
                             basic_parts, rels, sheet, sst, styles, workbook, write_package)


def load(tmp_path, parts, name="book.xlsx"):
    return tabrix.load_workbook(write_package(tmp_path / name, parts))


def load_error(tmp_path, parts):
    with pytest.raises(IOError) as info:
        load(tmp_path, parts)
    return str(info.value)


def one_cell(value_xml):
    return f'<row r="1"><c r="A1"{value_xml}</c></row>'


# ---------------------------------------------------------------- driver messages

def test_unopenable_files_name_the_path_and_the_reason(tmp_path):
    short = tmp_path / "short.xlsx"
    short.write_bytes(b"PK\x05\x06" + b"\0" * 10)
    text = tmp_path / "text.xlsx"
    text.write_text("not a zip archive, only some text that is long enough" * 3)
    for path in (short, text):
        with pytest.raises(IOError) as info:
            tabrix.load_workbook(str(path))
        assert str(info.value).startswith(f"Cannot open file: {path}: ")
        assert len(str(info.value)) > len(f"Cannot open file: {path}: ")


@pytest.mark.parametrize("make, error, code", [
    (lambda p: p / "missing.xlsx", FileNotFoundError, errno.ENOENT),
    (lambda p: p, IsADirectoryError, errno.EISDIR),
])
def test_system_errors_carry_errno_and_filename(tmp_path, make, error, code):
    path = str(make(tmp_path))
    with pytest.raises(error) as info:
        tabrix.load_workbook(path)
    assert (info.value.errno, info.value.filename) == (code, path)
    assert info.value.strerror == f"Cannot open file: {path}: {os.strerror(code)}"


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_unreadable_file_is_a_permission_error(tmp_path):
    path = tmp_path / "locked.xlsx"
    path.write_bytes(b"")
    path.chmod(0)
    with pytest.raises(PermissionError) as info:
        tabrix.load_workbook(str(path))
    assert info.value.filename == str(path)


@pytest.mark.parametrize("arg", [None, 1, ["book.xlsx"]])
def test_path_must_be_a_path_or_a_file(arg):
    with pytest.raises(TypeError):
        tabrix.load_workbook(arg)


def without(parts, *names):
    return {k: v for k, v in parts.items() if k not in names}


MALFORMED = "<a><b></a>"
MALFORMED_AT = ": line 1, column 9: mismatched tag"


@pytest.mark.parametrize("change, message", [
    # the workbook relationships come first, even when the workbook part is fine
    (lambda p: without(p, "xl/_rels/workbook.xml.rels"),
     "Missing required entry: xl/_rels/workbook.xml.rels"),
    (lambda p: without({**p, "xl/_rels/workbook.xml.rels": MALFORMED}, "xl/workbook.xml"),
     "Failed to parse workbook.xml.rels" + MALFORMED_AT),
    (lambda p: without(p, "xl/workbook.xml"), "Missing required entry: xl/workbook.xml"),
    (lambda p: {**p, "xl/workbook.xml": MALFORMED}, "Failed to parse workbook.xml" + MALFORMED_AT),
    (lambda p: {**p, "xl/sharedStrings.xml": MALFORMED},
     "Failed to parse sharedStrings.xml" + MALFORMED_AT),
    (lambda p: {**p, "xl/workbook.xml": workbook([("A", None)])}, "Sheet 0 has no path"),
    (lambda p: {**p, "xl/workbook.xml": workbook([("A", "rId1"), ("B", None)])},
     "Sheet 1 has no path"),
    (lambda p: without(p, "xl/worksheets/sheet1.xml"),
     "Cannot extract sheet: xl/worksheets/sheet1.xml"),
    (lambda p: {**p, "xl/workbook.xml": workbook([("A", "rId9")])}, "Cannot extract sheet: rId9"),
    (lambda p: {**p, "xl/worksheets/sheet1.xml": MALFORMED},
     "Failed to parse sheet: xl/worksheets/sheet1.xml" + MALFORMED_AT),
])
def test_load_messages(tmp_path, change, message):
    assert load_error(tmp_path, change(basic_parts())) == message


@pytest.mark.parametrize("broken, message", [
    # an earlier sheet that fails to parse wins over a later one that is missing
    ({"xl/worksheets/sheet2.xml": MALFORMED, "xl/worksheets/sheet4.xml": None},
     "Failed to parse sheet: xl/worksheets/sheet2.xml" + MALFORMED_AT),
    ({"xl/worksheets/sheet2.xml": None, "xl/worksheets/sheet3.xml": MALFORMED},
     "Cannot extract sheet: xl/worksheets/sheet2.xml"),
    ({"xl/worksheets/sheet3.xml": MALFORMED, "xl/worksheets/sheet4.xml": MALFORMED},
     "Failed to parse sheet: xl/worksheets/sheet3.xml" + MALFORMED_AT),
])
def test_first_failing_sheet_decides(tmp_path, broken, message):
    parts = basic_parts(4, one_cell('><v>1</v>'))
    for name, data in broken.items():
        if data is None:
            del parts[name]
        else:
            parts[name] = data
    assert load_error(tmp_path, parts) == message


def test_sheets_load_in_workbook_order(tmp_path):
    parts = basic_parts(6)
    for i in range(1, 7):
        rows = "".join(f'<row r="{r}"><c r="A{r}"><v>{i * 1000 + r}</v></c></row>'
                       for r in range(1, 200))
        parts[f"xl/worksheets/sheet{i}.xml"] = sheet(rows)
    wb = load(tmp_path, parts)
    assert [ws.title for ws in wb] == [f"Sheet{i}" for i in range(1, 7)]
    for i, ws in enumerate(wb, 1):
        assert ws["A1"].value == i * 1000 + 1
        assert ws["A199"].value == i * 1000 + 199


def test_minimal_package_without_styles_or_strings(tmp_path):
    wb = load(tmp_path, basic_parts(1, one_cell('><v>2.5</v>')))
    assert wb[0]["A1"].value == 2.5


def test_workbook_without_sheets(tmp_path):
    parts = {"xl/workbook.xml": workbook([]), "xl/_rels/workbook.xml.rels": rels()}
    wb = load(tmp_path, parts)
    assert len(wb) == 0 and wb.active is None


def test_entry_names_ignore_case_and_backslashes(tmp_path):
    parts = basic_parts(1, one_cell(' t="s"><v>0</v>'))
    parts["XL/Workbook.xml"] = parts.pop("xl/workbook.xml")
    parts["xl\\worksheets\\sheet1.xml"] = parts.pop("xl/worksheets/sheet1.xml")
    parts["xl/SharedStrings.xml"] = sst("<t>found</t>")
    assert load(tmp_path, parts)[0]["A1"].value == "found"


def test_package_paths_follow_relationships(tmp_path):
    # workbook part found through the package relationships, every target
    # resolved against its own part, styles and strings under other names
    parts = {
        "_rels/.rels": rels(("rId1", OFFICE_DOCUMENT, "/book/main.xml")),
        "book/main.xml": workbook([("Data", "rId1"), ("More", "rId2")]),
        "book/_rels/main.xml.rels": rels(
            ("rId1", WORKSHEET, "../sheets/./first.xml"),
            ("rId2", WORKSHEET, "/sheets/second.xml"),
            ("rId3", STYLES, "look.xml"),
            ("rId4", SHARED_STRINGS, "text/strings.xml")),
        "sheets/first.xml": sheet('<row r="1"><c r="A1" t="s"><v>0</v></c>'
                                  '<c r="B1" s="1"><v>1</v></c></row>'),
        "sheets/second.xml": sheet(one_cell('><v>7</v>')),
        "book/look.xml": styles('<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>'),
        "book/text/strings.xml": sst("<t>hello</t>"),
    }
    wb = load(tmp_path, parts)
    assert [ws.title for ws in wb] == ["Data", "More"]
    assert wb["Data"]["A1"].value == "hello"
    assert wb["Data"]["B1"].value == datetime.date(1900, 1, 1)
    assert wb["More"]["A1"].value == 7


def test_messages_name_the_parts_sought(tmp_path):
    parts = {"_rels/.rels": rels(("rId1", OFFICE_DOCUMENT, "book/main.xml")),
             "book/main.xml": workbook()}
    assert load_error(tmp_path, parts) == "Missing required entry: book/_rels/main.xml.rels"
    parts["book/_rels/main.xml.rels"] = rels(("rId1", WORKSHEET, "../sheets/s.xml"))
    assert load_error(tmp_path, parts) == "Cannot extract sheet: sheets/s.xml"
    del parts["book/main.xml"]
    assert load_error(tmp_path, parts) == "Missing required entry: book/main.xml"


@pytest.mark.parametrize("target", ["worksheets/sheet1.xml", "/xl/worksheets/sheet1.xml",
                                    "./worksheets/../worksheets/sheet1.xml",
                                    "worksheets\\sheet1.xml"])
def test_sheet_targets_resolve_to_one_part(tmp_path, target):
    parts = basic_parts(1, one_cell('><v>3</v>'))
    parts["xl/_rels/workbook.xml.rels"] = rels(("rId1", WORKSHEET, target))
    assert load(tmp_path, parts)[0]["A1"].value == 3


def test_long_messages_are_not_cut(tmp_path):
    parts = basic_parts()
    long_id = "r" * 5000
    parts["xl/workbook.xml"] = workbook([("A", long_id)])
    assert load_error(tmp_path, parts) == "Cannot extract sheet: " + long_id


# ---------------------------------------------------------------- workbook part

def test_sheets_without_a_name_are_named_at_load(tmp_path):
    parts = basic_parts(4)
    names = [None, "Sheet1", "SHEET2", None]
    parts["xl/workbook.xml"] = workbook([(n or "DROP", f"rId{i}") for i, n in
                                         enumerate(names, 1)]).replace(' name="DROP"', "")
    wb = load(tmp_path, parts)
    assert [ws.title for ws in wb] == ["Sheet3", "Sheet1", "SHEET2", "Sheet4"]
    wb.save(str(tmp_path / "again.xlsx"))
    assert [ws.title for ws in tabrix.load_workbook(str(tmp_path / "again.xlsx"))] == [
        "Sheet3", "Sheet1", "SHEET2", "Sheet4"]


def test_chart_sheets_are_left_out(tmp_path):
    names = ('<definedNames>'
             '<definedName name="a" localSheetId="0">Data!$A$1</definedName>'
             '<definedName name="b" localSheetId="1">Chart!$A$1</definedName>'
             '<definedName name="c" localSheetId="2">Tail!$A$1</definedName>'
             '<definedName name="g">Data!$B$1</definedName>'
             '</definedNames>')
    parts = {
        "xl/workbook.xml": workbook([("Data", "rId1"), ("Chart", "rId2"), ("Tail", "rId3")],
                                    after_sheets=names),
        "xl/_rels/workbook.xml.rels": rels(
            ("rId1", WORKSHEET, "worksheets/sheet1.xml"),
            ("rId2", CHARTSHEET, "chartsheets/sheet1.xml"),
            ("rId3", WORKSHEET, "worksheets/sheet2.xml")),
        "xl/worksheets/sheet1.xml": sheet(),
        "xl/worksheets/sheet2.xml": sheet(),
    }
    wb = load(tmp_path, parts)
    assert [ws.title for ws in wb] == ["Data", "Tail"]
    assert wb.defined_names == {"g": "Data!$B$1"}
    assert wb["Data"].defined_names == {"a": "Data!$A$1"}
    assert wb["Tail"].defined_names == {"c": "Tail!$A$1"}
    out = tmp_path / "out.xlsx"
    wb.save(str(out))
    with zipfile.ZipFile(out) as z:
        xml = z.read("xl/workbook.xml").decode()
    # The chart sheet keeps its place between them, so Tail's name still
    # points at the third tab.
    assert re.findall(r'<sheet name="(\w+)"', xml) == ["Data", "Chart", "Tail"]
    assert 'name="c" localSheetId="2"' in xml and 'name="a" localSheetId="0"' in xml


def date_book(tmp_path, workbook_pr):
    parts = basic_parts(1, one_cell(' s="1"><v>1</v>'))
    parts["xl/workbook.xml"] = workbook(before_sheets=workbook_pr)
    parts["xl/styles.xml"] = styles('<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>')
    return load(tmp_path, parts)[0]["A1"].value


@pytest.mark.parametrize("value, is_1904", [
    ("1", True), ("true", True), ("True", False), ("yes", False), ("0", False), ("01", False),
])
def test_date1904_flag(tmp_path, value, is_1904):
    got = date_book(tmp_path, f'<workbookPr date1904="{value}"/>')
    expected = datetime.date(1904, 1, 2) if is_1904 else datetime.date(1900, 1, 1)
    assert got == expected


@pytest.mark.parametrize("value, locked", [
    ("1", True), ("10", True), ("true", True), ("false", False), ("0", False), ("True", False),
])
def test_workbook_protection_flags(tmp_path, value, locked):
    parts = basic_parts()
    parts["xl/workbook.xml"] = workbook(
        after_sheets=f'<workbookProtection lockStructure="{value}" workbookSpinCount="100000" '
                     f'workbookAlgorithmName="SHA-512" workbookHashValue="aGFzaA=="/>')
    p = load(tmp_path, parts).protection
    assert bool(p.lock_structure) is locked
    assert not p.lock_windows
    assert (p.algorithm_name, p.hash_value, p.spin_count) == ("SHA-512", "aGFzaA==", 100000)


def test_defined_names(tmp_path):
    long_text = "Sheet1!$A$1," * 200  # far beyond any fixed buffer
    long_name = "n" * 300
    names = ('<definedNames>'
             '<definedName name="X">Sheet1!$A$1</definedName>'
             '<definedName name="X">Sheet1!$B$2</definedName>'
             '<definedName name="L" localSheetId="0" hidden="1">Sheet1!$C$3</definedName>'
             f'<definedName name="long">{long_text}</definedName>'
             f'<definedName name="{long_name}">1</definedName>'
             '<definedName>nameless</definedName>'
             '<definedName name="amp">&quot;a&amp;b&quot;</definedName>'
             '</definedNames><definedName name="outside">1</definedName>')
    parts = basic_parts()
    parts["xl/workbook.xml"] = workbook(after_sheets=names)
    wb = load(tmp_path, parts)
    got = wb.defined_names
    assert got == {"X": "Sheet1!$B$2", "long": long_text, long_name: "1", "amp": '"a&b"'}
    assert list(got) == ["X", "long", long_name, "amp"]  # a repeat keeps its first place
    assert wb[0].defined_names == {"L": "Sheet1!$C$3"}


@pytest.mark.parametrize("attr", ['id="rId1"', 'ns:id="rId1" xmlns:ns="urn:x"',
                                  'd3p1:id="rId1" xmlns:d3p1="urn:y"'])
def test_sheet_relationship_id_under_any_prefix(tmp_path, attr):
    parts = basic_parts(1, one_cell('><v>5</v>'))
    parts["xl/workbook.xml"] = workbook([]).replace(
        "<sheets></sheets>", f'<sheets><sheet name="S" sheetId="1" {attr}/></sheets>')
    assert load(tmp_path, parts)["S"]["A1"].value == 5


# ---------------------------------------------------------------- shared strings

def strings_book(tmp_path, *items):
    data = "".join(f'<row r="{i + 1}"><c r="A{i + 1}" t="s"><v>{i}</v></c></row>'
                   for i in range(len(items)))
    parts = basic_parts(1, data)
    parts["xl/sharedStrings.xml"] = sst(*items)
    ws = load(tmp_path, parts)[0]
    return [ws.cell(row=i + 1, column=1).value for i in range(len(items))]


def test_shared_string_items(tmp_path):
    assert strings_book(
        tmp_path,
        "<r><t>a</t></r><r><rPr><b/></rPr><t>b</t></r>",
        "<t></t>",
        "",
        "<t>plain</t><r><t>run</t></r>",
        '<t xml:space="preserve">  spaced  </t>',
        "<t>  bare  </t>",
        "<t>line_x000D__x000A_break_x0009_</t>",
        "<t>keep_x0000_nul _x12_ _xZZZZ_</t>",
        "<t>\u6f22\u5b57</t><rPh sb=\"0\" eb=\"2\"><t>\u304b\u3093\u3058</t></rPh>"
        "<phoneticPr fontId=\"1\"/>",
        "<t>x&lt;&amp;&gt;y</t>",
    ) == ["ab", "", "", "plainrun", "  spaced  ", "  bare  ", "line\r\nbreak\t",
          "keep_x0000_nul _x12_ _xZZZZ_", "\u6f22\u5b57", "x<&>y"]


def test_large_shared_string_table(tmp_path):
    items = [f"<t>s{i}</t>" for i in range(20000)]
    data = '<row r="1"><c r="A1" t="s"><v>19999</v></c><c r="B1" t="s"><v>0</v></c></row>'
    parts = basic_parts(1, data)
    parts["xl/sharedStrings.xml"] = sst(*items)
    ws = load(tmp_path, parts)[0]
    assert (ws["A1"].value, ws["B1"].value) == ("s19999", "s0")


# ---------------------------------------------------------------- styles

def styled_book(tmp_path, style_body, cells):
    data = "<row r=\"1\">" + "".join(
        f'<c r="{chr(65 + i)}1" s="{s}"><v>{v}</v></c>' for i, (s, v) in enumerate(cells)) + "</row>"
    parts = basic_parts(1, data)
    parts["xl/styles.xml"] = styles(style_body)
    ws = load(tmp_path, parts)[0]
    return [ws.cell(row=1, column=i + 1) for i in range(len(cells))]


def test_date_classification(tmp_path):
    body = ('<numFmts>'
            '<numFmt numFmtId="164" formatCode="yyyy-mm-dd"/>'
            '<numFmt numFmtId="165" formatCode="0.00"/>'
            '<numFmt numFmtId="166" formatCode="&quot;day&quot; 0"/>'
            '<numFmt numFmtId="167" formatCode="[Red]0.0"/>'
            '<numFmt numFmtId="30" formatCode="m/d/yy"/>'
            '</numFmts>'
            '<cellStyleXfs><xf numFmtId="14"/></cellStyleXfs>'
            '<cellXfs>' + "".join(f'<xf numFmtId="{i}"/>'
                                  for i in (0, 14, 164, 165, 166, 167, 30, 22, 47)) +
            '</cellXfs>')
    cells = styled_book(tmp_path, body, [(i, 45000) for i in range(9)])
    is_date = [isinstance(c.value, datetime.date) for c in cells]
    assert is_date == [False, True, True, False, False, False, True, True, True]
    assert cells[2].value == datetime.date(2023, 3, 15)
    assert [c.number_format for c in cells[2:7]] == [
        "yyyy-mm-dd", "0.00", '"day" 0', "[Red]0.0", "m/d/yy"]


def test_repeated_number_format_id_keeps_the_first(tmp_path):
    body = ('<numFmts><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/>'
            '<numFmt numFmtId="164" formatCode="0.00"/>'
            '<numFmt numFmtId="165" formatCode="0.0"/>'
            '<numFmt numFmtId="165" formatCode="d/m"/></numFmts>'
            '<cellXfs><xf/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs>')
    parts = basic_parts(1, '<row r="1"><c r="A1" s="1"><v>45000</v></c>'
                           '<c r="B1" s="2"><v>2</v></c></row>')
    parts["xl/styles.xml"] = styles(body)
    wb = load(tmp_path, parts)
    ws = wb[0]
    assert (ws["A1"].value, ws["A1"].number_format) == (datetime.date(2023, 3, 15), "yyyy-mm-dd")
    assert (ws["B1"].value, ws["B1"].number_format) == (2, "0.0")
    out = tmp_path / "again.xlsx"
    wb.save(str(out))
    with zipfile.ZipFile(out) as z:
        written = z.read("xl/styles.xml").decode()
    assert written.count('numFmtId="164" formatCode') == written.count('numFmtId="165" formatCode') == 1


def test_long_number_format_kept_whole(tmp_path):
    code = "0.00" + "_)" * 200 + ";[Red]yyyy"
    cells = styled_book(
        tmp_path,
        f'<numFmts><numFmt numFmtId="170" formatCode="{code}"/></numFmts>'
        '<cellXfs><xf numFmtId="0"/><xf numFmtId="170"/></cellXfs>', [(1, 2)])
    assert cells[0].number_format == code


def test_fonts_keep_positions_and_rules(tmp_path):
    body = ('<fonts>'
            '<font><sz val="11"/><name val="Calibri"/></font>'
            '<font><b val="0"/><u val="single"/><sz val="11"/><name val="Calibri"/></font>'
            '<font><b val="0"/><u val="single"/><sz val="11"/><name val="Calibri"/></font>'
            '<font><i/><u val="double"/><color rgb="FFFF0000"/><sz val="9.5"/></font>'
            '<font><u val="none"/><color theme="1"/><name val="Arial"/></font>'
            '<font><sz val="nan"/></font>'
            '<font><sz val="1e39"/></font>'
            '<font><b val="false"/><i val="0"/><u val="double"/></font>'
            '<font><b val="1"/><i val="true"/><u/></font>'
            '</fonts>'
            '<cellXfs>' + "".join(f'<xf numFmtId="0" fontId="{i}"/>' for i in range(9)) +
            '</cellXfs>')
    fonts = [c.font for c in styled_book(tmp_path, body, [(i, 1) for i in range(9)])]
    # a flag is on unless its val turns it off; underline "none" is none
    assert [bool(f.bold) for f in fonts] == [0, 0, 0, 0, 0, 0, 0, 0, 1]
    assert [bool(f.italic) for f in fonts] == [0, 0, 0, 1, 0, 0, 0, 0, 1]
    assert [f.underline for f in fonts] == [None, "single", "single", "double", None, None, None,
                                            "double", "single"]
    # an unreadable size, or one beyond any float, stays unset
    assert fonts[5].size == fonts[6].size == 11.0
    assert fonts[3].italic and fonts[3].color == "FFFF0000" and fonts[3].size == 9.5
    assert fonts[4].color == tabrix.Color(theme=1) and fonts[4].name == "Arial"


def test_fills_borders_and_alignment(tmp_path):
    body = ('<fills><fill><patternFill patternType="none"/></fill>'
            '<fill><patternFill/></fill>'
            '<fill><patternFill patternType="solid"><fgColor rgb="FF00FF00"/>'
            '<bgColor indexed="64"/></patternFill></fill></fills>'
            '<borders><border/><border><left style="thin"><color rgb="FF0000FF"/></left>'
            '<right style="thick"/><top/><bottom style="dashed"><color theme="3"/></bottom>'
            '</border></borders>'
            '<cellXfs><xf/><xf fillId="1"/><xf fillId="2" borderId="1">'
            '<alignment horizontal="center" wrapText="1" indent="2" textRotation="90"/></xf>'
            '<xf><alignment wrapText="true" shrinkToFit="1"/></xf>'
            '<xf><alignment wrapText="yes"/></xf><xf><alignment wrapText="True"/></xf>'
            '</cellXfs>')
    cells = styled_book(tmp_path, body, [(i, 1) for i in range(6)])
    assert cells[1].fill.fill_type == "none"
    assert (cells[2].fill.fill_type, cells[2].fill.fgColor, cells[2].fill.bgColor) == (
        "solid", "FF00FF00", None)
    b = cells[2].border
    assert (b.left.style, b.left.color) == ("thin", "FF0000FF")
    assert (b.right.style, b.right.color) == ("thick", None)
    assert b.top is None and b.bottom.style == "dashed" and b.bottom.color == tabrix.Color(theme=3)
    a = cells[2].alignment
    assert (a.horizontal, a.wrap_text, a.indent, a.text_rotation) == ("center", True, 2, 90)
    assert [bool(c.alignment.wrap_text) for c in cells[3:]] == [True, False, False]
    assert cells[3].alignment.shrink_to_fit


def test_loaded_styles_survive_a_round_trip(tmp_path):
    body = ('<numFmts><numFmt numFmtId="50" formatCode="[$-411]ge.m.d"/>'
            '<numFmt numFmtId="164" formatCode="0.000%"/></numFmts>'
            '<fonts><font/><font><b/><color rgb="FF112233"/></font></fonts>'
            '<cellXfs><xf/><xf numFmtId="50" fontId="1"/><xf numFmtId="164"/></cellXfs>')
    data = '<row r="1"><c r="A1" s="1"><v>40000</v></c><c r="B1" s="2"><v>0.5</v></c></row>'
    parts = basic_parts(1, data)
    parts["xl/styles.xml"] = styles(body)
    wb = load(tmp_path, parts)
    out = str(tmp_path / "again.xlsx")
    wb.save(out)
    ws = tabrix.load_workbook(out)[0]
    assert ws["A1"].number_format == "[$-411]ge.m.d"
    assert ws["A1"].font.bold and ws["A1"].font.color == "FF112233"
    assert (ws["B1"].number_format, ws["B1"].value) == ("0.000%", 0.5)


def test_xlsxwriter_workbook_level_records(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    path = str(tmp_path / "xw.xlsx")
    wb = xlsxwriter.Workbook(path, {"date_1904": True})
    ws = wb.add_worksheet("Main")
    wb.add_worksheet("Second")
    bold = wb.add_format({"bold": True, "font_color": "#FF0000", "font_name": "Arial",
                          "font_size": 14, "underline": 2})
    money = wb.add_format({"num_format": "#,##0.00 [$EUR]", "bg_color": "#00FF00",
                           "pattern": 1, "border": 2, "align": "center", "text_wrap": True})
    date = wb.add_format({"num_format": "dd/mm/yyyy hh:mm"})
    ws.write("A1", "bold", bold)
    ws.write("A2", 1234.5, money)
    ws.write_datetime("A3", datetime.datetime(2024, 2, 29, 13, 30), date)
    ws.write_rich_string("A4", "plain ", bold, "strong", " tail")
    ws.write("A5", "line\x01ctl")
    wb.define_name("Total", "=Main!$A$2")
    wb.define_name("Second!Local", "=Second!$B$1")
    wb.close()

    book = tabrix.load_workbook(path)
    assert [s.title for s in book] == ["Main", "Second"]
    assert book.defined_names == {"Total": "Main!$A$2"}
    assert book["Second"].defined_names == {"Local": "Second!$B$1"}
    ws = book["Main"]
    f = ws["A1"].font
    assert (f.bold, f.color, f.name, f.size, f.underline) == (1, "FFFF0000", "Arial", 14, "double")
    a2 = ws["A2"]
    assert (a2.value, a2.number_format) == (1234.5, "#,##0.00 [$EUR]")
    assert (a2.fill.fill_type, a2.fill.fgColor) == ("solid", "FF00FF00")
    assert a2.border.left.style == "medium"
    assert (a2.alignment.horizontal, bool(a2.alignment.wrap_text)) == ("center", True)
    assert ws["A3"].value == datetime.datetime(2024, 2, 29, 13, 30)
    assert ws["A4"].value == "plain strong tail"
    assert ws["A5"].value == "line\x01ctl"


def test_differential_formats_keep_positions(tmp_path):
    # seen through the saved styles part: rules refer to dxfs by position
    body = ('<dxfs count="3">'
            '<dxf><font><b/><name val="A"/><name val="B"/><color rgb="FF0000FF"/></font></dxf>'
            '<dxf><fill><patternFill><bgColor rgb="FFFFC7CE"/></patternFill></fill>'
            '<border><left style="thin"><color rgb="FF111111"/></left></border></dxf>'
            '<dxf><fill><patternFill patternType="gray125"/></fill></dxf>'
            '</dxfs><fills><fill><patternFill/></fill></fills>')
    rules = "".join(f'<cfRule type="expression" dxfId="{i}" priority="{i + 1}"><formula>A1&gt;{i}'
                    '</formula></cfRule>' for i in range(3))
    parts = basic_parts(1)
    parts["xl/worksheets/sheet1.xml"] = sheet(
        '<row r="1"><c r="A1"><v>1</v></c></row>',
        after=f'<conditionalFormatting sqref="A1:A9">{rules}</conditionalFormatting>')
    parts["xl/styles.xml"] = styles(body)
    out = tmp_path / "out.xlsx"
    load(tmp_path, parts).save(str(out))
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
    with zipfile.ZipFile(out) as z:
        root = ET.fromstring(z.read("xl/styles.xml"))
        sheet_xml = z.read("xl/worksheets/sheet1.xml").decode()
    dxfs = root.findall("m:dxfs/m:dxf", ns)
    assert len(dxfs) == 3
    font = dxfs[0].find("m:font", ns)
    # a differential format of the file is written back as the file gave it
    assert font.find("m:b", ns) is not None
    assert [n.get("val") for n in font.findall("m:name", ns)] == ["A", "B"]
    assert dxfs[0].find("m:fill", ns) is None and dxfs[0].find("m:border", ns) is None
    fill = dxfs[1].find("m:fill/m:patternFill", ns)
    assert fill.get("patternType") is None  # a rule's fill without one is solid
    assert fill.find("m:bgColor", ns).get("rgb") == "FFFFC7CE"
    assert dxfs[1].find("m:border/m:left", ns).get("style") == "thin"
    assert dxfs[1].find("m:font", ns) is None
    assert dxfs[2].find("m:fill/m:patternFill", ns).get("patternType") == "gray125"
    assert [f'dxfId="{i}"' in sheet_xml for i in range(3)] == [True] * 3


def test_protection_element_without_attributes(tmp_path):
    parts = basic_parts()
    parts["xl/workbook.xml"] = workbook(after_sheets="<workbookProtection/>")
    out = tmp_path / "out.xlsx"
    wb = load(tmp_path, parts)
    assert not wb.protection.lock_structure and not wb.protection.lock_windows
    wb.save(str(out))
    with zipfile.ZipFile(out) as z:
        assert "<workbookProtection" in z.read("xl/workbook.xml").decode()


def test_loads_in_parallel_threads_agree(tmp_path):
    import concurrent.futures
    parts = basic_parts(4)
    for i in range(1, 5):
        parts[f"xl/worksheets/sheet{i}.xml"] = sheet("".join(
            f'<row r="{r}"><c r="A{r}" t="s"><v>{(r + i) % 50}</v></c><c r="B{r}"><v>{r * i}</v></c></row>'
            for r in range(1, 2000)))
    parts["xl/sharedStrings.xml"] = sst(*[f"<t>v{k}</t>" for k in range(50)])
    path = write_package(tmp_path / "par.xlsx", parts)

    def summary(_):
        wb = tabrix.load_workbook(path)
        return [(ws.title, ws["A1"].value, ws["B1999"].value, ws.max_row) for ws in wb]

    expected = summary(0)
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        assert all(r == expected for r in pool.map(summary, range(24)))


# ---------------------------------------------------------------- references the file cannot back

def reload(tmp_path, wb):
    out = str(tmp_path / "saved.xlsx")
    wb.save(out)
    return tabrix.load_workbook(out)


DATE_STYLES = styles('<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>')


@pytest.mark.parametrize("style_part, s", [
    (None, "1"),            # no styles part: the save's default table has a date at 1
    (None, "65537"),
    (DATE_STYLES, "65537"),  # would be format 1 if cut to 16 bits
    (DATE_STYLES, "2"),      # one past the table
    (DATE_STYLES, "4294967297"),
    (DATE_STYLES, "-1"),
])
def test_style_index_the_table_lacks_is_the_default(tmp_path, style_part, s):
    parts = basic_parts(1, f'<row r="1"><c r="A1" s="{s}"><v>2</v></c><c r="B1"><v>3</v></c></row>')
    if style_part:
        parts["xl/styles.xml"] = style_part
    wb = load(tmp_path, parts)
    for book in (wb, reload(tmp_path, wb)):
        cell, plain = book[0]["A1"], book[0]["B1"]
        assert (cell.value, cell.data_type) == (2.0, "n")
        assert cell.number_format == plain.number_format


def test_style_index_the_table_holds_is_kept(tmp_path):
    parts = basic_parts(1, one_cell(' s="1"><v>2</v>'))
    parts["xl/styles.xml"] = DATE_STYLES
    wb = load(tmp_path, parts)
    for book in (wb, reload(tmp_path, wb)):
        assert book[0]["A1"].value == datetime.date(1900, 1, 2)


@pytest.mark.parametrize("strings", [None, ("one", "two")])
def test_shared_string_the_table_lacks_stays_empty(tmp_path, strings):
    parts = basic_parts(1, '<row r="1"><c r="A1" t="s"><v>5</v></c>'
                           '<c r="B1" t="s"><v>0</v></c></row>')
    if strings is not None:
        parts["xl/sharedStrings.xml"] = sst(*(f"<t>{t}</t>" for t in strings))
    wb = load(tmp_path, parts)
    ws = wb[0]
    for i in range(10):
        ws.cell(row=2, column=i + 1).value = f"added {i}"
    assert ws["A1"].value is None
    back = reload(tmp_path, wb)[0]
    assert back["A1"].value is None
    assert back["B1"].value == ("one" if strings else None)
    assert [back.cell(row=2, column=i + 1).value for i in range(10)] == [
        f"added {i}" for i in range(10)]
