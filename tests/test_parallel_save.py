"""Large sheets are saved with their rows rendered in ranges on several
threads. Whatever the ranges, every part must come out byte for byte as the
sheet rendered whole writes it: each workbook here is saved whole and then
in ranges as small as one cell, which puts a cut between any two rows."""
import datetime
import pathlib
import zipfile

import pytest

import _tabrix
import tabrix
from test_read_worksheet import write_book

CORPUS = pathlib.Path("/work/shared/corpus")
WHOLE = 2**32 - 1
RANGES = [1, 2, 3, 7, 64]


@pytest.fixture(autouse=True)
def size_rule():
    yield
    _tabrix._set_save_ranges(0)


def parts(book, path, cells):
    """The parts of book saved with the rows in ranges of `cells` (the
    save's date stamp aside)."""
    _tabrix._set_save_ranges(cells)
    book.save(path)
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist() if n != "docProps/core.xml"}


def assert_same_parts(book, tmp_path, ranges=RANGES):
    whole = parts(book, tmp_path / "whole.xlsx", WHOLE)
    for cells in ranges:
        cut = parts(book, tmp_path / f"cut{cells}.xlsx", cells)
        assert list(cut) == list(whole), cells
        for name in whole:
            assert cut[name] == whole[name], (cells, name)
    return whole


def featured_sheet(ws, rows, links="https://example.com/{}"):
    bold = tabrix.Font(bold=True, color="FF0000")
    fill = tabrix.PatternFill("solid", fgColor="DDEEFF")
    for r in range(1, rows + 1):
        if r % 5 == 0:
            continue  # rows without cells, some with settings
        ws.append([r, r * 0.5, f"text {r % 13}", r % 3 == 0,
                   datetime.datetime(2020, 1, 1) + datetime.timedelta(hours=r)])
        ws.cell(r, 6).value = f"=A{r}*2"
        if r % 4 == 0:
            ws.cell(r, 1).font = bold
            ws.cell(r, 2).fill = fill
        if r % 6 == 0:
            ws.cell(r, 7).hyperlink = links.format(r)
        if r % 9 == 0:
            ws.cell(r, 8).rich_text = [("rich ", bold), f"{r}"]
        if r % 11 == 0:
            ws.merge_cells(f"I{r}:J{r}")
    for r in range(1, rows + 8, 3):  # rows with and without cells, and past them
        ws.set_row_height(r, 12 + r % 7, hidden=r % 2 == 0)
    ws.group_rows(10, 14, level=2)
    ws.group_rows(rows - 3, rows + 4, hidden=True)
    ws.set_array_formula("K2:K4", "=A2:A4*3")
    ws.cell(3, 12).value = float("inf")  # written as an error


def test_generated_sheets_render_the_same_in_ranges(tmp_path):
    wb = tabrix.Workbook()
    featured_sheet(wb.create_sheet("One"), 60)
    wb.create_sheet("Empty")
    featured_sheet(wb.create_sheet("Two"), 25, links="#One!A{}")  # no relationships
    whole = assert_same_parts(wb, tmp_path)
    one = whole["xl/worksheets/sheet1.xml"]
    for feature in (b'customHeight="1"', b'outlineLevel="2"', b"<mergeCell ", b"<hyperlink ",
                    b't="array"', b' s="', b"<f>"):
        assert feature in one, feature


def test_row_settings_before_between_and_after_the_cells(tmp_path):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    for r in (1, 2, 5, 9, 40):
        ws.set_row_height(r, 20)
    for r in (3, 4, 6, 20, 21):
        ws.cell(r, 2).value = r
    ws.cell(21, 5).value = "last"
    assert_same_parts(wb, tmp_path)


def test_inline_strings_keep_their_ids_across_ranges_and_sheets(tmp_path):
    """Inline strings of a loaded file move to the shared strings in cell
    order; each range must start at its own place in that order."""
    cells = []
    for r in range(1, 40):
        row = [f'<c r="A{r}" t="inlineStr"><is><t>inline {r % 7}</t></is></c>',
               f'<c r="B{r}" t="s"><v>{r % 3}</v></c>']
        if r % 4 == 0:
            row.append(f'<c r="C{r}" t="inlineStr"><is><t> spaced {r} </t></is></c>')
        if r % 5 == 0:
            row.append(f'<c r="D{r}" t="str"><f>"x"&amp;A{r}</f><v>x{r}</v></c>')
        cells.append(f'<row r="{r}">{"".join(row)}</row>')
    path = write_book(tmp_path / "inline.xlsx",
                      f"<sheetData>{''.join(cells)}</sheetData>", strings=["a", "b", "c"])
    wb = tabrix.load_workbook(path)
    wb.copy_worksheet(wb["Data"])
    whole = assert_same_parts(wb, tmp_path)
    assert b"inlineStr" not in whole["xl/worksheets/sheet1.xml"]


def test_a_sheet_of_one_long_row(tmp_path):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    ws.append(list(range(200)))
    ws.append(["after"])
    assert_same_parts(wb, tmp_path)


@pytest.mark.parametrize("name", sorted(p.name for p in CORPUS.glob("*.xlsx")))
def test_corpus_files_save_the_same_in_ranges(tmp_path, name):
    try:
        wb = tabrix.load_workbook(CORPUS / name)
    except Exception:
        pytest.skip("not loadable")
    assert_same_parts(wb, tmp_path, ranges=[1, 5])


def test_large_sheet_on_the_size_rule(tmp_path):
    """Large enough to be cut by the size rule on any machine with more
    than one core; saved whole and by the rule, then read back."""
    wb = tabrix.Workbook()
    ws = wb.create_sheet("Big")
    for r in range(1, 12001):
        ws.append([r, f"s{r % 500}", r / 8, None, "=A1" if r % 1000 == 0 else r % 2 == 0,
                   f"t{r}"])
    for r in range(1, 12001, 97):
        ws.set_row_height(r, 18)
    whole = assert_same_parts(wb, tmp_path, ranges=[0])
    back = tabrix.load_workbook(tmp_path / "cut0.xlsx")["Big"]
    assert back["F12000"].value == "t12000" and back.row_height(9798) == 18
    assert len(whole["xl/worksheets/sheet1.xml"]) > 1 << 20


@pytest.mark.parametrize("where", ["first", "last", "none"])
def test_date_cells_without_a_style_found_in_a_large_workbook(tmp_path, where):
    """A date cell without a style of its own (t="d" in a file) needs a date
    format in the styles part, which a loaded workbook may lack, wherever
    the cell stands among many."""
    date = '<row r="9000"><c r="B9000" t="d"><v>2021-02-03T04:05:06</v></c></row>'
    wb = tabrix.load_workbook(write_book(
        tmp_path / "plain.xlsx", f"<sheetData>{date if where != 'none' else ''}</sheetData>"))
    for name in ("A", "B", "C"):
        ws = wb.create_sheet(name)
        for r in range(1, 8001):
            ws.append([r, r + 0.5, "x", r, r, r, r, r, r, r])
    wb.create_sheet("Empty")
    if where == "last":
        wb.move_sheet("Data", 3)  # behind the large sheets, before the empty one
    path = tmp_path / "dates.xlsx"
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        assert (b"YYYY-MM-DD" in z.read("xl/styles.xml")) == (where != "none")
    if where != "none":
        cell = tabrix.load_workbook(path)["Data"]["B9000"]
        assert cell.value == datetime.datetime(2021, 2, 3, 4, 5, 6)
        assert cell.number_format == "YYYY-MM-DD"
