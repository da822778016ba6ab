"""Sheet management: names and their rules, order, removal, copies, the
active sheet, and what each does to references elsewhere in the workbook."""
import os
import re
import zipfile

import pytest

from tabrix import Chart, DataValidation, Workbook, load_workbook

from oracles import calamine_values, libreoffice_csv, needs_libreoffice


@pytest.mark.parametrize("name, rule", [
    ("", "must not be empty"),
    ("x" * 32, "at most 31 characters"),
    ("a/b", r"must not contain any of \[ \] : \* \? / \\"),
    ("a[1]", "must not contain"),
    ("q?", "must not contain"),
    ("back\\slash", "must not contain"),
    ("'quoted", "apostrophe"),
    ("quoted'", "apostrophe"),
    ("History", "reserved"),
    ("history", "reserved"),
    ("DATA", "already has a sheet"),
])
def test_bad_sheet_names(name, rule):
    wb = Workbook()
    ws = wb.create_sheet("Data")
    with pytest.raises(ValueError, match=re.escape(f"Invalid sheet name {name!r}: ") + ".*" + rule):
        wb.create_sheet(name)
    other = wb.create_sheet("Other")
    with pytest.raises(ValueError, match=rule):
        other.title = name
    assert wb.sheetnames == ["Data", "Other"]
    assert ws.title == "Data"


@pytest.mark.parametrize("name", ["x" * 31, "é" * 31, "it's", "Sheet 1", "1", "A1", "data2"])
def test_good_sheet_names(name, tmp_path):
    wb = Workbook()
    ws = wb.create_sheet(name)
    ws["A1"] = 1
    path = tmp_path / "b.xlsx"
    wb.save(str(path))
    assert load_workbook(str(path)).sheetnames == [name]


def test_title_may_change_its_own_case_and_type_is_checked():
    wb = Workbook()
    ws = wb.create_sheet("data")
    ws.title = "Data"
    assert wb.sheetnames == ["Data"]
    with pytest.raises(TypeError, match="must be a str"):
        ws.title = 5


def test_container_protocol_and_order():
    wb = Workbook()
    a, b, c = wb.create_sheet("A"), wb.create_sheet("B"), wb.create_sheet("C")
    first = wb.create_sheet("First", 0)
    wb.create_sheet("Second", index=-1)
    assert wb.sheetnames == ["First", "A", "B", "Second", "C"]
    assert "B" in wb and "b" not in wb and 3 not in wb
    assert len(wb) == 5 and wb.index(first) == 0 and wb.index(c) == 4
    wb.move_sheet(c, -4)
    assert wb.sheetnames == ["C", "First", "A", "B", "Second"]
    wb.move_sheet("C", 100)
    assert wb.sheetnames[-1] == "C"
    wb.remove(a)
    del wb["B"]
    assert wb.sheetnames == ["First", "Second", "C"]
    with pytest.raises(ValueError, match="no longer in the workbook"):
        wb.index(a)
    with pytest.raises(KeyError):
        del wb["B"]
    with pytest.raises(ValueError, match="another workbook"):
        wb.index(Workbook().create_sheet())
    # A removed sheet's view still works, unsaved.
    b["A1"] = 1
    assert b["A1"].value == 1


def renamed_workbook():
    wb = Workbook()
    data = wb.create_sheet("Data")
    calc = wb.create_sheet("Calc")
    for r in range(1, 4):
        data.cell(r, 1, r * 10)
    calc["A1"] = "=SUM(Data!A1:A3)"
    calc["A2"] = "=data!A1&\"Data!A1\""
    calc["A3"] = "='Data'!$A$2*2"
    data["B1"] = "=A1+Data!A2"
    wb.add_defined_name("total", "Data!$A$1:$A$3")
    dv = DataValidation(type="list", formula1="Data!$A$1:$A$3", sqref="C1")
    calc.add_data_validation(dv)
    chart = Chart("bar")
    chart.add_series("Data!$A$1:$A$3", title="Data!$B$1")
    calc.add_chart(chart, "E1")
    calc["D1"].hyperlink = "#Data!A2"

    data.title = "My Data"
    return wb


def test_rename_rewrites_references_everywhere(tmp_path):
    wb = renamed_workbook()
    data, calc = wb["My Data"], wb["Calc"]
    assert calc["A1"].formula == "=SUM('My Data'!A1:A3)"
    assert calc["A2"].formula == "='My Data'!A1&\"Data!A1\""
    assert calc["A3"].formula == "='My Data'!$A$2*2"
    assert data["B1"].formula == "=A1+'My Data'!A2"
    assert wb.defined_names["total"] == "'My Data'!$A$1:$A$3"
    assert calc.data_validations[0].formula1 == "'My Data'!$A$1:$A$3"
    assert calc.charts[0].series[0]["values"] == "'My Data'!$A$1:$A$3"
    assert calc.charts[0].series[0]["title"] == "'My Data'!$B$1"
    assert calc["D1"].hyperlink == "#'My Data'!A2"

    path = str(tmp_path / "renamed.xlsx")
    wb.save(path)
    assert calamine_values(path)["My Data"][0][0] == 10


@needs_libreoffice
def test_renamed_references_compute_in_libreoffice(tmp_path):
    path = str(tmp_path / "renamed.xlsx")
    renamed_workbook().save(path)
    lo = libreoffice_csv(path)
    assert lo["Calc"][0][0] == "60" and lo["Calc"][2][0] == "40"


def test_remove_makes_references_ref_errors_and_drops_scoped_names():
    wb = Workbook()
    keep = wb.create_sheet("Keep")
    gone = wb.create_sheet("Gone")
    last = wb.create_sheet("Last")
    keep["A1"] = "=Gone!A1+1"
    keep["A2"] = "=SUM(Gone!A1:B2,Keep!A3)"
    wb.add_defined_name("g", "Gone!$A$1")
    wb.add_defined_name("local", "Gone!$A$1", local_sheet_id=1)
    wb.add_defined_name("on_last", "Last!$A$1", local_sheet_id=2)
    wb.remove(gone)
    assert keep["A1"].formula == "=#REF!+1"
    assert keep["A2"].formula == "=SUM(#REF!,Keep!A3)"
    assert wb.defined_names == {"g": "#REF!"}
    assert keep.defined_names == {} and last.defined_names == {"on_last": "Last!$A$1"}


def test_copy_worksheet_copies_the_sheet_and_names_it(tmp_path):
    wb = Workbook()
    ws = wb.create_sheet("Data")
    ws["A1"] = "text"
    ws["A2"] = 2.5
    ws["A3"] = "=A2*2"
    ws.merge_cells("B1:C2")
    ws.set_column_width("A", 20)
    ws.set_row_height(2, 30)
    ws.freeze_panes = "A2"
    ws.tab_color = "FF0000"
    dv = DataValidation(type="whole", sqref="D1")
    ws.add_data_validation(dv)
    wb.add_defined_name("_xlnm.Print_Area", "Data!$A$1:$C$3", local_sheet_id=0)
    copy = wb.copy_worksheet(ws)
    again = wb.copy_worksheet(ws)
    assert (copy.title, again.title) == ("Data Copy", "Data Copy2")
    long_copy = wb.copy_worksheet(wb.create_sheet("y" * 31))
    assert long_copy.title == "y" * 26 + " Copy"
    assert [copy[c].value for c in ("A1", "A2")] == ["text", 2.5] and copy["A3"].formula == "=A2*2"
    assert copy.merged_cells == ws.merged_cells and copy.freeze_panes == "A2"
    assert copy.tab_color == ws.tab_color and len(copy.data_validations) == 1
    # The copy is independent of its source.
    copy["A1"] = "changed"
    assert ws["A1"].value == "text"
    path = str(tmp_path / "copy.xlsx")
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        book = z.read("xl/workbook.xml").decode()
    assert "localSheetId=\"1\">'Data Copy'!$A$1:$C$3<" in book
    back = load_workbook(path)
    assert back["Data Copy"]["A1"].value == "changed"
    assert back["Data Copy"].merged_cells == back["Data"].merged_cells
    assert calamine_values(path)["Data Copy2"][0][0] == "text"


def test_active_sheet(tmp_path):
    wb = Workbook()
    a, b = wb.create_sheet("A"), wb.create_sheet("B")
    assert wb.active.title == "A"
    wb.active = 1
    assert wb.active.title == "B"
    wb.active = a
    assert wb.active.title == "A"
    wb.active = b
    for bad, exc in [(5, IndexError), (-1, IndexError), ("A", TypeError), (None, TypeError)]:
        with pytest.raises(exc):
            wb.active = bad
    wb.move_sheet(b, -1)
    assert wb.active.title == "B"
    path = str(tmp_path / "active.xlsx")
    wb.save(path)
    wb.remove(b)
    assert wb.active.title == "A"


def test_saving_without_sheets_is_refused_and_leaves_the_target(tmp_path):
    path = tmp_path / "old.xlsx"
    path.write_bytes(b"old contents")
    with pytest.raises(ValueError, match="a workbook needs at least one sheet"):
        Workbook().save(str(path))
    assert path.read_bytes() == b"old contents"
    wb = Workbook()
    del wb[wb.create_sheet("Only").title]
    with pytest.raises(ValueError, match="at least one sheet"):
        wb.save(str(tmp_path / "new.xlsx"))
    assert not os.path.exists(tmp_path / "new.xlsx")


def test_removal_keeps_a_visible_sheet_and_the_active_one_visible():
    wb = Workbook()
    shown, hidden = wb.create_sheet("Shown"), wb.create_sheet("Hidden")
    hidden.sheet_state = "hidden"
    with pytest.raises(ValueError, match="last visible sheet"):
        wb.remove(shown)
    assert wb.copy_worksheet(hidden).sheet_state == "hidden"
    third = wb.create_sheet("Third")
    wb.active = third
    wb.remove(third)
    assert wb.active.title == "Shown"
