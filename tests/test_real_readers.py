"""Saved files open in real readers: LibreOffice (headless) and python-calamine
read back every value stored, and LibreOffice's own re-save of our file keeps
what we wrote and loads back in tabrix."""
import datetime as dt
import math

import pytest

import tabrix
from tabrix import (Border, Chart, Comment, ConditionalFormattingRule, DataValidation,
                    Font, Image, PageMargins, PageSetup, PatternFill, SheetProtection,
                    Side, Workbook)

from oracles import (assert_parts_parse, calamine_values, libreoffice_csv,
                     libreoffice_resave, needs_libreoffice)

PNG_1X1 = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360f8cf00000301010018dd8db00000000049454e44ae426082")


def every_kind_workbook():
    wb = Workbook()
    ws = wb.create_sheet("Kinds")
    ws.append(["text", 42, 2.5, True, False, dt.date(2024, 2, 29),
               dt.datetime(2024, 1, 1, 12, 30, 15)])
    ws["A2"] = "ünïcödé ✓ <&> \"quotes\""
    ws["B2"] = 0.1 + 0.2
    ws["C2"] = 2 ** 53 - 1
    ws["D2"] = -1e-7
    ws["E2"] = "=B1*2"
    ws["F2"] = "line one\nline two\ttab"
    ws["G2"] = "ctrl\x01char _x0041_ literal"
    ws["A3"] = float("nan")
    ws["B3"] = float("inf")
    ws["A1"].font = Font(name="Arial", size=14, bold=True, color="FF0000")
    ws["B1"].fill = PatternFill("solid", fgColor="FFFF00", bgColor="0000FF")
    ws["C1"].border = Border(left=Side("thin", "000000"), bottom=Side("double"))
    ws["C1"].number_format = "0.000"
    ws["A1"].hyperlink = "https://example.com/a?b=1&c=2"
    ws.merge_cells("A5:C6")
    ws.freeze_panes = "B2"
    ws.set_column_width(1, 30)
    ws.set_row_height(4, 40, True)
    ws.add_data_validation(DataValidation(type="list", formula1='"a,b,c"', sqref="H1:H10"))
    ws.add_conditional_formatting("B1:B3", ConditionalFormattingRule(
        type="cellIs", operator="greaterThan", formula=["10"],
        fill=PatternFill("solid", fgColor="C6EFCE")))
    ws.page_setup = PageSetup(orientation="landscape")
    ws.page_margins = PageMargins(left=1.0)
    ws.protection = SheetProtection(password="pw")
    ws["B1"].comment = Comment("a note", "Ana")
    ws.add_image(Image(PNG_1X1, format="png"), "J2")
    chart = Chart("bar", title="Numbers")
    chart.add_series("Kinds!$B$1:$D$1", None, "Row 1")
    ws.add_chart(chart, "J10")
    other = wb.create_sheet("Second")
    for r in range(1, 21):
        other.append([r, f"row {r}", r * 0.5])
    return wb


@pytest.fixture
def saved(tmp_path):
    path = str(tmp_path / "kinds.xlsx")
    every_kind_workbook().save(path)
    assert_parts_parse(path)
    return path


def test_calamine_reads_every_value(saved):
    sheets = calamine_values(saved)
    assert list(sheets) == ["Kinds", "Second"]
    k = sheets["Kinds"]
    assert k[0][:5] == ["text", 42, 2.5, True, False]
    assert k[0][5] in (dt.date(2024, 2, 29), dt.datetime(2024, 2, 29))
    assert k[0][6] == dt.datetime(2024, 1, 1, 12, 30, 15)
    assert k[1][0] == "ünïcödé ✓ <&> \"quotes\""
    assert k[1][1] == 0.1 + 0.2 and k[1][2] == 2 ** 53 - 1 and k[1][3] == -1e-7
    assert k[1][5] == "line one\nline two\ttab"
    assert k[1][6] == "ctrl\x01char _x0041_ literal"
    s = sheets["Second"]
    assert len(s) == 20 and s[19] == [20, "row 20", 10.0]


@needs_libreoffice
def test_libreoffice_shows_stored_values(saved):
    sheets = libreoffice_csv(saved)
    assert set(sheets) == {"Kinds", "Second"}
    k = sheets["Kinds"]
    assert k[0][0] == "text" and k[0][1] == "42" and k[0][2] == "2.5"
    assert k[0][3] == "TRUE" and k[0][4] == "FALSE"
    assert k[1][0] == "ünïcödé ✓ <&> \"quotes\""
    assert float(k[1][1]) == pytest.approx(0.3) and float(k[1][2]) == 2 ** 53 - 1
    assert k[1][4] == "84"                    # =B1*2, recalculated
    assert k[1][5] == "line one\nline two\ttab"
    assert k[2][0] == "#NUM!" and k[2][1] == "#DIV/0!"
    s = sheets["Second"]
    assert [row[:3] for row in s[:2]] == [["1", "row 1", "0.5"], ["2", "row 2", "1"]]


@needs_libreoffice
def test_libreoffice_resave_keeps_features(saved, tmp_path):
    back = tabrix.load_workbook(libreoffice_resave(saved, str(tmp_path)))
    ws = back["Kinds"]
    assert ws["A1"].value == "text" and ws["B1"].value == 42
    assert ws["F1"].value == dt.date(2024, 2, 29) or ws["F1"].value == dt.datetime(2024, 2, 29)
    assert ws["A1"].font.bold and ws["A1"].font.name == "Arial"
    assert ws["C1"].number_format == "0.000"
    assert ws["A1"].hyperlink == "https://example.com/a?b=1&c=2"
    assert "A5:C6" in ws.merged_cells
    # (headless LibreOffice has no view, so it drops every file's frozen panes)
    dvs = ws.data_validations
    assert len(dvs) == 1 and dvs[0].type == "list" and dvs[0].formula1 == '"a,b,c"'
    cf = ws.conditional_formatting
    assert len(cf) == 1 and cf[0][0] == "B1:B3" and cf[0][1][0].operator == "greaterThan"
    assert ws.protection.sheet
    assert math.isclose(ws.page_margins.left, 1.0)
    assert ws["B1"].comment is not None and ws["B1"].comment.text.endswith("a note")
    assert len(ws.images) == 1
    assert len(ws.charts) == 1 and ws.charts[0].type == "bar"
    assert back["Second"].max_row == 20
