"""Outlines (grouped rows and columns, hidden and collapsed), the outline's
summary flags and the sheet's default sizes: set from Python, read from
files, kept through a save and moved by row and column edits."""
import io
import re
import zipfile

import pytest

import tabrix


def reload(wb):
    buf = io.BytesIO()
    wb.save(buf)
    buf.seek(0)
    return tabrix.load_workbook(buf), zipfile.ZipFile(buf).read(
        "xl/worksheets/sheet1.xml").decode()


def new_sheet():
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    for r in range(1, 21):
        ws.cell(r, 1, r)
    return wb, ws


def test_grouped_rows_and_columns_round_trip():
    wb, ws = new_sheet()
    ws.outline_summary_below = False  # read when a group collapses
    ws.group_rows(2, 4)
    ws.group_rows(3, 3, level=2, hidden=True)
    ws.group_columns("B", "D", level=1, hidden=True)
    ws.group_columns(6, 6, level=3)
    back, xml = reload(wb)
    s = back["S"]
    assert [s.row_outline_level(r) for r in range(1, 6)] == [0, 1, 2, 1, 0]
    assert [s.row_hidden(r) for r in range(1, 6)] == [False, False, True, False, False]
    # Summary rows above their group: the row before the collapsed one.
    assert s.row_collapsed(2) and not s.row_collapsed(4)
    assert [s.column_outline_level(c) for c in "ABCDEF"] == [0, 1, 1, 1, 0, 3]
    assert s.column_hidden("C") and s.column_collapsed("E")
    assert s.outline_summary_below is False and s.outline_summary_right is True
    # The application draws the outline buttons from these.
    assert re.search(r'<sheetFormatPr [^>]*outlineLevelRow="2" outlineLevelCol="3"', xml)
    assert '<outlinePr summaryBelow="0"/>' in xml


def test_grouping_columns_inside_a_range_keeps_the_widths_outside():
    # One record covering A:J, as files write it.
    wb2 = tabrix.load_workbook(io.BytesIO(_xlsx_with_cols('<col min="1" max="10" width="12" '
                                                          'customWidth="1"/>')))
    s = wb2["Sheet1"]
    s.group_columns("C", "E", level=2)
    back, _ = reload(wb2)
    b = back["Sheet1"]
    assert [b.column_width(c) for c in range(1, 11)] == [12.0] * 10
    assert [b.column_outline_level(c) for c in range(1, 11)] == [0, 0, 2, 2, 2, 0, 0, 0, 0, 0]


def _xlsx_with_cols(cols):
    from reader_fixtures import basic_parts
    parts = basic_parts(sheet_data='<row r="1"><c r="A1"><v>1</v></c></row>')
    parts["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"].replace(
        "<sheetData>", f"<cols>{cols}</cols><sheetData>")
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in parts.items():
            z.writestr(name, data)
    return buf.getvalue()


def test_level_zero_ungroups_and_expanding_clears_collapsed():
    wb, ws = new_sheet()
    ws.group_rows(2, 5, hidden=True)
    assert ws.row_collapsed(6)
    ws.group_rows(2, 5, level=0)
    assert ws.row_outline_level(3) == 0 and not ws.row_hidden(3) and not ws.row_collapsed(6)
    _, xml = reload(wb)
    assert "outlineLevel" not in xml and "collapsed" not in xml


@pytest.mark.parametrize("call, error, text", [
    (lambda ws: ws.group_rows(2, 5, level=8), ValueError, "level must be from 0"),
    (lambda ws: ws.group_rows(2, 5, level=-1), ValueError, "level must be from 0"),
    (lambda ws: ws.group_rows(2, 5, level="1"), TypeError, "level must be an int"),
    (lambda ws: ws.group_rows(2, 5, level=True), TypeError, "level must be an int"),
    (lambda ws: ws.group_rows(5, 2), ValueError, "last (2) must not come before first (5)"),
    (lambda ws: ws.group_rows(0, 2), ValueError, "first must be a row from 1"),
    (lambda ws: ws.group_rows(1, 1048577), ValueError, "last must be a row from 1"),
    (lambda ws: ws.group_rows("A", 2), TypeError, "first must be an int"),
    (lambda ws: ws.group_columns("B", "XFE"), ValueError, "last must be column letters"),
    (lambda ws: ws.group_columns(0, 2), ValueError, "first must be a column from 1"),
    (lambda ws: ws.group_columns(1.5, 2), TypeError, "first must be a column number or letters"),
    (lambda ws: ws.row_outline_level("2"), TypeError, "row must be an int"),
    (lambda ws: ws.column_hidden(None), TypeError, "col must be a column"),
    (lambda ws: setattr(ws, "outline_summary_below", 1), TypeError, "must be True or False"),
    (lambda ws: setattr(ws, "default_row_height", 410), ValueError, "from 0 to 409 points"),
    (lambda ws: setattr(ws, "default_column_width", -1), ValueError, "from 0 to 255"),
    (lambda ws: setattr(ws, "default_row_height", "15"), TypeError, "a number or None"),
])
def test_bad_arguments_are_refused_and_store_nothing(call, error, text):
    wb, ws = new_sheet()
    ws.group_rows(2, 3)
    _, before = reload(wb)
    with pytest.raises(error, match=re.escape(text)):
        call(ws)
    _, after = reload(wb)
    assert after == before


def test_default_sizes_round_trip_and_none_clears():
    wb, ws = new_sheet()
    assert ws.default_row_height is None and ws.default_column_width is None
    ws.default_row_height = 21.5
    ws.default_column_width = 14
    back, xml = reload(wb)
    assert back["S"].default_row_height == 21.5 and back["S"].default_column_width == 14.0
    assert re.search(r'<sheetFormatPr defaultColWidth="14" defaultRowHeight="21.5"/>', xml)
    ws.default_row_height = None
    ws.default_column_width = None
    _, xml = reload(wb)
    assert "sheetFormatPr" not in xml


@pytest.mark.parametrize("edit, levels", [
    (lambda ws: ws.insert_rows(2, 2), [0, 0, 0, 1, 1, 0]),
    (lambda ws: ws.delete_rows(2), [0, 1, 0, 0, 0, 0]),
    (lambda ws: ws.insert_rows(10), [0, 1, 1, 0, 0, 0]),
])
def test_row_edits_move_outline_levels(edit, levels):
    wb, ws = new_sheet()
    ws.group_rows(2, 3)
    edit(ws)
    back, _ = reload(wb)
    assert [back["S"].row_outline_level(r) for r in range(1, 7)] == levels


def test_column_edits_move_outline_levels():
    wb, ws = new_sheet()
    ws.group_columns("B", "C", level=2)
    ws.insert_cols(1)
    back, _ = reload(wb)
    assert [back["S"].column_outline_level(c) for c in "ABCDE"] == [0, 0, 2, 2, 0]


def test_xlsxwriter_outlines_and_defaults_are_read(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    path = tmp_path / "xw.xlsx"
    book = xlsxwriter.Workbook(str(path))
    ws = book.add_worksheet("Data")
    for r in range(8):
        ws.write(r, 0, r)
    ws.set_row(1, None, None, {"level": 1})
    ws.set_row(2, None, None, {"level": 2, "hidden": True})
    ws.set_row(3, None, None, {"collapsed": True})
    ws.set_column("B:C", 12, None, {"level": 1, "hidden": True})
    ws.outline_settings(True, False, True, False)
    ws.set_default_row(18)
    book.close()
    s = tabrix.load_workbook(str(path))["Data"]
    assert [s.row_outline_level(r) for r in (1, 2, 3, 4)] == [0, 1, 2, 0]
    assert s.row_hidden(3) and s.row_collapsed(4)
    assert s.column_outline_level("B") == 1 and s.column_hidden("C")
    assert s.column_width("B") == pytest.approx(12.71, abs=0.01)
    assert s.outline_summary_below is False and s.outline_summary_right is True
    assert s.default_row_height == 18
    # LibreOffice sees the hidden row through our save.
    oracles = pytest.importorskip("oracles")
    if oracles.SOFFICE is None:
        pytest.skip("LibreOffice is not installed")
    out = tmp_path / "out.xlsx"
    tabrix.load_workbook(str(path)).save(str(out))
    resaved = oracles.libreoffice_resave(str(out), str(tmp_path))
    xml = zipfile.ZipFile(resaved).read("xl/worksheets/sheet1.xml").decode()
    assert re.search(r'<row r="3"[^>]*hidden="(1|true)"[^>]*outlineLevel="2"', xml)
