"""Styling many cells at once: ws.style_range and ws.append(row, style=...)
give every cell what a loop of per-cell assignments gives it, and leave the
style table exactly as that loop would."""
import datetime as dt
import os
import pickle
import zipfile

import pytest

import tabrix
from tabrix import Alignment, Border, CellStyle, Font, PatternFill, Side

CORPUS = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpus")

# The order a bundle applies its components in.
ORDER = ("font", "fill", "border", "alignment", "number_format")

BOLD = Font(name="Arial", size=12, bold=True, color="FF0000")
RED = PatternFill("solid", fgColor="FFCCCC")
THEMED = PatternFill("solid", fgColor=tabrix.Color(theme=4, tint=0.5))
BOX = Border(left=Side("thin"), right=Side("thin", color="00FF00"), top=Side("double"))
WRAP = Alignment(horizontal="center", wrap_text=True, text_rotation=-45)


def saved_parts(wb, tmp_path, name):
    """The styles part and every sheet part of the saved workbook."""
    path = tmp_path / f"{name}.xlsx"
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()
                if n == "xl/styles.xml" or n.startswith("xl/worksheets/sheet")}


def assign_loop(ws, r0, c0, r1, c1, parts):
    """What style_range promises to equal: per-cell assignments, row by row."""
    for r in range(r0, r1 + 1):
        for c in range(c0, c1 + 1):
            cell = ws.cell(r, c)
            for name in ORDER:
                if name in parts:
                    setattr(cell, name, parts[name])


def mixed_sheet(wb):
    """Values of every kind, gaps, formats of their own and cells beside the
    range that is styled (B2:D6)."""
    ws = wb.create_sheet("Mixed")
    ws["A1"] = "left of the range"
    ws["B2"] = 1.5
    ws["C2"] = dt.date(2021, 3, 4)                 # an unstyled date
    ws["D2"] = dt.datetime(2021, 3, 4, 5, 6, 7)   # a date with a format of its own
    ws["B3"] = "text"
    ws["B3"].font = Font(italic=True)
    ws["D3"] = True
    ws["D3"].number_format = "0.000"
    ws["C4"] = "=B2*2"
    ws["C4"].fill = PatternFill("gray125")
    ws["E4"] = "right of the range"
    ws["B6"] = dt.time(12, 30)
    ws["B6"].alignment = Alignment(vertical="top")
    ws["F9"] = "below"
    return ws


COMPONENTS = [
    {"font": BOLD},
    {"fill": RED},
    {"font": BOLD, "fill": THEMED},
    {"border": BOX, "alignment": WRAP},
    {"number_format": "0.00%"},
    {"font": BOLD, "fill": RED, "border": BOX, "alignment": WRAP, "number_format": "#,##0"},
]


@pytest.mark.parametrize("parts", COMPONENTS, ids=lambda p: "+".join(p))
@pytest.mark.parametrize("ref, corners", [
    ("B2:D6", (2, 2, 6, 4)),
    ("D6:B2", (2, 2, 6, 4)),       # corners in either order
    ("$C$3", (3, 3, 3, 3)),
    ("3:4", (3, 1, 4, 16384)),    # whole rows
])
def test_style_range_equals_per_cell_assignment(tmp_path, parts, ref, corners):
    bulk, loop = tabrix.Workbook(), tabrix.Workbook()
    mixed_sheet(bulk).style_range(ref, **parts)
    assign_loop(mixed_sheet(loop), *corners, parts)
    assert saved_parts(bulk, tmp_path, "bulk") == saved_parts(loop, tmp_path, "loop")


def test_style_range_on_a_blank_sheet_makes_the_cells(tmp_path):
    bulk, loop = tabrix.Workbook(), tabrix.Workbook()
    ws = bulk.create_sheet()
    ws.style_range("B2:C3", font=BOLD, fill=RED)
    assign_loop(loop.create_sheet(), 2, 2, 3, 3, {"font": BOLD, "fill": RED})
    assert saved_parts(bulk, tmp_path, "bulk") == saved_parts(loop, tmp_path, "loop")
    assert (ws.max_row, ws.max_column) == (3, 3)
    assert [[c.value for c in row] for row in ws["B2:C3"]] == [[None, None], [None, None]]
    assert ws["C3"].font.bold and ws["C3"].fill.fgColor == "FFFFCCCC"


def test_style_range_twice_and_over_appended_rows(tmp_path):
    # The styled-write pattern: rows appended, then styled in bands; and a
    # second call over cells the first one styled.
    parts = [{"font": BOLD, "fill": RED}, {"fill": THEMED, "number_format": "0.0"}]
    bulk, loop = tabrix.Workbook(), tabrix.Workbook()
    for wb in (bulk, loop):
        ws = wb.create_sheet()
        for r in range(30):
            ws.append([r, f"s{r}", None if r % 4 else r / 3, dt.date(2020, 1, 1 + r % 28)])
    bulk.active.style_range("A1:D20", **parts[0])
    bulk.active.style_range("C10:E30", **parts[1])
    assign_loop(loop.active, 1, 1, 20, 4, parts[0])
    assign_loop(loop.active, 10, 3, 30, 5, parts[1])
    assert saved_parts(bulk, tmp_path, "bulk") == saved_parts(loop, tmp_path, "loop")


def test_style_range_over_many_distinct_formats(tmp_path):
    # More distinct formats than a short list of them holds.
    bulk, loop = tabrix.Workbook(), tabrix.Workbook()
    for wb in (bulk, loop):
        ws = wb.create_sheet()
        for i in range(40):
            ws.cell(1 + i // 5, 1 + i % 5, i).number_format = "0." + "0" * (i % 13)
            if i % 3:
                ws.cell(1 + i // 5, 1 + i % 5).font = Font(size=8 + i % 7)
    bulk.active.style_range("A1:F9", fill=RED, alignment=WRAP)
    assign_loop(loop.active, 1, 1, 9, 6, {"fill": RED, "alignment": WRAP})
    assert saved_parts(bulk, tmp_path, "bulk") == saved_parts(loop, tmp_path, "loop")


def test_style_range_whole_column_reaches_the_last_row():
    ws = tabrix.Workbook().create_sheet()
    ws["A5"] = 7
    ws.style_range("B:B", fill=RED)
    assert ws.max_row == 1048576
    assert ws["B1"].fill.fill_type == ws["B1048576"].fill.fill_type == "solid"
    assert ws["A5"].value == 7 and ws["A5"].fill.fill_type == "none"


def test_style_range_with_nothing_to_give_makes_no_cells():
    ws = tabrix.Workbook().create_sheet()
    ws.style_range("A1:C3")
    ws.style_range("A1:C3", style=CellStyle())
    assert list(ws.iter_rows()) == []


CORPUS_FILES = sorted(f for f in os.listdir(CORPUS) if f.endswith(".xlsx")) \
    if os.path.isdir(CORPUS) else []


@pytest.mark.parametrize("name", CORPUS_FILES)
def test_style_range_on_loaded_files(tmp_path, name):
    # Loaded formats carry what the model keeps as written: apply flags,
    # number formats by id alone, named-style references.
    path = os.path.join(CORPUS, name)
    parts = {"font": BOLD, "fill": THEMED, "number_format": "0.00"}
    bulk, loop = tabrix.load_workbook(path), tabrix.load_workbook(path)
    bulk[bulk.sheetnames[0]].style_range("A1:H40", **parts)
    assign_loop(loop[loop.sheetnames[0]], 1, 1, 40, 8, parts)
    assert saved_parts(bulk, tmp_path, "bulk") == saved_parts(loop, tmp_path, "loop")


# ---------------------------------------------------------------- append(style=)

ROWS = [
    [1, "a", 2.5, None, True],
    [dt.date(2020, 5, 6), dt.datetime(2020, 5, 6, 7, 8), dt.time(9, 10), "=A1+1", None],
    [None, None],
    [],
    ["only"],
]


def test_append_with_a_style_equals_append_then_assignment(tmp_path):
    styles = [CellStyle(font=BOLD, fill=RED), CellStyle(fill=THEMED, number_format="0.000"),
              CellStyle(border=BOX, alignment=WRAP)]
    bulk, loop = tabrix.Workbook(), tabrix.Workbook()
    b, lp = bulk.create_sheet(), loop.create_sheet()
    for i in range(12):
        row, style = ROWS[i % len(ROWS)], styles[i % len(styles)]
        b.append(row, style=style)
        target = lp.max_row + 1  # the row append fills, stored cells or not
        lp.append(row)
        parts = {n: getattr(style, n) for n in ORDER if getattr(style, n) is not None}
        assign_loop(lp, target, 1, target, len(row), parts)
    assert saved_parts(bulk, tmp_path, "bulk") == saved_parts(loop, tmp_path, "loop")
    # None items are styled cells too; an empty row stores nothing.
    assert b["D1"].value is None and b["D1"].font.bold
    assert b.max_row == lp.max_row


def test_a_style_follows_each_workbook_it_is_used_in(tmp_path):
    # One style object, several tables: what it resolved to in one table must
    # not leak into another (a loaded one has other formats at those ids).
    style = CellStyle(font=BOLD, number_format="0.0")
    loaded = tabrix.load_workbook(os.path.join(CORPUS, CORPUS_FILES[0])) if CORPUS_FILES \
        else tabrix.Workbook()
    books = [tabrix.Workbook(), loaded, tabrix.Workbook()]
    for wb in books:
        ws = wb.create_sheet("Styled")
        ws.append([1, 2], style=style)
        ws.style_range("A2:B2", style=style)
        assert ws["B2"].font == ws["A1"].font and ws["A1"].font.bold
        assert ws["A1"].number_format == ws["B2"].number_format == "0.0"
    first = saved_parts(books[0], tmp_path, "first")
    assert first == saved_parts(books[2], tmp_path, "third")


def test_append_style_errors_leave_the_sheet_alone():
    ws = tabrix.Workbook().create_sheet()
    with pytest.raises(TypeError, match=r"append\(\): style must be a CellStyle or None, not tabrix.Font"):
        ws.append([1], style=BOLD)
    with pytest.raises(TypeError, match="'font' is an invalid keyword argument for append"):
        ws.append([1], font=BOLD)
    with pytest.raises(TypeError, match="given by name"):
        ws.append([1], None, style=None)
    with pytest.raises(TypeError, match="missing required argument 'row'"):
        ws.append(style=CellStyle())
    assert list(ws.iter_rows()) == []
    ws.append([1], None)  # None as the second argument is no style
    assert ws["A1"].font.bold is False


# ---------------------------------------------------------------- CellStyle


def test_cell_style_is_a_snapshot_of_its_components():
    font = Font(bold=True)
    style = CellStyle(font=font, number_format="0%")
    font.bold = False
    assert style.font == Font(bold=True)
    assert (style.fill, style.border, style.alignment) == (None, None, None)
    assert style.number_format == "0%"
    with pytest.raises(AttributeError):
        style.font = font
    assert repr(style) == f"CellStyle(font={Font(bold=True)!r}, number_format='0%')"
    full = CellStyle(BOLD, THEMED, BOX, WRAP, "0.0")
    assert (full.font, full.fill, full.border, full.alignment) == (BOLD, THEMED, BOX, WRAP)
    assert pickle.loads(pickle.dumps(full)) == full != style
    assert hash(CellStyle(font=Font(bold=True), number_format="0%")) == hash(style)


def test_style_range_style_and_names():
    ws = tabrix.Workbook().create_sheet()
    base = CellStyle(font=BOLD, fill=RED)
    ws.style_range("A1", style=base, fill=THEMED)  # a name takes the style's place
    assert ws["A1"].font.bold and ws["A1"].fill.fgColor == THEMED.fgColor


@pytest.mark.parametrize("call, error, message", [
    (lambda ws: ws.style_range("A0", font=BOLD), ValueError, r"invalid range 'A0'"),
    (lambda ws: ws.style_range("hello", font=BOLD), ValueError, r"invalid range 'hello'"),
    (lambda ws: ws.style_range("A1:B2:C3", font=BOLD), ValueError, "invalid range"),
    (lambda ws: ws.style_range("A1:XFE2", font=BOLD), ValueError,
     r"range outside the sheet: 'A1:XFE2' \(the last cell is XFD1048576\)"),
    (lambda ws: ws.style_range("A1\0", font=BOLD), ValueError, "invalid range"),
    (lambda ws: ws.style_range(5, font=BOLD), TypeError, "cell_range must be a str, not int"),
    (lambda ws: ws.style_range("A1", font=RED), TypeError,
     "font must be a Font or None, not tabrix.PatternFill"),
    (lambda ws: ws.style_range("A1", fill="solid"), TypeError, "fill must be a PatternFill"),
    (lambda ws: ws.style_range("A1", border=Side()), TypeError, "border must be a Border"),
    (lambda ws: ws.style_range("A1", alignment=1), TypeError, "alignment must be an Alignment"),
    (lambda ws: ws.style_range("A1", number_format=1), TypeError, "number_format must be a str"),
    (lambda ws: ws.style_range("A1", style=BOLD), TypeError, "style must be a CellStyle"),
    (lambda ws: ws.style_range("A:EA", fill=RED), MemoryError,
     "would make 137363456 new cells; at most 134217728 can be made at once"),
    (lambda ws: CellStyle(font=1), TypeError, r"CellStyle\(\): font must be a Font"),
    (lambda ws: CellStyle(number_format="a\0b"), ValueError, "embedded null"),
])
def test_style_errors(call, error, message):
    ws = tabrix.Workbook().create_sheet()
    with pytest.raises(error, match=message):
        call(ws)
    assert list(ws.iter_rows()) == []
