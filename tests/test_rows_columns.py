"""Inserting, deleting and moving rows, columns and ranges: the cells move
and every reference into the moved area follows, as a spreadsheet user
expects."""
import re
import zipfile

import pytest

from tabrix import (Chart, Comment, ConditionalFormattingRule, DataValidation, Workbook,
                    load_workbook)

from oracles import calamine_values, libreoffice_csv, needs_libreoffice


def build():
    wb = Workbook()
    d = wb.create_sheet("Data")
    o = wb.create_sheet("Other")
    for r in range(1, 6):
        d.cell(r, 1, r)          # A1:A5 = 1..5
        d.cell(r, 2, r * 10)     # B1:B5 = 10..50
    d["C1"] = "=SUM(A1:A5)"
    d["C2"] = "=A3*$B$4"
    o["A1"] = "=Data!A4+SUM(Data!A:A)"
    o["A2"] = "=SUM(Data!3:4)"
    return wb, d, o


# op, args, formulas expected afterwards at (sheet, cell)
CASES = [
    ("insert_rows", (2,), {("Data", "C1"): "=SUM(A1:A6)", ("Data", "C3"): "=A4*$B$5",
                           ("Other", "A1"): "=Data!A5+SUM(Data!A:A)",
                           ("Other", "A2"): "=SUM(Data!4:5)"}),
    ("insert_rows", (1, 3), {("Data", "C4"): "=SUM(A4:A8)", ("Data", "C5"): "=A6*$B$7",
                             ("Other", "A1"): "=Data!A7+SUM(Data!A:A)"}),
    ("delete_rows", (3,), {("Data", "C1"): "=SUM(A1:A4)", ("Data", "C2"): "=#REF!*$B$3",
                           ("Other", "A1"): "=Data!A3+SUM(Data!A:A)",
                           ("Other", "A2"): "=SUM(Data!3:3)"}),
    ("delete_rows", (1, 5), {("Other", "A1"): "=Data!#REF!+SUM(Data!A:A)",
                             ("Other", "A2"): "=SUM(Data!#REF!)"}),
    ("insert_cols", (1,), {("Data", "D1"): "=SUM(B1:B5)", ("Data", "D2"): "=B3*$C$4",
                           ("Other", "A1"): "=Data!B4+SUM(Data!B:B)"}),
    ("delete_cols", (1,), {("Data", "B1"): "=SUM(#REF!)", ("Data", "B2"): "=#REF!*$A$4",
                           ("Other", "A1"): "=Data!#REF!+SUM(Data!#REF!)",
                           ("Other", "A2"): "=SUM(Data!3:4)"}),
]


@pytest.mark.parametrize("op, args, formulas", CASES)
def test_formulas_follow_the_cells(op, args, formulas):
    wb, d, o = build()
    getattr(d, op)(*args)
    for (sheet, ref), text in formulas.items():
        assert wb[sheet][ref].formula == text, (sheet, ref)


@pytest.mark.parametrize("op, args, column_a", [
    ("insert_rows", (2, 2), [1, None, None, 2, 3, 4, 5]),
    ("delete_rows", (2, 2), [1, 4, 5, None, None, None, None]),
    ("delete_rows", (5, 100), [1, 2, 3, 4, None, None, None]),
])
def test_cells_move(op, args, column_a):
    wb, d, o = build()
    getattr(d, op)(*args)
    assert [d.cell(r, 1).value for r in range(1, 8)] == column_a


def test_sizes_ranges_and_anchors_move(tmp_path):
    wb, d, o = build()
    d.set_row_height(3, 30)
    d.set_column_width("B", 25)
    d.merge_cells("A4:B5")
    d["A5"].comment = Comment("note", "me")
    d.add_data_validation(DataValidation(type="whole", sqref="B3:B5 D9"))
    d.add_conditional_formatting("A3:A5", ConditionalFormattingRule(
        type="expression", formula="A3>2"))
    d.auto_filter_ref = "A1:B5"
    chart = Chart("bar")
    chart.add_series("Data!$B$1:$B$5")
    d.add_chart(chart, "E4")
    wb.add_defined_name("_xlnm.Print_Area", "Data!$A$1:$B$5", local_sheet_id=0)
    d["A1"].hyperlink = "#A5"
    d["A2"].hyperlink = "https://example.com/A5"
    d.insert_rows(2, 2)
    d.insert_cols(1)
    assert d["B1"].hyperlink == "#B7" and d["B4"].hyperlink == "https://example.com/A5"
    assert d.merged_cells == ("B6:C7",)
    assert d.auto_filter_ref == "B1:C7"
    assert d.data_validations[0].sqref == "C5:C7 E11"
    [(sqref, [rule])] = d.conditional_formatting
    assert (sqref, rule.formula) == ("B5:B7", "B5>2")
    assert d["B7"].comment.text == "note" and d["A5"].comment is None
    assert d.charts[0].series[0]["values"] == "Data!$C$1:$C$7"
    assert d.print_area == "B1:C7"
    path = str(tmp_path / "moved.xlsx")
    wb.save(path)
    back = load_workbook(path)
    assert back["Data"]["B7"].comment.text == "note"
    assert back["Data"].merged_cells == ("B6:C7",)
    with zipfile.ZipFile(path) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    assert re.search(r'<row r="5"[^>]*ht="30"', sheet)
    assert re.search(r'<col min="3" max="3" width="25"', sheet)


def test_move_range():
    wb, d, o = build()
    d.move_range("A1:A2", rows=10, cols=3)
    assert d["D11"].value == 1 and d["D12"].value == 2 and d["A1"].value is None
    # References wholly inside the moved cells follow them; others stay.
    assert d["C1"].formula == "=SUM(A1:A5)"
    d["F1"] = "=A3+B3"
    d.move_range("A3:B3", rows=-2, cols=0)
    assert d["F1"].formula == "=A1+B1" and d["A1"].value == 3
    d["H1"] = "=G1"
    d.move_range("H1", cols=1, translate=True)
    assert d["I1"].formula == "=H1"
    for bad in ("A0", "A:A", "nonsense"):
        with pytest.raises(ValueError, match="invalid range"):
            d.move_range(bad, rows=1)
    with pytest.raises(ValueError, match="leaves the sheet"):
        d.move_range("A1", rows=-1)


def test_insertion_that_would_push_cells_off_the_sheet_is_refused():
    wb = Workbook()
    ws = wb.create_sheet()
    ws["A1048570"] = "near the end"
    ws["XFA1"] = "near the right"
    with pytest.raises(ValueError, match="past the last row of the sheet"):
        ws.insert_rows(5, 7)
    with pytest.raises(ValueError, match="past the last column"):
        ws.insert_cols(1, 4)
    assert ws["A1048570"].value == "near the end" and ws["XFA1"].value == "near the right"
    ws.insert_rows(1048571, 100)  # below every cell: nothing moves off
    ws.insert_rows(5, 6)
    assert ws["A1048576"].value == "near the end"


@pytest.mark.parametrize("op", ["insert_rows", "delete_rows", "insert_cols", "delete_cols"])
@pytest.mark.parametrize("args, message", [
    ((0,), "idx must be from 1"), ((2**21,), "idx must be from 1"),
    ((1, -1), "amount must not be negative"),
])
def test_bad_arguments(op, args, message):
    wb, d, o = build()
    with pytest.raises(ValueError, match=message):
        getattr(d, op)(*args)
    assert d["C1"].formula == "=SUM(A1:A5)"


def lo_workbook():
    wb = Workbook()
    d = wb.create_sheet("Data")
    for r in range(1, 6):
        d.cell(r, 1, r)
    d["B1"] = "=SUM(A1:A5)"
    d["B2"] = "=A5*2"
    s = wb.create_sheet("Sum")
    s["A1"] = "=SUM(Data!A1:A5)+Data!A5"
    d.insert_rows(3, 2)
    d["A3"] = 100
    d.delete_rows(1)
    return wb


def test_saved_after_row_edits_reads_back_in_calamine(tmp_path):
    path = str(tmp_path / "rows.xlsx")
    lo_workbook().save(path)
    assert [row[0] for row in calamine_values(path)["Data"]] == [2, 100, "", 3, 4, 5]


@needs_libreoffice
def test_saved_after_row_edits_computes_in_libreoffice(tmp_path):
    path = str(tmp_path / "rows.xlsx")
    lo_workbook().save(path)
    lo = libreoffice_csv(path)
    # Data: A = 2, 100, "", 3, 4, 5; B1 (was B2) = A5 * 2 of the old layout.
    assert lo["Data"][0][1] == "10"
    assert lo["Sum"][0][0] == str(2 + 100 + 3 + 4 + 5 + 5)
