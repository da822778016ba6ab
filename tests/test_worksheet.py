import datetime
import math

import pytest

from tabrix import Workbook, load_workbook


@pytest.fixture
def ws():
    return Workbook().create_sheet()


def values(ws):
    return [list(r) for r in ws.iter_rows(values_only=True)]


# ---- item access ----

def test_reading_a_key_stores_nothing(ws):
    c = ws["B3"]
    assert c.value is None and ws.max_row == 0 and ws.max_column == 0
    ws["B3"] = 1
    assert (ws.max_row, ws.max_column) == (3, 2)
    assert c.value == 1.0


@pytest.mark.parametrize("key, error, message", [
    ("a1", ValueError, "Invalid cell reference: a1"),
    ("", ValueError, "Invalid cell reference: "),
    ("A1\0", ValueError, "Invalid cell reference: A1\0"),
    ("A1\0:B2", ValueError, "Invalid cell reference: A1\0:B2"),
    ("XFE1", ValueError, "Cell reference outside the sheet: XFE1 (the last cell is XFD1048576)"),
    ("A1048577", ValueError, "Cell reference outside the sheet: A1048577 (the last cell is XFD1048576)"),
    ("A1:", ValueError, "Invalid range reference: A1:"),
    (":A1", ValueError, "Invalid range reference: :A1"),
    ("A1:B2:C3", ValueError, "Invalid range reference: A1:B2:C3"),
    ("A" * 31 + ":B1", ValueError, "Invalid range reference: " + "A" * 31 + ":B1"),
    ("A" * 32 + ":B1", ValueError, "Invalid range reference: " + "A" * 32 + ":B1"),
    ("A1:" + "B" * 32, ValueError, "Invalid range reference: A1:" + "B" * 32),
    ((0, 1), ValueError, "Row and column must be >= 1"),
    ((1, -(2**70)), ValueError, "Row and column must be >= 1"),
    ((1048577, 1), ValueError, "Row must be <= 1048576"),
    ((1, 16385), ValueError, "Column must be <= 16384"),
    ((1, 2**70), ValueError, "Column must be <= 16384"),
    ((1, 2, 3), TypeError, "Worksheet key must be a string or (row, col) tuple"),
    ((1,), TypeError, "Worksheet key must be a string or (row, col) tuple"),
    ([1, 2], TypeError, "Worksheet key must be a string or (row, col) tuple"),
    (5, TypeError, "Worksheet key must be a string or (row, col) tuple"),
    ((1, "A"), TypeError, "Tuple key must be (int, int)"),
    ((1.0, 2), TypeError, "Tuple key must be (int, int)"),
])
def test_read_key_errors(ws, key, error, message):
    with pytest.raises(error) as e:
        ws[key]
    assert str(e.value) == message


def test_tuple_keys_reach_the_last_cell(ws):
    far = ws[(1048576, 16384)]
    assert (far.row, far.column, far.coordinate) == (1048576, 16384, "XFD1048576")
    assert ws[(True, 2)].coordinate == "B1"


def test_range_key_is_ordered_and_stores_nothing(ws):
    block = ws["C3:A1"]
    assert [[c.coordinate for c in row] for row in block] == [
        ["A1", "B1", "C1"], ["A2", "B2", "C2"], ["A3", "B3", "C3"]]
    assert ws["B1:B1"][0][0].coordinate == "B1"
    assert ws.max_row == 0


@pytest.mark.parametrize("ask, message", [
    (lambda ws: ws["A1:XFD1048576"],
     "range A1:XFD1048576 has 17179869184 cells (1048576 rows x 16384 columns)"),
    (lambda ws: ws.iter_cols(max_row=1048575, max_col=16383),
     "iter_cols() window has 17179869184 cells (1048576 rows x 16384 columns)"),
])
def test_huge_blocks_fail_saying_what_was_asked(ws, ask, message):
    with pytest.raises(MemoryError) as e:
        ask(ws)
    assert str(e.value) == message + "; at most 2147483648 cells can be made at once"


@pytest.mark.parametrize("key, error, message", [
    ((1, 2), TypeError, "Worksheet key must be a string"),
    (1, TypeError, "Worksheet key must be a string"),
    ("A1:B2", TypeError, "Cannot assign to a range reference; assign individual cells instead"),
    ("a1", ValueError, "Invalid cell reference: a1"),
    ("", ValueError, "Invalid cell reference: "),
    ("B2\0", ValueError, "Invalid cell reference: B2\0"),
])
def test_write_key_errors(ws, key, error, message):
    with pytest.raises(error) as e:
        ws[key] = 5
    assert str(e.value) == message
    assert ws.max_row == 0


def test_cells_cannot_be_deleted_and_sheet_has_no_len(ws):
    ws["A1"] = 1
    with pytest.raises(TypeError, match="^Cannot delete worksheet cell$"):
        del ws["A1"]
    with pytest.raises(TypeError, match="^Cannot delete worksheet cell$"):
        del ws[(1, 1)]
    with pytest.raises(TypeError):
        len(ws)


def test_formula_by_assignment_and_text_by_append(ws):
    ws["A1"] = "=SUM(A2:A3)"
    ws.append(["=SUM(A1:A2)"])
    assert ws["A1"].data_type == "f" and ws["A1"].formula == "=SUM(A2:A3)"
    assert ws["A2"].data_type == "s" and ws["A2"].value == "=SUM(A1:A2)"


@pytest.mark.parametrize("call, coordinate, value", [
    (lambda ws: ws.cell(2, 3, 7), "C2", 7.0),
    (lambda ws: ws.cell(row=2, column=3, value="=A1"), "C2", None),
    (lambda ws: ws.cell(value="x"), "A1", "x"),
    (lambda ws: ws.cell(1, 1, datetime.date(2020, 1, 2)), "A1", datetime.date(2020, 1, 2)),
])
def test_cell_method_sets_a_given_value(ws, call, coordinate, value):
    c = call(ws)
    assert c.coordinate == coordinate and c.value == value
    assert ws[coordinate].value == value


def test_cell_method_value_none_leaves_the_cell(ws):
    ws["B2"] = "kept"
    assert ws.cell(2, 2, None).value == "kept"
    assert ws.cell(3, 3, value=None).value is None and ws.max_row == 2


def test_cell_method(ws):
    c = ws.cell(row=5, column=3)
    assert (c.row, c.column, c.coordinate) == (5, 3, "C5")
    assert ws.cell().coordinate == "A1"
    assert ws.cell(2).coordinate == "A2"
    assert ws.cell(1048576, 16384).coordinate == "XFD1048576"
    assert ws.max_row == 0


@pytest.mark.parametrize("args, message", [
    ((0, 1), "row and column must be >= 1"),
    ((1, 0), "row and column must be >= 1"),
    ((-5, -5), "row and column must be >= 1"),
    ((1048577, 1), "Row must be <= 1048576"),
    ((1, 16385), "Column must be <= 16384"),
])
def test_cell_method_limits(ws, args, message):
    with pytest.raises(ValueError) as e:
        ws.cell(*args)
    assert str(e.value) == message


def test_cell_method_argument_errors(ws):
    with pytest.raises(TypeError):
        ws.cell(1, 1, 5, 6)
    with pytest.raises(TypeError):
        ws.cell(row="1")
    with pytest.raises(TypeError):
        ws.cell(1, 1, 5, value=6)
    with pytest.raises(TypeError):
        ws.cell(1, row=2)
    with pytest.raises(OverflowError):
        ws.cell(2**64)
    assert ws.cell(column=2, row=3).coordinate == "B3"


# ---- append ----

def test_append_rows(ws):
    ws.append([1, None, "x"])
    assert values(ws) == [[1.0, None, "x"]]
    assert ws["B1"].data_type == "n" and ws.max_column == 3
    ws.append((2,))
    assert values(ws) == [[1.0, None, "x"], [2.0, None, None]]
    ws.append([None, None])  # stores nothing; the next row is still 3
    ws.append([3])
    assert ws["A3"].value == 3.0 and ws.max_row == 3


def test_append_follows_the_highest_stored_row(ws):
    ws["C10"] = "far"
    ws.append([1])
    assert ws["A11"].value == 1.0


class Money(float):
    pass


class Big(int):
    pass


class Name(str):
    pass


class Stamp(datetime.datetime):
    pass


class Shown:
    def __str__(self):
        return "shown"


@pytest.mark.parametrize("item, value, data_type", [
    (True, True, "b"),
    (False, False, "b"),
    (7, 7.0, "n"),
    (Big(8), 8.0, "n"),
    (2.5, 2.5, "n"),
    (Money(1.25), 1.25, "n"),
    (math.inf, math.inf, "n"),
    ("text", "text", "s"),
    (Name("sub"), "sub", "s"),
    ("", "", "s"),
    ("ünï€😀", "ünï€😀", "s"),
    (datetime.date(2024, 2, 29), datetime.date(2024, 2, 29), "d"),
    (datetime.datetime(2024, 1, 1, 12, 30, 15), datetime.datetime(2024, 1, 1, 12, 30, 15), "d"),
    (Stamp(2020, 5, 6, 7, 8, 9), datetime.datetime(2020, 5, 6, 7, 8, 9), "d"),
    (datetime.datetime(2024, 1, 1), datetime.datetime(2024, 1, 1), "d"),
    (datetime.time(10, 30), datetime.time(10, 30), "d"),
    (Shown(), "shown", "s"),
])
def test_append_conversions(ws, item, value, data_type):
    ws.append([item])
    c = ws["A1"]
    assert c.value == value and type(c.value) is type(value)
    assert c.data_type == data_type


def test_append_keeps_microseconds_like_item_assignment(ws):
    stamp = datetime.datetime(2024, 1, 1, 12, 0, 0, 500000)
    ws.append([stamp])
    ws["B1"] = stamp
    assert ws["A1"].value == ws["B1"].value == stamp


def test_appended_and_assigned_strings_share_the_table(tmp_xlsx):
    import zipfile
    wb = Workbook()
    ws = wb.create_sheet()
    ws.append(["same", "same", "other"])
    ws["A2"] = "same"
    wb.save(tmp_xlsx)
    sst = zipfile.ZipFile(tmp_xlsx).read("xl/sharedStrings.xml").decode()
    assert sst.count("<si>") == 2


@pytest.mark.parametrize("bad", [5, None, 2.5])
def test_append_argument_must_be_a_sequence(ws, bad):
    with pytest.raises(TypeError) as e:
        ws.append(bad)
    assert str(e.value) == "append() requires a sequence"
    assert ws.max_row == 0


def test_append_accepts_generators_and_strings(ws):
    ws.append(x * 2 for x in range(3))
    ws.append("ab")  # a str is a sequence of characters
    assert values(ws) == [[0.0, 2.0, 4.0], ["a", "b", None]]


def test_append_width_limit(ws):
    ws.append([1] * 16384)
    assert ws.max_column == 16384 and ws["XFD1"].value == 1.0
    with pytest.raises(ValueError) as e:
        ws.append([2] * 16385)
    assert str(e.value) == "append() accepts at most 16384 items, got 16385"
    assert ws.max_row == 1 and ws["A2"].value is None


class Broken:
    def __str__(self):
        raise RuntimeError("no text")


@pytest.mark.parametrize("bad, error, message", [
    (Broken(), RuntimeError, "no text"),
    (10**400, OverflowError, None),
    ("a\0b", ValueError, "embedded null character"),
    ("\ud800", UnicodeEncodeError, None),
    (b"ab", TypeError, "values of type bytes cannot be stored in a cell"),
    ([1], TypeError, "values of type list cannot be stored in a cell"),
    (datetime.date(1800, 1, 1), ValueError, "dates before 1900-01-01 cannot be stored in a "
     "workbook using the 1900 date system (got 1800-01-01)"),
])
def test_append_stores_a_whole_row_or_nothing(ws, bad, error, message):
    ws.append(["first"])
    with pytest.raises(error) as e:
        ws.append([1, "dropped", bad, "never"])
    if message:
        assert str(e.value) == message
    assert values(ws) == [["first"]] and ws.max_row == 1 and ws.max_column == 1
    ws.append([2])
    assert ws["A2"].value == 2.0


def test_append_item_whose_str_edits_the_sheet(ws):
    class Sneaky:
        def __str__(self):
            ws["A1"] = "sneaked"
            ws["Z5"] = "below"
            return "sneaky"

    ws.append([Sneaky(), "after"])
    assert ws["A1"].value == "sneaky"
    assert ws["B1"].value == "after"
    assert ws["Z5"].value == "below"
    coords = [c.coordinate for row in ws.iter_rows() for c in row if c.value is not None]
    assert coords == ["A1", "B1", "Z5"]


def test_append_item_whose_str_shrinks_the_list(ws):
    row = []

    class Shrinker:
        def __str__(self):
            row.clear()
            return "first"

    row.extend([Shrinker(), "gone", "gone"])
    ws.append(row)
    assert values(ws) == [["first"]]


def test_appended_rows_save_and_load(ws, tmp_xlsx):
    wb = Workbook()
    s = wb.create_sheet("S")
    for i in range(3000):
        s.append([i, f"r{i}", i % 2 == 0, None, i / 4])
    wb.save(tmp_xlsx)
    back = load_workbook(tmp_xlsx)["S"]
    rows = list(back.iter_rows(values_only=True))
    assert len(rows) == 3000
    assert rows[0] == (0.0, "r0", True, None, 0.0)
    assert rows[2999] == (2999.0, "r2999", False, None, 749.75)


# ---- iteration ----

@pytest.fixture
def rows_1_and_5(ws):
    ws["A1"] = 1
    ws["B1"] = 2
    ws["C5"] = 3
    return ws


def test_iterating_a_sheet_yields_values_of_stored_rows(rows_1_and_5):
    assert list(rows_1_and_5) == [(1.0, 2.0, None), (None, None, 3.0)]
    assert list(rows_1_and_5.__iter__()) == list(rows_1_and_5)
    assert list(iter(Workbook().create_sheet())) == []


def test_iter_cols_covers_every_position(rows_1_and_5):
    cols = rows_1_and_5.iter_cols(values_only=True)
    assert isinstance(cols, list)
    assert cols == [(1.0, None, None, None, None), (2.0, None, None, None, None),
                    (None, None, None, None, 3.0)]
    cells = rows_1_and_5.iter_cols(min_row=3, max_row=4, min_col=1, max_col=2)
    assert [[c.coordinate for c in col] for col in cells] == [["B4", "B5"], ["C4", "C5"]]


def test_iter_cols_on_empty_sheet(ws):
    cols = ws.iter_cols()
    assert len(cols) == 1 and len(cols[0]) == 1 and cols[0][0].coordinate == "A1"
    assert ws.iter_cols(values_only=True) == [(None,)]


@pytest.mark.parametrize("kwargs, expected", [
    ({}, [[1.0, 2.0, None], [None, None, 3.0]]),
    ({"min_row": 1}, [[None, None, 3.0]]),
    ({"max_row": 0}, [[1.0, 2.0, None]]),
    ({"min_row": 1, "max_row": 3}, []),
    ({"min_col": 1, "max_col": 1}, [[2.0], [None]]),
    ({"min_col": 5, "max_col": 6}, [[None, None], [None, None]]),
    ({"max_row": 100, "max_col": 3}, [[1.0, 2.0, None, None], [None, None, 3.0, None]]),
    # A maximum below its minimum yields nothing.
    ({"min_row": 3, "max_row": 2}, []),
    ({"min_col": 2, "max_col": 1}, []),
    ({"min_row": 10}, []),
    ({"min_row": 2**40}, []),
    ({"max_row": 2**40, "max_col": 2**40, "min_col": 16383}, [[None], [None]]),
    ({"min_col": 16384}, []),
])
def test_iter_rows_windows(rows_1_and_5, kwargs, expected):
    got = [list(r) for r in rows_1_and_5.iter_rows(values_only=True, **kwargs)]
    assert got == expected


@pytest.mark.parametrize("kwargs, message", [
    ({"min_row": -1}, "min_row must be >= 0"),
    ({"min_col": -1}, "min_col must be >= 0"),
])
def test_negative_minimums_are_refused(rows_1_and_5, kwargs, message):
    with pytest.raises(ValueError) as e:
        rows_1_and_5.iter_rows(**kwargs)
    assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        rows_1_and_5.iter_cols(**kwargs)
    assert str(e.value) == message


def test_iter_cols_windows(rows_1_and_5):
    assert rows_1_and_5.iter_cols(min_col=2, max_col=1) == []
    assert rows_1_and_5.iter_cols(min_row=4, max_row=3, values_only=True) == [(), (), ()]
    assert rows_1_and_5.iter_cols(min_row=3, min_col=2, values_only=True) == [(None, 3.0)]


def test_iteration_arguments(ws):
    with pytest.raises(TypeError):
        ws.iter_rows(min_row="0")
    with pytest.raises(TypeError):
        ws.iter_rows(bogus=1)
    assert list(ws.iter_rows(0, -1, 0, -1, True)) == []


def test_full_width_window_is_not_empty(ws):
    ws["XFD2"] = "last"
    ws["A2"] = "first"
    (row,) = ws.iter_rows(values_only=True)
    assert len(row) == 16384 and row[0] == "first" and row[-1] == "last"


def test_last_row_of_the_sheet(ws):
    ws.cell(1048576, 1).value = "bottom"
    ws["A1"] = "top"
    assert ws.max_row == 1048576
    got = list(ws.iter_rows(min_row=1048574, values_only=True))
    assert got == [("bottom",)]
    assert list(ws.iter_rows(min_row=1048575, max_row=2**40, values_only=True)) == [("bottom",)]
    assert list(ws.iter_rows(min_row=1048576, values_only=True)) == []
    with pytest.raises(ValueError, match="No row left to append to"):
        ws.append([1])


# ---- merges, columns, rows ----

def test_merges(ws):
    assert ws.merged_cells == ()
    ws.merge_cells("A1:B2")
    ws.merge_cells("A1:B2")
    ws.merge_cells("C3:A1")
    assert ws.merged_cells == ("A1:B2", "A1:B2", "C3:A1")
    assert ws.unmerge_cells("A1:B2") is None
    ws.unmerge_cells("B2:A1")
    ws.unmerge_cells("D4:E5")
    assert ws.merged_cells == ("A1:B2", "C3:A1")


@pytest.mark.parametrize("text, why", [
    ("A1", ""), ("a1:b2", ""), ("A1:", ""), ("A0:B1", ""), ("", ""),
    ("A1:XFE1", " (the last cell is XFD1048576)"), ("A1:A1048577", " (the last cell is XFD1048576)"),
])
def test_bad_merge_ranges(ws, text, why):
    for method in (ws.merge_cells, ws.unmerge_cells):
        with pytest.raises(ValueError) as e:
            method(text)
        assert str(e.value) == f"Invalid range: {text}{why}"
    assert ws.merged_cells == ()


def test_merges_save_and_load(tmp_xlsx):
    wb = Workbook()
    ws = wb.create_sheet()
    ws.merge_cells("B2:D4")
    wb.save(tmp_xlsx)
    assert load_workbook(tmp_xlsx).active.merged_cells == ("B2:D4",)


def columns_of(wb, tmp_xlsx):
    import re
    import zipfile
    wb.save(tmp_xlsx)
    sheet = zipfile.ZipFile(tmp_xlsx).read("xl/worksheets/sheet1.xml").decode()
    return re.findall(r"<col [^>]*/>", sheet)


def test_column_width_by_letters_and_number(tmp_xlsx):
    wb = Workbook()
    ws = wb.create_sheet()
    ws["A1"] = 1
    assert ws.set_column_width("B", 20) is None
    ws.set_column_width(2, 12)
    ws.set_column_width(col="AA", width=5, hidden=True)
    cols = columns_of(wb, tmp_xlsx)
    assert len(cols) == 2
    assert 'min="2"' in cols[0] and 'width="12"' in cols[0]
    assert 'min="27"' in cols[1] and 'hidden="1"' in cols[1]


@pytest.mark.parametrize("col, error, message", [
    ("b", ValueError, "Invalid column"),
    ("", ValueError, "Invalid column"),
    ("A1", ValueError, "Invalid column"),
    (0, ValueError, "Invalid column"),
    (-3, ValueError, "Invalid column"),
    (-(2**80), ValueError, "Invalid column"),
    (16385, ValueError, "Column must be <= 16384"),
    (2**80, ValueError, "Column must be <= 16384"),
    ("XFE", ValueError, "Column must be <= 16384"),
    ("AAAAAAAAAAAAAAAAAAAAAAA", ValueError, "Column must be <= 16384"),
    ("xfd", ValueError, "Invalid column"),
    ("", ValueError, "Invalid column"),
    (1.5, TypeError, "col must be str or int"),
    (None, TypeError, "col must be str or int"),
])
def test_column_width_errors(ws, col, error, message):
    with pytest.raises(error) as e:
        ws.set_column_width(col, 10)
    assert str(e.value) == message


def test_column_width_limits(ws):
    ws.set_column_width(16384, 3)
    ws.set_column_width("XFC", 4)
    for width in (math.nan, math.inf):
        with pytest.raises(ValueError, match="width must be a finite number"):
            ws.set_column_width(1, width)
    with pytest.raises(TypeError):
        ws.set_column_width("A", "wide")


@pytest.mark.parametrize("call, message", [
    (lambda ws: ws.set_column_width(1, 255.5), r"width must be from 0 to 255 characters, not 255\.5"),
    (lambda ws: ws.set_column_width("B", width=-1), "width must be from 0 to 255 characters, not -1"),
    (lambda ws: ws.set_row_height(1, 410), "height must be from 0 to 409 points, not 410"),
    (lambda ws: ws.set_row_height(row=2, height=-0.5), r"height must be from 0 to 409 points, not -0\.5"),
])
def test_sizes_outside_the_applications_limits_are_refused(ws, call, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        call(ws)
    assert ws.column_width(1) is None and ws.column_width(2) is None
    assert ws.row_height(1) is None and ws.row_height(2) is None
    ws.set_column_width(1, 255)
    ws.set_row_height(1, 409)
    ws.set_column_width(2, 0)


def test_row_height(ws, tmp_xlsx):
    assert ws.set_row_height(3, 30.5) is None
    ws.set_row_height(row=3, height=40, hidden=True)
    with pytest.raises(ValueError, match="^Row must be >= 1$"):
        ws.set_row_height(0, 10)
    with pytest.raises(ValueError, match="^Row must be <= 1048576$"):
        ws.set_row_height(1048577, 10)
    with pytest.raises(ValueError, match="height must be a finite number"):
        ws.set_row_height(1, math.nan)
    with pytest.raises(TypeError):
        ws.set_row_height("3", 10)
    with pytest.raises(OverflowError):
        ws.set_row_height(2**31, 10)


# ---- view attributes ----

def test_view_attribute_defaults(ws):
    assert ws.title == "Sheet"
    assert ws.freeze_panes is None and ws.auto_filter_ref is None and ws.tab_color is None
    assert ws.zoom_scale == 0
    assert ws.show_gridlines is True


@pytest.mark.parametrize("name", ["freeze_panes", "auto_filter_ref"])
def test_text_view_attributes(ws, name):
    setattr(ws, name, "B2")
    assert getattr(ws, name) == "B2"
    setattr(ws, name, "not checked")
    assert getattr(ws, name) == "not checked"
    with pytest.raises(TypeError):
        setattr(ws, name, 5)
    with pytest.raises(ValueError, match="embedded null character"):
        setattr(ws, name, "A\0")
    assert getattr(ws, name) == "not checked"
    setattr(ws, name, None)
    assert getattr(ws, name) is None


@pytest.mark.parametrize("name", [
    "freeze_panes", "auto_filter_ref", "zoom_scale", "show_gridlines", "tab_color"])
def test_view_attributes_refuse_deletion(ws, name):
    with pytest.raises(TypeError, match="^cannot delete attribute$"):
        delattr(ws, name)


@pytest.mark.parametrize("name", ["max_row", "max_column", "merged_cells"])
def test_read_only_attributes(ws, name):
    with pytest.raises(AttributeError):
        setattr(ws, name, 1)


def test_zoom_scale(ws):
    ws.zoom_scale = 150
    assert ws.zoom_scale == 150
    for zoom in (10, 400, 0):
        ws.zoom_scale = zoom
        assert ws.zoom_scale == zoom
    ws.zoom_scale = 75
    for bad in (1.5, "100", None):
        with pytest.raises(TypeError):
            ws.zoom_scale = bad
    for bad in (9, 401, -1, True, 2**32 + 100, 2**80):
        with pytest.raises(ValueError) as e:
            ws.zoom_scale = bad
        assert str(e.value) == (
            f"zoom_scale must be from 10 to 400, or 0 for the default, not {int(bad)}")
    assert ws.zoom_scale == 75


def test_show_gridlines(ws):
    ws.show_gridlines = 0
    assert ws.show_gridlines is False
    ws.show_gridlines = [1]
    assert ws.show_gridlines is True

    class NoTruth:
        def __bool__(self):
            raise RuntimeError("undecided")

    with pytest.raises(RuntimeError):
        ws.show_gridlines = NoTruth()
    assert ws.show_gridlines is True


@pytest.mark.parametrize("given, stored", [
    ("FF00FF00", "FF00FF00"),
    ("FF0000", "FFFF0000"),  # six digits are opaque
    ("#80ff0000", "80ff0000"),
])
def test_tab_color(ws, given, stored):
    ws.tab_color = given
    assert ws.tab_color == stored
    ws.tab_color = None
    assert ws.tab_color is None


@pytest.mark.parametrize("given", ["red", "", "FF00FF00AA", "ABCDEFG€", "#12345", "0x123456"])
def test_tab_color_that_is_no_colour_is_refused(ws, given):
    ws.tab_color = "FF112233"
    with pytest.raises(ValueError, match="^tab_color must be 6 or 8 hexadecimal digits"):
        ws.tab_color = given
    assert ws.tab_color == "FF112233"


def test_tab_color_errors(ws):
    ws.tab_color = "FF112233"
    with pytest.raises(TypeError):
        ws.tab_color = 0xFF112233
    with pytest.raises(ValueError, match="embedded null character"):
        ws.tab_color = "FF\0"
    assert ws.tab_color == "FF112233"


def test_view_attributes_save_and_load(tmp_xlsx):
    wb = Workbook()
    ws = wb.create_sheet("View")
    ws["A1"] = 1
    ws.freeze_panes = "B2"
    ws.auto_filter_ref = "A1:C3"
    ws.zoom_scale = 85
    ws.show_gridlines = False
    ws.tab_color = "FF00AA00"
    wb.save(tmp_xlsx)
    back = load_workbook(tmp_xlsx)["View"]
    assert (back.freeze_panes, back.auto_filter_ref, back.zoom_scale, back.show_gridlines,
            back.tab_color) == ("B2", "A1:C3", 85, False, "FF00AA00")


def test_titles_from_the_model(ws):
    wb = Workbook()
    assert wb.create_sheet("Données €").title == "Données €"


def test_docstrings():
    ws = Workbook().create_sheet()
    t = type(ws)
    docs = {
        "__iter__": "Iterate rows",
        "max_row": "Number of rows",
        "max_column": "Number of columns",
        "title": "Sheet name",
        "merged_cells": "Merged cell ranges",
        "freeze_panes": "Freeze panes cell ref",
        "zoom_scale": "Zoom scale %",
        "show_gridlines": "Show gridlines",
        "tab_color": "Tab color hex",
        "auto_filter_ref": "Auto-filter range",
        "page_setup": "Page setup (returns a copy; assign it back to change the sheet)",
        "page_margins": "Page margins (returns a copy; assign it back to change the sheet)",
        "print_options": "Print options (returns a copy; assign it back to change the sheet)",
        "protection": "Sheet protection (returns a copy; assign it back to change the sheet)",
        "data_validations": "Data validations (returns copies; add_data_validation adds one)",
        "conditional_formatting": "Conditional formatting (returns copies; add_conditional_formatting adds a rule)",
        "images": "List of Image objects (returns copies; add_image adds one)",
        "comments": "List of Comment objects (returns copies; set cell.comment to change one)",
        "charts": "List of Chart objects (returns copies; add_chart adds one)",
    }
    for name, doc in docs.items():
        assert getattr(t, name).__doc__ == doc, name
    # The methods carry text signatures (inspect shows the arguments) and a
    # line saying what they do.
    signatures = {
        "iter_rows": "($self, min_row=0, max_row=-1, min_col=0, max_col=-1, values_only=False)",
        "iter_cols": "($self, min_row=0, max_row=-1, min_col=0, max_col=-1, values_only=False)",
        "append": "($self, row, /, style=None)",
        "cell": "($self, row=1, column=1, value=None)",
        "merge_cells": "($self, range_string, /)",
        "unmerge_cells": "($self, range_string, /)",
        "set_column_width": "($self, col, width, hidden=False)",
        "set_row_height": "($self, row, height, hidden=False)",
        "add_data_validation": "($self, dv, /)",
        "add_conditional_formatting": "($self, sqref, rule, /)",
        "add_image": "($self, image, anchor=None)",
        "add_chart": "($self, chart, anchor=None, to_anchor=None)",
    }
    for name, sig in signatures.items():
        method = getattr(t, name)
        assert method.__text_signature__ == sig, name
        assert method.__doc__, name
