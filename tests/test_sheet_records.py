import xml.etree.ElementTree as ET

import pytest

from tabrix import Workbook, load_workbook
from model_xlsx import saved_part, write_xlsx

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def saved_elements(path, part, tag):
    root = ET.fromstring(saved_part(path, part))
    return [e.attrib for e in root.iter(MAIN + tag)]


def test_sheets_keep_order_and_names_ignore_case():
    wb = Workbook()
    names = [f"S{i}" for i in range(20)] + ["Sheet", "other"]
    for n in names:
        wb.create_sheet(n)
    for taken in ("Sheet", "sheet", "OTHER"):
        with pytest.raises(ValueError, match="already has a sheet"):
            wb.create_sheet(taken)
    assert [ws.title for ws in wb] == names
    assert [wb[i].title for i in range(len(names))] == names
    wb[20]["A1"] = "first"
    assert wb["Sheet"]["A1"].value == "first"
    with pytest.raises(KeyError):
        wb["SHEET"]
    with pytest.raises(IndexError, match="Sheet index out of range"):
        wb[len(names)]


def test_sheets_share_the_workbook_strings(tmp_xlsx):
    wb = Workbook()
    a, b = wb.create_sheet("A"), wb.create_sheet("B")
    a["A1"] = "same"
    b["A1"] = "same"
    b["A2"] = "other"
    wb.save(tmp_xlsx)
    back = load_workbook(tmp_xlsx)
    assert [back["A"]["A1"].value, back["B"]["A1"].value, back["B"]["A2"].value] == [
        "same", "same", "other"]


def test_new_sheet_defaults():
    ws = Workbook().create_sheet()
    assert ws.title == "Sheet"
    assert (ws.max_row, ws.max_column) == (0, 0)
    assert ws.show_gridlines is True
    assert ws.zoom_scale == 0
    assert ws.tab_color is None
    assert ws.freeze_panes is None
    assert ws.auto_filter_ref is None
    assert ws.merged_cells == ()


def test_defined_name_replaced_per_scope(tmp_xlsx):
    wb = Workbook()
    wb.create_sheet()
    wb.add_defined_name("X", "Sheet!$A$1")
    wb.add_defined_name("X", "Sheet!$B$2", hidden=1)
    assert wb.defined_names == {"X": "Sheet!$B$2"}
    wb.add_defined_name("X", "Sheet!$C$3", local_sheet_id=0)
    wb.add_defined_name("x", "Sheet!$D$4")
    assert wb.defined_names == {"X": "Sheet!$B$2", "x": "Sheet!$D$4"}
    assert wb[0].defined_names == {"X": "Sheet!$C$3"}
    wb.save(tmp_xlsx)
    root = ET.fromstring(saved_part(tmp_xlsx, "xl/workbook.xml"))
    names = [(e.get("name"), e.get("localSheetId"), e.get("hidden") in ("1", "true"), e.text)
             for e in root.iter(MAIN + "definedName")]
    assert names == [("X", None, True, "Sheet!$B$2"), ("X", "0", False, "Sheet!$C$3"),
                     ("x", None, False, "Sheet!$D$4")]


def test_column_setting_replaced_by_its_first_column(tmp_xlsx):
    wb = Workbook()
    ws = wb.create_sheet()
    ws.set_column_width("B", 20)
    ws.set_column_width(2, 12)
    ws.set_column_width("D", 8, hidden=True)
    ws["A1"] = 1
    wb.save(tmp_xlsx)
    cols = saved_elements(tmp_xlsx, "xl/worksheets/sheet1.xml", "col")
    assert [(c["min"], c["max"], float(c["width"])) for c in cols] == [
        ("2", "2", 12.0), ("4", "4", 8.0)]
    assert cols[1].get("hidden") in ("1", "true")


def test_column_range_from_file_narrowed_by_a_setting(tmp_xlsx):
    write_xlsx(tmp_xlsx, '<c r="A1"><v>1</v></c>')
    import zipfile
    with zipfile.ZipFile(tmp_xlsx) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    parts["xl/worksheets/sheet1.xml"] = parts["xl/worksheets/sheet1.xml"].replace(
        b"<sheetData>",
        b'<cols><col min="2" max="5" width="9" customWidth="1"/>'
        b'<col min="7" max="7" width="3" customWidth="1"/></cols><sheetData>')
    with zipfile.ZipFile(tmp_xlsx, "w") as z:
        for n, data in parts.items():
            z.writestr(n, data)
    wb = load_workbook(tmp_xlsx)
    wb[0].set_column_width(3, 30)
    wb[0].set_column_width(2, 15)
    wb.save(tmp_xlsx)
    cols = saved_elements(tmp_xlsx, "xl/worksheets/sheet1.xml", "col")
    assert sorted((int(c["min"]), int(c["max"]), float(c["width"])) for c in cols) == [
        (2, 2, 15.0), (3, 3, 30.0), (7, 7, 3.0)]


def test_row_setting_replaced(tmp_xlsx):
    wb = Workbook()
    ws = wb.create_sheet()
    ws.set_row_height(7, 30)
    ws.set_row_height(7, 15)
    ws["A7"] = 1
    ws["A2"] = 1
    wb.save(tmp_xlsx)
    rows = {r["r"]: r for r in saved_elements(tmp_xlsx, "xl/worksheets/sheet1.xml", "row")}
    assert float(rows["7"]["ht"]) == 15.0
    assert "ht" not in rows["2"]


def test_merges_kept_as_added_and_removed_one_at_a_time():
    ws = Workbook().create_sheet()
    for rng in ("A1:B2", "C3:D4", "A1:B2", "E5:F6"):
        ws.merge_cells(rng)
    ws.unmerge_cells("A1:B2")
    assert ws.merged_cells == ("C3:D4", "A1:B2", "E5:F6")
    ws.unmerge_cells("B2:A1")
    ws.unmerge_cells("G7:H8")
    assert ws.merged_cells == ("C3:D4", "A1:B2", "E5:F6")
    for rng in ("A1:B2", "E5:F6", "C3:D4"):
        ws.unmerge_cells(rng)
    assert ws.merged_cells == ()


@pytest.mark.parametrize("settings", [
    [(2, 10), (4, 20), (6, 30), (4, 21), (3, 15), (4, 22), (7, 40), (2, 11)],
    [(9, 1), (8, 2), (9, 3), (1, 4), (8, 5)],
    [(r, r) for r in range(1, 200)] + [(100, 250), (250, 1), (50, 2)],
])
def test_row_and_column_settings_replace_in_any_order(tmp_xlsx, settings):
    wb = Workbook()
    ws = wb.create_sheet()
    expected_rows, expected_cols = {}, {}
    for n, h in settings:
        ws.set_row_height(n, h)
        ws.set_column_width(n, h)
        expected_rows[n] = float(h)
        expected_cols[n] = float(h)
    ws["A1"] = 1
    wb.save(tmp_xlsx)
    part = "xl/worksheets/sheet1.xml"
    rows = [(int(r["r"]), float(r["ht"])) for r in saved_elements(tmp_xlsx, part, "row")
            if "ht" in r]
    cols = [(int(c["min"]), float(c["width"])) for c in saved_elements(tmp_xlsx, part, "col")]
    assert sorted(rows) == sorted(expected_rows.items())
    assert sorted(cols) == sorted(expected_cols.items())
