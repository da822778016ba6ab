"""Every part of the API in annotated code, checked by mypy --strict in the
test suite: `python examples/typed_tour.py` also runs it."""
import datetime as dt
import os
import tempfile
from pathlib import Path

import tabrix
from tabrix import (Alignment, Border, Cell, CellValue, Chart, Comment,
                    ConditionalFormattingRule, DataValidation, Font, Image, PageMargins,
                    PageSetup, PatternFill, PrintOptions, SheetProtection, Side, Workbook,
                    WorkbookProtection, Worksheet, load_workbook)
from tabrix.demo import tiny_png


def fill_sheet(ws: Worksheet, rows: list[list[CellValue]]) -> int:
    for row in rows:
        ws.append(row)
    return ws.max_row


def style_header(cells: tuple[Cell, ...]) -> None:
    for cell in cells:
        cell.font = Font(name="Arial", size=12, bold=True, underline="single", color="FFFFFF")
        cell.fill = PatternFill("solid", fgColor="305496")
        cell.border = Border(bottom=Side(style="thin", color="000000"))
        cell.alignment = Alignment(horizontal="center", vertical="top", wrap_text=True)


def total(ws: Worksheet, column: int) -> float:
    s = 0.0
    for row in ws.iter_rows(values_only=True):
        value = row[column - 1]
        if isinstance(value, (int, float)):
            s += value
    return s


def main(directory: str) -> None:
    wb = Workbook()
    ws: Worksheet = wb.create_sheet("Data")
    last = fill_sheet(ws, [["name", "units", "when"], ["a", 3, dt.date(2026, 1, 2)],
                           ["b", 4.5, dt.datetime(2026, 1, 3, 4, 5)]])
    style_header(ws["A1:C1"][0])
    first: Cell = ws[(2, 1)]
    first.comment = Comment("checked", "Ana")
    first.hyperlink = "https://example.com"
    ws.cell(row=last + 1, column=2, value="=SUM(B2:B3)").number_format = "0.00"
    ws.freeze_panes = "A2"
    ws.zoom_scale = 120
    ws.tab_color = "FF305496"
    ws.auto_filter_ref = "A1:C3"
    ws.set_column_width(1, 14.0)
    ws.set_row_height(1, 20.0, hidden=False)
    ws.merge_cells("A6:C6")
    ws.add_data_validation(DataValidation(type="whole", operator="between", formula1="0",
                                          formula2="9", sqref="B2:B9", error_style="stop"))
    ws.add_conditional_formatting("B2:B9", ConditionalFormattingRule(
        type="cellIs", operator="greaterThan", formula=["3"], font=Font(bold=True)))
    ws.page_setup = PageSetup(orientation="landscape", fit_to_width=1, fit_to_page=True)
    ws.page_margins = PageMargins(left=0.5)
    ws.print_options = PrintOptions(grid_lines=True)
    ws.protection = SheetProtection(password="secret", sort=True)
    wb.protection = WorkbookProtection(lock_structure=True)
    ws.add_image(Image(tiny_png(), format="png"), "E2")
    chart = Chart("line", title="Units", grouping="standard")
    chart.add_series("Data!$B$2:$B$3", "Data!$A$2:$A$3", "Units")
    ws.add_chart(chart, "E8")
    wb.add_defined_name("Units", "Data!$B$2:$B$3")
    copy = wb.copy_worksheet(ws)
    wb.move_sheet(copy, -1)
    names: list[str] = wb.sheetnames

    path = Path(directory) / "typed.xlsx"
    wb.save(path)
    with load_workbook(os.fspath(path), max_bytes=1 << 30) as back:
        sheet = back["Data"]
        rules = [rule for _, group in sheet.conditional_formatting for rule in group]
        print(names, tabrix.get_column_letter(sheet.max_column), total(sheet, 2),
              len(rules), len(sheet.charts), len(sheet.images), sheet.merged_cells,
              sheet.protection.sort, back.protection.lock_structure, tabrix.__version__)


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        main(tmp)
