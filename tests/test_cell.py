import datetime

import pytest

import _tabrix
from tabrix import Workbook, load_workbook


@pytest.fixture
def ws():
    return Workbook().create_sheet()


def test_view_made_before_the_value_shows_it_later(ws):
    c = ws["B2"]
    assert (c.value, c.data_type, c.formula, c.hyperlink) == (None, "n", None, None)
    ws["B2"] = 3
    assert c.value == 3.0
    other = ws.cell(2, 2)
    other.value = "changed"
    assert c.value == "changed" and c.data_type == "s"


def test_formula_through_value(ws):
    c = ws["A1"]
    c.value = "=SUM(A1:A3)"
    assert (c.formula, c.data_type, c.value) == ("=SUM(A1:A3)", "f", None)
    c.value = "="
    assert (c.formula, c.data_type) == ("=", "f")
    c.value = 4
    assert (c.formula, c.data_type, c.value) == (None, "n", 4.0)
    with pytest.raises(AttributeError):
        c.formula = "=1"


@pytest.mark.parametrize("value, expected, data_type", [
    (True, True, "b"),
    (2, 2.0, "n"),
    ("x", "x", "s"),
    (datetime.date(2024, 1, 1), datetime.date(2024, 1, 1), "d"),
    (datetime.datetime(2024, 1, 1, 12, 0, 0, 500000),
     datetime.datetime(2024, 1, 1, 12, 0, 0, 500000), "d"),
])
def test_value_round_trip_through_a_cell(ws, value, expected, data_type):
    c = ws["C3"]
    c.value = value
    assert c.value == expected and type(c.value) is type(expected)
    assert c.data_type == data_type


def test_value_errors(ws):
    c = ws["A1"]
    c.value = 1
    with pytest.raises(TypeError, match="^Cannot delete cell value$"):
        del c.value
    with pytest.raises(ValueError, match="embedded null character"):
        c.value = "a\0b"
    assert c.value == 1.0


def test_none_clears_the_value_but_keeps_the_record(ws):
    c = ws["B2"]
    c.hyperlink = "https://example.com"
    c.value = 5
    c.value = None
    assert c.value is None and c.data_type == "n"
    assert c.hyperlink == "https://example.com"
    assert ws.max_row == 2
    ws["D9"].value = None  # no record, nothing stored
    assert ws.max_row == 2


@pytest.mark.parametrize("row, column, coordinate, letter", [
    (5, 3, "C5", "C"),
    (1, 28, "AB1", "AB"),
    (5, 28, "AB5", "AB"),
    (1048576, 16384, "XFD1048576", "XFD"),
])
def test_position_attributes(ws, row, column, coordinate, letter):
    c = ws.cell(row=row, column=column)
    assert (c.row, c.column, c.coordinate, c.column_letter) == (row, column, coordinate, letter)


@pytest.mark.parametrize("name", ["row", "column", "coordinate", "column_letter", "data_type"])
def test_read_only_attributes(ws, name):
    with pytest.raises(AttributeError):
        setattr(ws["A1"], name, 1)


def test_repr(ws):
    assert repr(ws["B7"]) == "<Cell 'Sheet'.B7>"
    wb = Workbook()
    assert repr(wb.create_sheet("Données")["A1"]) == "<Cell 'Données'.A1>"


def test_hyperlink(ws):
    c = ws["B2"]
    c.hyperlink = "https://example.com/ü"
    assert c.hyperlink == "https://example.com/ü"
    assert (ws.max_row, ws.max_column, c.value, c.data_type) == (2, 2, None, "n")
    c.hyperlink = None
    assert c.hyperlink is None and ws.max_row == 2
    c.hyperlink = "#Sheet!A1"
    del c.hyperlink
    assert c.hyperlink is None
    del ws["Z9"].hyperlink  # nothing to clear: no record is made
    ws["Z10"].hyperlink = None
    assert ws.max_row == 2


@pytest.mark.parametrize("bad, error, message", [
    (5, TypeError, "hyperlink must be a string or None"),
    (b"https://x", TypeError, "hyperlink must be a string or None"),
    ("https://x\0y", ValueError, "embedded null character"),
])
def test_hyperlink_errors(ws, bad, error, message):
    c = ws["A1"]
    c.hyperlink = "kept"
    with pytest.raises(error) as e:
        c.hyperlink = bad
    assert str(e.value) == message
    assert c.hyperlink == "kept"


def test_hyperlink_saved_and_loaded(tmp_xlsx):
    wb = Workbook()
    ws = wb.create_sheet()
    ws["A1"] = "link"
    ws["A1"].hyperlink = "https://example.com/?a=1&b=2"
    wb.save(tmp_xlsx)
    back = load_workbook(tmp_xlsx).active["A1"]
    assert back.value == "link" and back.hyperlink == "https://example.com/?a=1&b=2"


def test_docstrings():
    t = _tabrix.Cell
    docs = {
        "value": "Cell value", "row": "Row number (1-based)",
        "column": "Column number (1-based)", "coordinate": "Cell coordinate (e.g. 'A1')",
        "column_letter": "Column letter (e.g. 'A')", "data_type": "Data type character",
        "formula": "Formula text (e.g. '=SUM(A1:A10)'), or None",
        "hyperlink": "Cell hyperlink URL", "comment": "Comment/Note on this cell (returns a copy; assign a Comment or None to change it)",
        "number_format": "Number format string", "font": "Cell font", "fill": "Cell fill",
        "border": "Cell border", "alignment": "Cell alignment",
    }
    for name, doc in docs.items():
        assert getattr(t, name).__doc__ == doc, name


# ---- row iteration ----

@pytest.fixture
def sparse(ws):
    ws["A3"] = "a3"
    ws["C3"] = 3
    ws["B5"] = True
    return ws


def test_row_iterator_is_its_own_iterator(sparse):
    it = sparse.iter_rows()
    assert iter(it) is it
    assert type(it).__name__ == "RowIterator" and type(it).__module__ == "tabrix"


def test_rows_with_values_skip_empty_rows(sparse):
    assert list(sparse.iter_rows(values_only=True)) == [
        ("a3", None, 3.0), (None, True, None)]


def test_rows_of_cells_cover_the_whole_window(sparse):
    rows = list(sparse.iter_rows())
    assert [[c.coordinate for c in r] for r in rows] == [["A3", "B3", "C3"], ["A5", "B5", "C5"]]
    assert rows[0][1].value is None and rows[1][1].value is True


def test_row_whose_cells_lie_outside_the_window_still_yields(ws):
    ws["A1"] = "only"
    assert list(ws.iter_rows(min_col=1, max_col=1, values_only=True)) == [(None,)]
    assert [[c.coordinate for c in r] for r in ws.iter_rows(min_col=1, max_col=2)] == [["B1", "C1"]]


def test_iterator_is_exhausted_for_good(sparse):
    it = sparse.iter_rows(values_only=True)
    assert len(list(it)) == 2
    sparse["A9"] = "late"
    assert list(it) == []


def test_cells_stored_during_iteration_do_not_repeat_rows(ws):
    for r in range(1, 6):
        ws.cell(r, 2).value = r
    seen = []
    for row in ws.iter_rows(max_col=1, values_only=True):
        seen.append(row[1])
        ws.cell(1, 1).value = "inserted before the position"
    assert seen == [1.0, 2.0, 3.0, 4.0, 5.0]
