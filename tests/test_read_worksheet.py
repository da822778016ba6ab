"""Reading worksheet parts: cells, rows, columns, views, merges and the sheet
features, from small packages zipped in place."""
import datetime
import re
import warnings
import zipfile

import pytest

import tabrix

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

CONTENT_TYPES = (
    HEAD + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '</Types>')
ROOT_RELS = (
    HEAD + f'<Relationships xmlns="{PKG_REL_NS}">'
    f'<Relationship Id="rId1" Type="{REL_NS}/officeDocument" Target="xl/workbook.xml"/>'
    '</Relationships>')

# Cell format 1 shows a date (built-in format 14); format 2 is plain.
# Differential format 0 is bold red text on a yellow fill.
STYLES = (
    HEAD + f'<styleSheet xmlns="{MAIN_NS}">'
    '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
    '<fills count="2"><fill><patternFill patternType="none"/></fill>'
    '<fill><patternFill patternType="gray125"/></fill></fills>'
    '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    '<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
    '<xf numFmtId="2" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
    '<dxfs count="1"><dxf><font><b/><color rgb="FFFF0000"/></font>'
    '<fill><patternFill patternType="solid"><bgColor rgb="FFFFFF00"/></patternFill></fill></dxf></dxfs>'
    '</styleSheet>')


def write_book(path, body, *, strings=None, rels=None, date1904=False, raw_sheet=None):
    """One sheet named Data whose <worksheet> holds body; strings become the
    shared-string table and rels (id -> URL, or pairs) the sheet's hyperlinks."""
    wb_rels = [f'<Relationship Id="rId1" Type="{REL_NS}/worksheet" Target="worksheets/sheet1.xml"/>',
               f'<Relationship Id="rId2" Type="{REL_NS}/styles" Target="styles.xml"/>']
    parts = {"[Content_Types].xml": CONTENT_TYPES, "_rels/.rels": ROOT_RELS,
             "xl/styles.xml": STYLES}
    if strings is not None:
        wb_rels.append(f'<Relationship Id="rId3" Type="{REL_NS}/sharedStrings" '
                       'Target="sharedStrings.xml"/>')
        items = "".join(f"<si><t>{s}</t></si>" for s in strings)
        parts["xl/sharedStrings.xml"] = (HEAD + f'<sst xmlns="{MAIN_NS}" count="{len(strings)}" '
                                         f'uniqueCount="{len(strings)}">{items}</sst>')
    parts["xl/_rels/workbook.xml.rels"] = (HEAD + f'<Relationships xmlns="{PKG_REL_NS}">'
                                           + "".join(wb_rels) + "</Relationships>")
    pr = '<workbookPr date1904="1"/>' if date1904 else ""
    parts["xl/workbook.xml"] = (
        HEAD + f'<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">{pr}'
        '<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>')
    if raw_sheet is not None:
        parts["xl/worksheets/sheet1.xml"] = raw_sheet
    else:
        parts["xl/worksheets/sheet1.xml"] = (
            HEAD + f'<worksheet xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">{body}</worksheet>')
    if rels:
        items = "".join(f'<Relationship Id="{k}" Type="{REL_NS}/hyperlink" Target="{v}" '
                        'TargetMode="External"/>'
                        for k, v in (rels.items() if isinstance(rels, dict) else rels))
        parts["xl/worksheets/_rels/sheet1.xml.rels"] = (
            HEAD + f'<Relationships xmlns="{PKG_REL_NS}">{items}</Relationships>')
    with zipfile.ZipFile(path, "w") as z:
        for name, text in parts.items():
            z.writestr(name, text)
    return path


def load_sheet(path, body, **kw):
    write_book(path, body, **kw)
    return tabrix.load_workbook(path)["Data"]


def cells(ws):
    """Every stored cell as (coordinate, value), in stored order."""
    return [(c.coordinate, c.value) for row in ws.iter_rows() for c in row
            if c.value is not None or c.formula is not None]


def saved_sheet_xml(ws_book, tmp_path):
    out = str(tmp_path / "saved.xlsx")
    ws_book.save(out)
    with zipfile.ZipFile(out) as z:
        return z.read("xl/worksheets/sheet1.xml").decode()


def data(rows):
    return f"<sheetData>{rows}</sheetData>"


# ---------------------------------------------------------------- cells

@pytest.mark.parametrize("cell, value, data_type", [
    ('<c r="B3" t="s"><v>4</v></c>', "e", "s"),
    # Beyond the table: an empty cell. Positions no table can hold do not
    # wrap onto a real string.
    ('<c r="B3" t="s"><v>9</v></c>', None, "n"),
    ('<c r="B3" t="s"><v>4294967296</v></c>', None, "n"),
    ('<c r="B3" t="s"><v>-4294967295</v></c>', None, "n"),
    ('<c r="B3" t="b"><v>1</v></c>', True, "b"),
    ('<c r="B3" t="b"><v>true</v></c>', False, "b"),       # only a leading 1 is true
    ('<c r="B3" t="e"><v>#DIV/0!</v></c>', "#DIV/0!", "e"),
    ('<c r="B3"><v>3.5</v></c>', 3.5, "n"),
    ('<c r="B3" t="n"><v> 1e3</v></c>', 1000.0, "n"),
    ('<c r="B3" t="n"><v>+2.5e1 </v></c>', 25.0, "n"),
    # A value that is not a number whole is kept as the text it is, not
    # read as its leading digits.
    ('<c r="B3"><v>0x10</v></c>', "0x10", "s"),
    ('<c r="B3"><v>2.5kg</v></c>', "2.5kg", "s"),
    ('<c r="B3" s="1"><v>2020-01-01</v></c>', "2020-01-01", "s"),
    ('<c r="B3" t="n"><v>1 2</v></c>', "1 2", "s"),
    ('<c r="B3"><v>-</v></c>', "-", "s"),
    ('<c r="B3" s="2"><v>45292.75</v></c>', 45292.75, "n"),
    ('<c r="B3" s="1"><v>45292.75</v></c>', datetime.datetime(2024, 1, 1, 18, 0), "d"),
    ('<c r="B3" s="1"><v>45292</v></c>', datetime.date(2024, 1, 1), "d"),
    # A date-styled number that no calendar date matches stays a number.
    ('<c r="B3" s="1"><v>-1</v></c>', -1.0, "n"),
    ('<c r="B3" s="1"><v>3000000</v></c>', 3000000.0, "n"),
    ('<c r="B3" t="d"><v>2024-01-15T10:30:05.25</v></c>',
     datetime.datetime(2024, 1, 15, 10, 30, 5, 250000), "d"),
    ('<c r="B3" t="d"><v>2024-02-29</v></c>', datetime.date(2024, 2, 29), "d"),
    ('<c r="B3" t="d"><v>2024-02-29T23:59:59Z</v></c>',
     datetime.datetime(2024, 2, 29, 23, 59, 59), "d"),
    # A time alone sits on the day of serial 0, where its serial puts it.
    ('<c r="B3" t="d"><v>12:30:00</v></c>', datetime.datetime(1899, 12, 31, 12, 30), "d"),
    ('<c r="B3" t="d"><v>2023-02-29</v></c>', "2023-02-29", "s"),   # no such day: kept as text
    ('<c r="B3" t="inlineStr"><is><r><t>x</t></r><r><t>y</t></r></is></c>', "xy", "s"),
    ('<c r="B3" t="inlineStr"><v>from v</v></c>', "from v", "s"),
    ('<c r="B3" t="inlineStr"/>', "", "s"),
    ('<c r="B3" t="inlineStr"><is><t>a_x000D_b_x0000_</t></is></c>', "a\rb_x0000_", "s"),
    ('<c r="B3" t="inlineStr"><is><r><t>東京</t></r><rPh sb="0" eb="2"><t>トウキョウ</t></rPh>'
     '<phoneticPr fontId="0"/></is></c>', "東京", "s"),
    ('<x:c r="B3" t="inlineStr"><x:is><x:t>prefixed</x:t></x:is></x:c>', "prefixed", "s"),
])
def test_cell_values(tmp_xlsx, cell, value, data_type):
    ws = load_sheet(tmp_xlsx, data(f'<row r="3">{cell}</row>'), strings=list("abcde"))
    c = ws["B3"]
    assert c.value == value
    assert type(c.value) is type(value)
    assert c.data_type == data_type


def test_1904_dates(tmp_xlsx):
    ws = load_sheet(tmp_xlsx, data('<row r="1"><c r="A1" s="1"><v>1</v></c></row>'), date1904=True)
    assert ws["A1"].value == datetime.date(1904, 1, 2)


def test_long_text_grows_past_inline_storage(tmp_xlsx):
    text = "".join(chr(65 + i % 26) for i in range(600))
    f = "+".join(["B1"] * 200)  # 599 characters
    ws = load_sheet(tmp_xlsx, data(
        f'<row r="1"><c r="A1" t="inlineStr"><is><t>{text}</t></is></c>'
        f'<c r="B1" t="e"><f>{f}</f><v>{text}</v></c></row>'))
    assert ws["A1"].value == text
    assert ws["B1"].value == text
    assert ws["B1"].formula == "=" + f


def test_formulas_and_cached_results(tmp_xlsx):
    ws = load_sheet(tmp_xlsx, data(
        '<row r="1"><c r="A1"><f>SUM(B1:B3)</f><v>6</v></c>'
        '<c r="B1"><f>NOW()</f></c>'
        '<c r="C1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c>'
        '<c r="D1" t="str"><f>D2</f><v>7</v></c>'
        '<c r="E1" t="b"><f>TRUE()</f><v>1</v></c>'
        '<c r="F1" t="str"><f>""</f><v/></c></row>'), strings=["zero"])
    assert [(c, ws[c].formula, ws[c].value) for c in ("A1", "B1", "C1", "D1", "E1", "F1")] == [
        ("A1", "=SUM(B1:B3)", 6.0),
        ("B1", "=NOW()", None),
        # A formula's string result is its own text, not a shared-string position.
        ("C1", '="a"&"b"', "ab"),
        ("D1", "=D2", "7"),
        ("E1", "=TRUE()", True),
        ("F1", '=""', ""),
    ]
    assert ws["B1"].data_type == "f"


def test_styled_empty_cell_is_kept_and_bare_cell_is_not(tmp_xlsx):
    ws = load_sheet(tmp_xlsx, data('<row r="1"><c r="A1"/><c r="B1" s="1"/></row>'
                                   '<row r="2"><c r="A2"/></row>'))
    assert (ws.max_row, ws.max_column) == (1, 2)
    assert ws["B1"].value is None
    assert ws["B1"].number_format is not None  # the date format of style 1


def test_rows_and_cells_without_r_follow_the_previous_one(tmp_xlsx):
    ws = load_sheet(tmp_xlsx, data(
        '<row><c><v>1</v></c><c><v>2</v></c></row>'
        '<row><c><v>3</v></c><c r="D2"><v>4</v></c><c><v>5</v></c></row>'
        '<row r="5"><c><v>6</v></c></row><row><c><v>7</v></c></row>'))
    assert cells(ws) == [("A1", 1.0), ("B1", 2.0), ("A2", 3.0), ("D2", 4.0), ("E2", 5.0),
                         ("A5", 6.0), ("A6", 7.0)]


def test_cells_without_r_stay_in_their_row_element(tmp_xlsx):
    # A cell written for another row does not drag the next unnumbered one along.
    ws = load_sheet(tmp_xlsx, data(
        '<row r="2"><c r="B9"><v>1</v></c><c><v>2</v></c></row>'
        '<row r="3"><c r="XFC3"><v>3</v></c><c><v>4</v></c><c><v>5</v></c></row>'))
    # The last one follows XFD3 past the grid and is left out.
    assert [ws[c].value for c in ("B9", "C2", "B2", "XFC3", "XFD3", "A3")] == [
        1.0, 2.0, None, 3.0, 4.0, None]
    assert (ws.max_row, ws.max_column) == (9, 16384)


def test_cells_out_of_order_are_sorted_and_the_last_repeat_wins(tmp_xlsx, tmp_path):
    write_book(tmp_xlsx, data(
        '<row r="3"><c r="B3"><v>1</v></c><c r="A3"><v>2</v></c></row>'
        '<row r="1"><c r="C1"><v>3</v></c><c r="C1"><v>4</v></c></row>'
        '<row r="3"><c r="B3" t="inlineStr"><is><t>last</t></is></c></row>')
        + '<hyperlinks><hyperlink ref="A3" r:id="rId1"/></hyperlinks>',
        rels={"rId1": "https://example.com/"})
    book = tabrix.load_workbook(tmp_xlsx)
    ws = book["Data"]
    assert cells(ws) == [("C1", 4.0), ("A3", 2.0), ("B3", "last")]
    assert ws["A3"].hyperlink == "https://example.com/"
    xml = saved_sheet_xml(book, tmp_path)
    assert re.findall(r'<c r="([A-Z]+\d+)"', xml) == ["C1", "A3", "B3"]


def test_a_second_sheet_data_keeps_cells_in_order(tmp_xlsx, tmp_path):
    # The first block is sorted at its end; the second one's B1 falls
    # between its cells and must be sorted in as well.
    write_book(tmp_xlsx, data('<row r="1"><c r="C1"><v>1</v></c><c r="A1"><v>2</v></c></row>')
               + data('<row r="1"><c r="B1"><v>3</v></c></row>'))
    book = tabrix.load_workbook(tmp_xlsx)
    assert cells(book["Data"]) == [("A1", 2.0), ("B1", 3.0), ("C1", 1.0)]
    assert book["Data"]["B1"].value == 3.0
    xml = saved_sheet_xml(book, tmp_path)
    assert re.findall(r'<c r="([A-Z]+\d+)"', xml) == ["A1", "B1", "C1"]


@pytest.mark.parametrize("ref, where", [
    ("a1", "A1"), ("$C$2", "C2"), ("AA10", "AA10"), ("B", "B1"),
    ("B0", "A1"),  # no cell: placed as a cell without r
])
def test_lenient_cell_references(tmp_xlsx, ref, where):
    ws = load_sheet(tmp_xlsx, data(f'<row r="1"><c r="{ref}"><v>9</v></c></row>'))
    assert cells(ws) == [(where, 9.0)]


def test_what_lies_past_the_grid_is_left_out_with_a_warning(tmp_xlsx, tmp_path):
    write_book(tmp_xlsx, '<cols><col min="16385" max="16390" width="5"/>'
               '<col min="3" max="99999" width="7"/></cols>'
               + data('<row r="99999999999" ht="20"><c r="XFE99999999999"><v>1</v></c>'
                      '<c><v>1.5</v></c></row>'
                      '<row r="-3"><c r="A-3"><v>2</v></c></row>'
                      '<row r="1048576" ht="30"><c r="xfd1048576"><v>3</v></c>'
                      '<c r="XFE5"><v>4</v></c></row>')
               + '<mergeCells><mergeCell ref="XFD1:XFE2"/><mergeCell ref="A1048576:B1048577"/>'
                 '<mergeCell ref="A1:B2"/></mergeCells>'
                 '<hyperlinks><hyperlink ref="XFE1" r:id="rId1"/>'
                 '<hyperlink ref="$XFD$1" r:id="rId1"/></hyperlinks>',
               rels={"rId1": "https://example.com/"})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        book = tabrix.load_workbook(tmp_xlsx)
    part = "(the first in xl/worksheets/sheet1.xml)"
    assert [str(w.message) for w in caught] == [
        f"3 cells past XFD1048576 left out {part}",
        f"1 row settings past XFD1048576 left out {part}",
        f"1 column settings past XFD1048576 left out {part}",
        f"2 merged ranges past XFD1048576 left out {part}",
        f"1 hyperlinks past XFD1048576 left out {part}"]
    ws = book["Data"]
    assert cells(ws) == [("A1", 2.0), ("XFD1048576", 3.0)]
    assert (ws.max_row, ws.max_column) == (1048576, 16384)
    assert ws.merged_cells == ("A1:B2",)
    assert ws["XFD1"].hyperlink == "https://example.com/"
    xml = saved_sheet_xml(book, tmp_path)
    assert re.findall(r'<c r="([A-Z]+\d+)"', xml) == ["A1", "XFD1048576"]
    assert re.findall(r'<row r="(\d+)"[^>]* ht="(\d+)"', xml) == [("1048576", "30")]
    assert re.findall(r'<col min="(\d+)" max="(\d+)" width="(\d+)"', xml) == [("3", "16384", "7")]


def test_malformed_part_fails_the_load(tmp_xlsx):
    write_book(tmp_xlsx, data('<row r="1"><c r="A1"><v>1</v></row>'))
    with pytest.raises(IOError, match=r"^Failed to parse sheet: xl/worksheets/sheet1.xml: "
                                      r"line \d+, column \d+: mismatched tag$"):
        tabrix.load_workbook(tmp_xlsx)


def test_entity_expansion_is_refused(tmp_xlsx):
    bomb = (HEAD + '<!DOCTYPE w [<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">'
            + "".join(f'<!ENTITY {chr(98 + i)} "' + f"&{chr(97 + i)};" * 10 + '">'
                      for i in range(8))
            + f']><worksheet xmlns="{MAIN_NS}"><sheetData><row r="1"><c r="A1" t="inlineStr">'
            '<is><t>&i;</t></is></c></row></sheetData></worksheet>')
    write_book(tmp_xlsx, "", raw_sheet=bomb)
    with pytest.raises(IOError, match="Failed to parse sheet"):
        tabrix.load_workbook(tmp_xlsx)


# ---------------------------------------------------------------- layout

def test_view_settings(tmp_xlsx):
    ws = load_sheet(tmp_xlsx,
                    '<sheetPr><tabColor rgb="FF00FF00"/></sheetPr>'
                    '<sheetViews><sheetView showGridLines="false" zoomScale="85" workbookViewId="0">'
                    '<pane xSplit="1" ySplit="2" topLeftCell="D7" activePane="bottomRight" '
                    'state="frozen"/></sheetView></sheetViews>'
                    + data('<row r="1"><c r="A1"><v>1</v></c></row>')
                    + '<autoFilter ref="A1:C9"><filterColumn colId="0"/></autoFilter>'
                    '<mergeCells count="3"><mergeCell ref="A1"/><mergeCell ref="B2:A1"/>'
                    '<mergeCell ref="C3:D4"/></mergeCells>')
    assert ws.tab_color == "FF00FF00"
    assert ws.show_gridlines is False
    assert ws.zoom_scale == 85
    # The split freezes the panes; topLeftCell is only where the lower pane scrolls.
    assert ws.freeze_panes == "B3"
    assert ws.auto_filter_ref == "A1:C9"
    assert ws.merged_cells == ("B2:A1", "C3:D4")


@pytest.mark.parametrize("pane, frozen", [
    ('<pane topLeftCell="C4" state="frozen"/>', "C4"),
    ('<pane ySplit="1" topLeftCell="A2" state="frozenSplit"/>', "A2"),
    ('<pane xSplit="2" topLeftCell="H1" state="frozen"/>', "C1"),
    ('<pane xSplit="2000" ySplit="1500" topLeftCell="C4" state="split"/>', None),
    ('<pane topLeftCell="C4"/>', None),
])
def test_frozen_panes(tmp_xlsx, pane, frozen):
    ws = load_sheet(tmp_xlsx, f'<sheetViews><sheetView workbookViewId="0">{pane}'
                              '</sheetView></sheetViews><sheetData/>')
    assert ws.freeze_panes == frozen


@pytest.mark.parametrize("value, shown", [("0", False), ("false", False), ("no", True), ("1", True)])
def test_gridlines(tmp_xlsx, value, shown):
    ws = load_sheet(tmp_xlsx, f'<sheetViews><sheetView showGridLines="{value}"/></sheetViews>')
    assert ws.show_gridlines is shown


def test_row_and_column_settings(tmp_xlsx, tmp_path):
    write_book(tmp_xlsx,
               '<cols><col min="2" width="12.5" customWidth="1"/><col/>'
               '<col min="4" max="6" width="3" hidden="1"/></cols>'
               + data('<row r="1" customHeight="1"><c r="A1"><v>1</v></c></row>'
                      '<row r="2" hidden="1"><c r="A2"><v>2</v></c></row>'
                      '<row r="3" ht="30" customHeight="1"><c r="A3"><v>3</v></c></row>'))
    xml = saved_sheet_xml(tabrix.load_workbook(tmp_xlsx), tmp_path)
    cols = re.findall(r"<col [^>]*>", xml)
    assert any('min="2" max="2"' in c and 'width="12.5"' in c for c in cols)
    assert any('min="1" max="1"' in c for c in cols)
    assert any('min="4" max="6"' in c and 'hidden="1"' in c for c in cols)
    rows = dict(re.findall(r'<row r="(\d+)"([^>]*)>', xml))
    assert "ht=" not in rows["1"] and "hidden" not in rows["1"]
    assert 'hidden="1"' in rows["2"]
    assert 'ht="30"' in rows["3"]


@pytest.mark.parametrize("col, span", [
    ('<col min="0" max="3" width="9"/>', None),
    ('<col min="-5" width="9"/>', None),       # would wrap onto column 65531
    ('<col min="5" max="2" width="9"/>', ("5", "5")),
    ('<col min="5" max="x" width="9"/>', ("5", "5")),
    ('<col min="16384" max="70000" width="9"/>', ("16384", "16384")),
])
def test_column_spans_are_kept_within_the_grid(tmp_xlsx, tmp_path, col, span):
    write_book(tmp_xlsx, f"<cols>{col}</cols>" + data(""))
    xml = saved_sheet_xml(tabrix.load_workbook(tmp_xlsx), tmp_path)
    assert re.findall(r'<col min="(\d+)" max="(\d+)"', xml) == ([span] if span else [])


@pytest.mark.parametrize("rgb, color", [
    ("FF00FF00", "FF00FF00"), ("80ff0000", "80ff0000"), ("00FF00", "FF00FF00"),
    # No colour: left out rather than cut to 8 bytes.
    ("FF00FF00AA", None), ("red", None), ("", None), ("FF00FF0G", None), ("#00FF00", None),
])
def test_tab_colours(tmp_xlsx, rgb, color):
    ws = load_sheet(tmp_xlsx, f'<sheetPr><tabColor rgb="{rgb}"/></sheetPr>' + data(""))
    assert ws.tab_color == color


def test_elements_outside_their_context_are_ignored(tmp_xlsx, tmp_path):
    write_book(tmp_xlsx,
               '<sheetView zoomScale="50"/><col min="3" max="3" width="40"/>'
               '<sheetViews><pane state="frozen" topLeftCell="C4"/>'
               '<sheetView><tabColor rgb="FF0000FF"/></sheetView></sheetViews>'
               + data('<c r="A9"><v>9</v></c><row r="1"><v>7</v><mergeCell ref="A1:B2"/>'
                      '<autoFilter ref="A1:B2"/><c r="A1"><row r="5"/><v>1</v></c></row>')
               + '<hyperlink ref="A1" r:id="rId1"/><dataValidation type="list" sqref="A1"/>'
                 '<cfRule type="expression"><formula>1</formula></cfRule>'
                 '<conditionalFormatting sqref="A1"><cfRule type="colorScale" priority="1">'
                 '<cfvo type="min"/><color rgb="FF000000"/></cfRule></conditionalFormatting>',
               rels={"rId1": "https://example.com/"})
    book = tabrix.load_workbook(tmp_xlsx)
    ws = book["Data"]
    assert cells(ws) == [("A1", 1.0)]
    assert (ws.zoom_scale, ws.freeze_panes, ws.tab_color, ws.merged_cells, ws.auto_filter_ref) == (
        0, None, None, (), None)
    assert ws["A1"].hyperlink is None and ws.data_validations == []
    [(sqref, [rule])] = ws.conditional_formatting
    assert (sqref, rule.color_scale) == ("A1", None)
    assert "<cols>" not in saved_sheet_xml(book, tmp_path)


def test_extension_lists_are_not_read(tmp_xlsx):
    ws = load_sheet(tmp_xlsx, data('<row r="1"><c r="A1"><v>1</v></c></row>')
                    + '<extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" '
                      'xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">'
                      '<x14:dataValidations count="1"><x14:dataValidation type="list">'
                      '<x14:formula1><xm:f xmlns:xm="m">Sheet2!A1:A3</xm:f></x14:formula1>'
                      '</x14:dataValidation></x14:dataValidations>'
                      '<x14:conditionalFormattings><x14:conditionalFormatting><x14:cfRule type="dataBar">'
                      '<x14:dataBar/></x14:cfRule></x14:conditionalFormatting>'
                      '</x14:conditionalFormattings><mergeCell ref="A1:B2"/></ext></extLst>')
    assert ws.data_validations == []
    assert ws.conditional_formatting == []
    assert ws.merged_cells == ()


# ---------------------------------------------------------------- shared and array formulas

def test_shared_formula_block(tmp_xlsx):
    ws = load_sheet(tmp_xlsx, data(
        '<row r="1"><c r="B1"><f t="shared" ref="B1:C3" si="0">A1*2+$A$1</f><v>2</v></c>'
        '<c r="C1"><f t="shared" si="0"/><v>4</v></c></row>'
        '<row r="2"><c r="B2"><f t="shared" si="0"/><v>6</v></c>'
        '<c r="C2"><f t="shared" si="0"/></c></row>'
        '<row r="3"><c r="A3"><f t="array" ref="A3:A4">B1:B2*2</f><v>4</v></c></row>'
        '<row r="4"><c r="A4"><v>12</v></c></row>'))
    assert [(c, ws[c].formula, ws[c].value) for c in ("B1", "C1", "B2", "C2", "A3", "A4")] == [
        ("B1", "=A1*2+$A$1", 2.0),
        ("C1", "=B1*2+$A$1", 4.0),
        ("B2", "=A2*2+$A$1", 6.0),
        ("C2", "=B2*2+$A$1", None),
        ("A3", "=B1:B2*2", 4.0),
        ("A4", None, 12.0),
    ]


def test_follower_before_its_master_keeps_its_value(tmp_xlsx):
    ws = load_sheet(tmp_xlsx, data(
        '<row r="1"><c r="A1"><f t="shared" si="3"/><v>1</v></c>'
        '<c r="B1"><f t="shared" ref="B1:C1" si="3">A1</f><v>1</v></c></row>'))
    assert (ws["A1"].formula, ws["A1"].value) == (None, 1.0)
    assert ws["B1"].formula == "=A1"


# ---------------------------------------------------------------- hyperlinks

def test_hyperlinks(tmp_xlsx):
    ws = load_sheet(tmp_xlsx, data('<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c>'
                                   '<c r="C1"><v>3</v></c><c r="D1"><v>4</v></c></row>')
                    + '<hyperlinks><hyperlink ref="A1" r:id="rId2"/>'
                      '<hyperlink ref="B1:B4" ns:id="rId3" xmlns:ns="urn:x"/>'
                      '<hyperlink ref="C1" location="Data!A1"/>'
                      '<hyperlink ref="D1" r:id="rId9"/>'
                      '<hyperlink ref="E1" r:id="rId2"/></hyperlinks>',
                    rels={"rId2": "https://example.com/a?b=1&amp;c=2", "rId3": "mailto:x@y.z"})
    assert [ws[c].hyperlink for c in ("A1", "B1", "C1", "D1", "E1")] == [
        "https://example.com/a?b=1&c=2", "mailto:x@y.z", "#Data!A1", None,
        "https://example.com/a?b=1&c=2"]
    # A link on a cell that holds nothing gets an empty record to live in.
    assert (ws.max_column, ws["E1"].value, ws["E1"].data_type) == (5, None, "n")


def test_links_on_empty_cells_survive_a_round_trip(tmp_xlsx):
    # Empty unstyled cells are not written, so the link alone must bring the cell back.
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    ws["A1"] = 1
    ws["C3"].hyperlink = "https://example.com/c3"
    ws["B5"].hyperlink = "mailto:x@y.z"
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx)["S"]
    assert [(c.coordinate, c.hyperlink) for row in back.iter_rows() for c in row if c.hyperlink] == [
        ("C3", "https://example.com/c3"), ("B5", "mailto:x@y.z")]


def test_many_hyperlinks_find_their_first_relationship(tmp_xlsx):
    n = 40
    rels = [(f"rId{i}", f"https://example.com/{i}") for i in range(1, n + 1)]
    rels.append(("rId5", "https://example.com/duplicate"))
    ws = load_sheet(tmp_xlsx, data("".join(f'<row r="{i}"><c r="A{i}"><v>{i}</v></c></row>'
                                           for i in range(1, n + 1)))
                    + "<hyperlinks>" + "".join(f'<hyperlink ref="A{i}" r:id="rId{n + 1 - i}"/>'
                                               for i in range(1, n + 1))
                    + '<hyperlink ref="A1" r:id="rId99"/></hyperlinks>', rels=rels)
    assert [ws[f"A{i}"].hyperlink for i in range(1, n + 1)] == [
        f"https://example.com/{n + 1 - i}" for i in range(1, n + 1)]


# ---------------------------------------------------------------- validations

def test_data_validations(tmp_xlsx):
    ws = load_sheet(tmp_xlsx,
                    '<sheetData/><dataValidations count="2">'
                    '<dataValidation type="list" allowBlank="1" showDropDown="true" '
                    'showErrorMessage="1" showInputMessage="0" errorTitle="Bad" error="No" '
                    'errorStyle="warning" promptTitle="Pick" prompt="One of" sqref="A1:A9 C1">'
                    '<formula1>"a,b,c"</formula1></dataValidation>'
                    '<dataValidation type="whole" operator="between" sqref="B1">'
                    '<formula1></formula1><formula2>10</formula2></dataValidation>'
                    '</dataValidations>')
    first, second = ws.data_validations
    assert (first.type, first.formula1, first.formula2, first.sqref) == ("list", '"a,b,c"', None,
                                                                          "A1:A9 C1")
    assert (first.allow_blank, first.show_drop_down, first.show_error_message,
            first.show_input_message) == (True, True, True, False)
    assert (first.error_title, first.error_message, first.error_style,
            first.prompt_title, first.prompt_message) == ("Bad", "No", "warning", "Pick", "One of")
    assert (second.type, second.operator, second.formula1, second.formula2) == (
        "whole", "between", None, "10")
    assert (second.allow_blank, second.error_title) == (False, None)


# ---------------------------------------------------------------- conditional formatting

def test_conditional_formatting(tmp_xlsx):
    long_sqref = " ".join(f"A{i}:B{i}" for i in range(1, 60))
    assert len(long_sqref) > 255
    ws = load_sheet(tmp_xlsx,
                    '<sheetData/>'
                    '<conditionalFormatting sqref="A1:A9">'
                    '<cfRule type="top10" priority="2" rank="3" percent="1" stopIfTrue="true"/>'
                    '<cfRule type="top10" priority="3" top="0" stopIfTrue="10"/>'
                    '<cfRule type="aboveAverage" aboveAverage="0" equalAverage="1" stopIfTrue="True"/>'
                    '</conditionalFormatting>'
                    '<conditionalFormatting sqref="A1:A9">'
                    '<cfRule type="cellIs" operator="between" dxfId="0" priority="1">'
                    '<formula>1</formula><formula>2</formula><formula>3</formula></cfRule>'
                    '</conditionalFormatting>'
                    '<conditionalFormatting><cfRule type="containsText" text="x">'
                    '<formula>NOT(ISERROR(SEARCH("x",A1)))</formula></cfRule></conditionalFormatting>'
                    '<conditionalFormatting><cfRule type="expression"><formula/>'
                    '<formula>B1</formula></cfRule></conditionalFormatting>'
                    f'<conditionalFormatting sqref="{long_sqref}">'
                    '<cfRule type="colorScale" priority="4"><colorScale>'
                    '<cfvo type="min"/><cfvo type="percentile" val="50"/><cfvo type="max"/>'
                    '<cfvo type="num" val="9"/><color rgb="FFF8696B"/><color theme="4"/>'
                    '<color rgb="FFFFEB84"/><color rgb="FF63BE7B"/><color rgb="FF000000"/>'
                    '</colorScale></cfRule>'
                    '<cfRule type="dataBar" priority="5"><dataBar showValue="0">'
                    '<cfvo type="min"/><cfvo type="max"/><color rgb="FF638EC6"/></dataBar></cfRule>'
                    '</conditionalFormatting>')
    groups = ws.conditional_formatting
    assert [(sqref, len(rules)) for sqref, rules in groups] == [
        ("A1:A9", 4), ("", 2), (long_sqref, 2)]
    top, bottom, below, between = groups[0][1]
    assert (top.type, top.priority, top.top10_rank, top.top10_percent, top.top10_top,
            top.stop_if_true) == ("top10", 2, 3, 1, 1, 1)
    assert (bottom.top10_top, bottom.stop_if_true, bottom.above_average) == (0, 0, 1)
    assert (below.above_average, below.equal_average, below.stop_if_true) == (0, 1, 0)
    # The third formula replaces the second.
    assert (between.operator, between.formula, between.formula2) == ("between", "1", "3")
    text, expr = groups[1][1]
    assert (text.type, text.text, text.formula, text.priority) == (
        "containsText", "x", 'NOT(ISERROR(SEARCH("x",A1)))', 0)
    # An empty first formula leaves the rule without one, so B1 fills it.
    assert (expr.formula, expr.formula2) == ("B1", None)
    scale, bar = groups[2][1]
    assert scale.color_scale == ["FFF8696B", "FF4F81BD", "FFFFEB84"]
    assert (bar.color_scale, bar.data_bar_show_value) == (["FF638EC6"], 0)


def test_rule_keeps_its_differential_format_on_save(tmp_xlsx, tmp_path):
    write_book(tmp_xlsx, '<sheetData/><conditionalFormatting sqref="A1">'
                         '<cfRule type="cellIs" operator="greaterThan" dxfId="0" priority="1">'
                         '<formula>5</formula></cfRule>'
                         '<cfRule type="cellIs" operator="lessThan" dxfId="7" priority="2">'
                         '<formula>0</formula></cfRule></conditionalFormatting>')
    out = str(tmp_path / "saved.xlsx")
    tabrix.load_workbook(tmp_xlsx).save(out)
    with zipfile.ZipFile(out) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
        styles = z.read("xl/styles.xml").decode()
    assert 'dxfId="0"' in sheet
    assert re.search(r"<dxf><font><b/>", styles)
    assert tabrix.load_workbook(out)["Data"].conditional_formatting[0][1][0].formula == "5"


# ---------------------------------------------------------------- page layout and protection

def test_page_layout(tmp_xlsx, tmp_path):
    write_book(tmp_xlsx, '<sheetPr><pageSetUpPr fitToPage="1"/></sheetPr><sheetData/>'
                         '<printOptions gridLines="0" headings="true"/>'
                         '<pageMargins left="1"/>'
                         '<pageSetup paperSize="9" orientation="landscape" scale="80" '
                         'fitToWidth="1" fitToHeight="0" r:id="rId1"/>')
    book = tabrix.load_workbook(tmp_xlsx)
    ws = book["Data"]
    po = ws.print_options
    assert (po.grid_lines, po.headings, po.horizontal_centered) == (False, True, False)
    pm = ws.page_margins
    assert (pm.left, pm.right, pm.top, pm.bottom, pm.header, pm.footer) == (
        1.0, 0.7, 0.75, 0.75, 0.3, 0.3)
    ps = ws.page_setup
    assert (ps.orientation, ps.paper_size, ps.scale, ps.fit_to_width, ps.fit_to_height,
            ps.fit_to_page) == ("landscape", 9, 80, 1, 0, True)
    xml = saved_sheet_xml(book, tmp_path)
    assert "<printOptions" in xml and "<pageMargins" in xml and "<pageSetup" in xml


def test_page_elements_without_attributes_are_not_marked(tmp_xlsx, tmp_path):
    write_book(tmp_xlsx, "<sheetData/><printOptions/><pageMargins/><pageSetup/>")
    xml = saved_sheet_xml(tabrix.load_workbook(tmp_xlsx), tmp_path)
    assert "<printOptions" not in xml and "<pageMargins" not in xml and "<pageSetup" not in xml


ALLOWED = ["format_cells", "format_columns", "format_rows", "insert_columns", "insert_rows",
           "insert_hyperlinks", "delete_columns", "delete_rows", "sort", "auto_filter",
           "pivot_tables"]


@pytest.mark.parametrize("attrs, expected", [
    # Absent attributes take the schema default: locked, except selecting locked cells.
    ('sheet="1"', dict(sheet=1, select_locked=1, select_unlocked=0)),
    ('sheet="1" formatCells="0"', dict(sheet=1, format_cells=1, select_locked=1)),
    ('sheet="1" formatCells="1" selectLockedCells="1" selectUnlockedCells="1"',
     dict(sheet=1, select_locked=0, select_unlocked=1)),
    ('sheet="true" objects="1" scenarios="1" sort="false" autoFilter="0" pivotTables="true" '
     'deleteRows="no"', dict(sheet=1, objects=1, scenarios=1, sort=1, auto_filter=1,
                             delete_rows=1, select_locked=1)),
    ('', dict(sheet=0, select_locked=1)),
])
def test_sheet_protection_flags(tmp_xlsx, attrs, expected):
    ws = load_sheet(tmp_xlsx, f"<sheetData/><sheetProtection {attrs}/>")
    p = ws.protection
    flags = {name: 0 for name in ALLOWED + ["objects", "scenarios", "select_unlocked"]}
    flags.update(expected)
    assert {name: int(getattr(p, name)) for name in flags} == flags


def test_sheet_protection_hash_texts(tmp_xlsx, tmp_path):
    book = write_book(tmp_xlsx, '<sheetData/><sheetProtection algorithmName="SHA-512" '
                                'hashValue="aGFzaA==" saltValue="c2FsdA==" spinCount="100000" '
                                'password="CC1A" sheet="1" formatColumns="0"/>')
    book = tabrix.load_workbook(tmp_xlsx)
    p = book["Data"].protection
    assert (p.algorithm_name, p.hash_value, p.salt_value, p.spin_count, p.password) == (
        "SHA-512", "aGFzaA==", "c2FsdA==", 100000, "CC1A")
    # Saved and read again, the locked operations stay locked.
    out = str(tmp_path / "again.xlsx")
    book.save(out)
    again = tabrix.load_workbook(out)["Data"].protection
    assert {n: int(getattr(again, n)) for n in ALLOWED} == {
        n: int(n == "format_columns") for n in ALLOWED}


# ---------------------------------------------------------------- another producer

def test_sheet_written_by_xlsxwriter(tmp_xlsx):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    wb = xlsxwriter.Workbook(tmp_xlsx)
    ws = wb.add_worksheet("Data")
    when = wb.add_format({"num_format": "yyyy-mm-dd hh:mm"})
    bold = wb.add_format({"bold": True})
    ws.write_datetime("A1", datetime.datetime(2024, 3, 5, 6, 7, 8), when)
    ws.write_formula("B1", "=A1+1", None, 5)
    ws.write_formula("C1", '="a"&"b"', None, "ab")
    ws.write_array_formula("D1:D2", "{=B1:B2*2}")
    ws.write_url("E1", "https://example.com/x", string="link")
    ws.freeze_panes(1, 2)
    ws.set_zoom(120)
    ws.hide_gridlines(2)
    ws.set_tab_color("#00FF00")
    ws.autofilter("A1:E5")
    ws.merge_range("A6:C7", "merged")
    ws.data_validation("A10:A20", {"validate": "list", "source": ["a", "b"]})
    ws.conditional_format("B1:B9", {"type": "cell", "criteria": ">", "value": 1, "format": bold})
    ws.conditional_format("C1:C9", {"type": "3_color_scale"})
    ws.set_landscape()
    ws.fit_to_pages(1, 0)
    ws.protect("pw", {"format_cells": True})
    wb.close()

    s = tabrix.load_workbook(tmp_xlsx)["Data"]
    assert s["A1"].value == datetime.datetime(2024, 3, 5, 6, 7, 8)
    assert (s["B1"].formula, s["B1"].value) == ("=A1+1", 5.0)
    assert (s["C1"].formula, s["C1"].value) == ('="a"&"b"', "ab")
    assert (s["D1"].formula, s["D2"].formula) == ("=B1:B2*2", None)
    assert (s["E1"].value, s["E1"].hyperlink) == ("link", "https://example.com/x")
    assert (s.freeze_panes, s.zoom_scale, s.show_gridlines, s.tab_color, s.auto_filter_ref,
            s.merged_cells) == ("C2", 120, False, "FF00FF00", "A1:E5", ("A6:C7",))
    assert [(d.type, d.formula1, d.sqref) for d in s.data_validations] == [
        ("list", '"a,b"', "A10:A20")]
    assert [(sqref, [r.type for r in rules]) for sqref, rules in s.conditional_formatting] == [
        ("B1:B9", ["cellIs"]), ("C1:C9", ["colorScale"])]
    assert (s.page_setup.orientation, s.page_setup.fit_to_page) == ("landscape", True)
    p = s.protection
    assert (p.sheet, p.objects, p.format_cells, p.format_rows, p.select_locked) == (1, 1, 1, 0, 1)


# ---------------------------------------------------------------- what is not the sheet's own

def test_extension_lists_inside_sheet_data_are_not_read(tmp_xlsx):
    ws = load_sheet(tmp_xlsx, data(
        '<row r="1"><c r="A1"><v>1</v></c>'
        '<extLst><ext uri="x"><c r="B1"><v>2</v></c></ext></extLst></row>'
        '<extLst><row r="2"><c r="A2"><v>3</v></c></row></extLst>'
        '<row r="3"><c r="A3" t="inlineStr"><is><t>a</t><extLst><t>b</t></extLst></is></c></row>'))
    assert cells(ws) == [("A1", 1.0), ("A3", "a")]


def test_custom_views_do_not_replace_the_sheet_settings(tmp_xlsx):
    ws = load_sheet(tmp_xlsx, '<sheetData/><autoFilter ref="A1:B5"/>'
                              '<customSheetViews><customSheetView guid="{1}">'
                              '<pane xSplit="1" state="frozen"/><autoFilter ref="C1:D9"/>'
                              '<pageMargins left="2" right="2" top="2" bottom="2" header="1" '
                              'footer="1"/><pageSetup orientation="landscape"/>'
                              '</customSheetView></customSheetViews>')
    assert ws.auto_filter_ref == "A1:B5"
    assert ws.page_margins.left == 0.7
    assert ws.page_setup.orientation is None
    assert ws.freeze_panes is None


def test_merges_and_formulas_on_the_last_row_and_column(tmp_xlsx):
    ws = load_sheet(tmp_xlsx, data(
        '<row r="5"><c r="A5"><f t="shared" ref="A5:A1048576" si="0">B10</f><v>1</v></c></row>'
        '<row r="1048576"><c r="A1048576"><f t="shared" si="0"/><v>2</v></c></row>')
        + '<mergeCells><mergeCell ref="XFC1048575:XFD1048576"/><mergeCell ref="A1:B2"/>'
          '</mergeCells>')
    assert ws.merged_cells == ("XFC1048575:XFD1048576", "A1:B2")
    # The offset moves the reference off the sheet.
    assert ws["A1048576"].formula == "=#REF!"
