import pytest

from tabrix import Workbook, column_index_from_string, get_column_letter


@pytest.fixture
def ws():
    return Workbook().create_sheet()


@pytest.mark.parametrize("index, letters", [
    (1, "A"), (26, "Z"), (27, "AA"), (52, "AZ"), (702, "ZZ"), (703, "AAA"),
    (16384, "XFD"),
])
def test_column_letters_both_ways(index, letters):
    assert get_column_letter(index) == letters
    assert column_index_from_string(letters) == index


@pytest.mark.parametrize("idx", [16385, 65536, 2147483647])
def test_get_column_letter_past_the_last_column(idx):
    with pytest.raises(ValueError) as e:
        get_column_letter(idx)
    assert str(e.value) == f"Column index must be <= 16384, got {idx}"


@pytest.mark.parametrize("text", ["XFE", "xfe", "CRXP", "ZZZZZZZ", "A" * 16])
def test_column_string_past_the_last_column(text):
    with pytest.raises(ValueError) as e:
        column_index_from_string(text)
    assert str(e.value) == f"Column string outside the sheet: {text} (the last column is XFD)"


@pytest.mark.parametrize("idx", [0, -1, -2147483648])
def test_get_column_letter_below_one(idx):
    with pytest.raises(ValueError) as e:
        get_column_letter(idx)
    assert str(e.value) == f"Column index must be >= 1, got {idx}"


def test_get_column_letter_argument_errors():
    with pytest.raises(OverflowError):
        get_column_letter(2**31)
    with pytest.raises(TypeError):
        get_column_letter("A")


@pytest.mark.parametrize("text, value", [
    ("a", 1), ("aB", 28), ("xfd", 16384), ("XFD", 16384),
])
def test_column_index_from_string(text, value):
    assert column_index_from_string(text) == value


@pytest.mark.parametrize("text", ["", "A1", "1", "A-", "Ä", " A"])
def test_column_index_from_string_invalid(text):
    with pytest.raises(ValueError) as e:
        column_index_from_string(text)
    assert str(e.value) == f"Invalid column string: {text}"


@pytest.mark.parametrize("ref, row, column", [
    ("A1", 1, 1),
    ("B7", 7, 2),
    ("XFD1048576", 1048576, 16384),
    ("A01", 1, 1),
    ("A+3", 3, 1),
    ("A 3", 3, 1),
    ("A\t\n3", 3, 1),
    ("A0001048576", 1048576, 1),
])
def test_cell_reference_accepted(ws, ref, row, column):
    c = ws[ref]
    assert (c.row, c.column) == (row, column)


@pytest.mark.parametrize("ref", [
    "a1", "A", "7", "A0", "A-3", "A3 ", "A3B", "", "A+", "A+-3", "A 3 ",
    "Ab1", "A3.0", "A0x3", "xfe1",
])
def test_cell_reference_rejected(ws, ref):
    with pytest.raises(ValueError) as e:
        ws[ref]
    assert str(e.value) == f"Invalid cell reference: {ref}"
    with pytest.raises(ValueError):
        ws[ref] = 1
    assert ws.max_row == 0


@pytest.mark.parametrize("ref", [
    "XFE1", "CRXP1", "ZZZZZZZ1", "ABCDEFGH1", "A1048577", "XFD1048577", "A4294967296",
    "A99999999999999999999999",
])
def test_cell_reference_past_the_last_cell(ws, ref):
    message = f"Cell reference outside the sheet: {ref} (the last cell is XFD1048576)"
    with pytest.raises(ValueError) as e:
        ws[ref]
    assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        ws[ref] = 1
    assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        ws["A1:" + ref]
    assert str(e.value) == f"Range reference outside the sheet: A1:{ref} (the last cell is XFD1048576)"
    with pytest.raises(ValueError) as e:
        ws.merge_cells(ref + ":A1")
    assert str(e.value) == f"Invalid range: {ref}:A1 (the last cell is XFD1048576)"
    assert ws.max_row == 0 and ws.merged_cells == ()


@pytest.mark.parametrize("rng", ["A1:", ":A1", "A1B2", "A1:B2:C3", "a1:B2", "A1:B0",
                                 ":", ""])
def test_range_rejected(ws, rng):
    with pytest.raises(ValueError) as e:
        ws.merge_cells(rng)
    assert str(e.value) == f"Invalid range: {rng}"


def test_range_sides_have_no_length_cut(ws):
    # Leading zeros of a row make a side long without leaving the sheet.
    side = "A" + "0" * 40 + "1"
    ws.merge_cells(side + ":B2")
    ws.merge_cells("B2:" + side)
    assert ws.merged_cells == ("A1:B2", "B2:A1")
    assert [[c.coordinate for c in row] for row in ws["B1:" + side]] == [["A1", "B1"]]


def test_range_corners_kept_as_written(ws):
    ws.merge_cells("C3:A1")
    ws.merge_cells("A1:XFD1048576")
    assert ws.merged_cells == ("C3:A1", "A1:XFD1048576")


def test_range_key_reads_ordered_block(ws):
    block = ws["C3:A1"]
    assert [[c.coordinate for c in row] for row in block] == [
        ["A1", "B1", "C1"], ["A2", "B2", "C2"], ["A3", "B3", "C3"]]


@pytest.mark.parametrize("row, column, coordinate, letter", [
    (1, 1, "A1", "A"),
    (5, 28, "AB5", "AB"),
    (1048576, 16384, "XFD1048576", "XFD"),
])
def test_cell_coordinate(ws, row, column, coordinate, letter):
    c = ws.cell(row=row, column=column)
    assert c.coordinate == coordinate
    assert c.column_letter == letter
    assert ws[coordinate].coordinate == coordinate
