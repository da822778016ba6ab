"""The extent of a sheet, its values, and the widths and heights it sets."""
import pytest

import tabrix


def test_extent_of_empty_and_filled_sheets():
    ws = tabrix.Workbook().create_sheet("S")
    assert (ws.min_row, ws.min_column, ws.max_row, ws.max_column) == (1, 1, 0, 0)
    assert ws.dimensions == "A1:A1"
    assert list(ws.values) == []
    ws["D3"] = 1
    ws["B7"] = "x"     # a later row with a lower column
    ws["AA5"] = 2.5
    assert (ws.min_row, ws.min_column, ws.max_row, ws.max_column) == (3, 2, 7, 27)
    assert ws.dimensions == "B3:AA7"
    rows = list(ws.values)
    assert rows == list(ws.iter_rows(values_only=True))
    assert [r[3] for r in rows] == [1, None, None] and rows[2][1] == "x"


def test_extent_after_a_round_trip(tmp_path):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    ws["C2"] = "a"
    ws["E9"] = 3
    wb.save(tmp_path / "b.xlsx")
    back = tabrix.load_workbook(tmp_path / "b.xlsx")["S"]
    assert (back.dimensions, back.min_row, back.min_column) == ("C2:E9", 2, 3)


def test_column_widths_and_row_heights(tmp_path):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    ws.set_column_width("C", 12.5)
    ws.set_column_width(30, 4)
    ws.set_row_height(5, 30)
    wb.save(tmp_path / "b.xlsx")
    for sheet in (ws, tabrix.load_workbook(tmp_path / "b.xlsx")["S"]):
        assert (sheet.column_width("C"), sheet.column_width(3)) == (12.5, 12.5)
        assert (sheet.column_width("AD"), sheet.column_width("D")) == (4.0, None)
        assert (sheet.row_height(5), sheet.row_height(4)) == (30.0, None)


@pytest.mark.parametrize("call, error, message", [
    (lambda ws: ws.column_width(0), ValueError, "Invalid column"),
    (lambda ws: ws.column_width("XFE"), ValueError, "Column must be <= 16384"),
    (lambda ws: ws.column_width(1.5), TypeError, "col must be str or int"),
    (lambda ws: ws.row_height(0), ValueError, "Row must be >= 1"),
    (lambda ws: ws.row_height(1048577), ValueError, "Row must be <= 1048576"),
    (lambda ws: ws.row_height("1"), TypeError, "row must be an int"),
])
def test_width_and_height_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call(tabrix.Workbook().create_sheet("S"))


def test_cell_position():
    cell = tabrix.Workbook().create_sheet("S")["AB12"]
    assert (cell.coordinate, cell.row, cell.column) == ("AB12", 12, 28)


def test_rows_of_values_are_left_to_reference_counting(tmp_path):
    import datetime
    import gc
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    ws.append([1, 2.5, "text", True, None, datetime.datetime(2024, 5, 6, 7, 8, 9)])
    ws.append([datetime.date(2020, 1, 2), datetime.time(3, 4), "=A1+1", False])
    ws["C4"] = "after an empty row"
    wb.save(tmp_path / "v.xlsx")
    for sheet in (ws, tabrix.load_workbook(tmp_path / "v.xlsx")["S"]):
        rows = list(sheet.iter_rows(values_only=True))
        assert len(rows) == 3 and rows[0][2] == "text"
        assert not any(gc.is_tracked(r) for r in rows)
        assert not any(gc.is_tracked(r) for r in sheet.values)
        assert not any(gc.is_tracked(c) for c in sheet.iter_cols(values_only=True))
        # Rows of cells hold objects that can lead back to the sheet.
        assert all(gc.is_tracked(r) for r in sheet.iter_rows())
        assert all(gc.is_tracked(c) for c in sheet.iter_cols())
