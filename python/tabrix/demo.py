"""A tour of tabrix on embedded data: build a workbook, style it, add sheet
features, pictures, charts and comments, save it, load it back and report.
Run by `tabrix demo [OUT]` (and `make demo`)."""
from __future__ import annotations

import datetime as dt
import os
import struct
import tempfile
import time
import zlib

import tabrix
from tabrix import (Alignment, Border, Chart, Comment, ConditionalFormattingRule,
                    DataValidation, Font, Image, PageMargins, PageSetup, PatternFill,
                    PrintOptions, Side, SheetProtection, Workbook, WorkbookProtection,
                    load_workbook)

SALES: list[tuple[tabrix.CellValue, ...]] = [
    ("Region", "Product", "Units", "Unit price", "Shipped"),
    ("North", "Widget", 120, 2.50, dt.date(2026, 1, 5)),
    ("North", "Gadget", 75, 7.25, dt.date(2026, 1, 9)),
    ("South", "Widget", 210, 2.45, dt.date(2026, 1, 12)),
    ("South", "Gizmo", 33, 19.99, dt.date(2026, 2, 2)),
    ("East", "Gadget", 98, 7.10, dt.date(2026, 2, 14)),
    ("East", "Gizmo", 41, 21.00, dt.date(2026, 2, 20)),
    ("West", "Widget", 160, 2.55, dt.date(2026, 3, 1)),
    ("West", "Gadget", 64, 7.40, dt.date(2026, 3, 8)),
]


def tiny_png(width: int = 4, height: int = 3) -> bytes:
    """A valid RGB PNG made on the spot, so the demo carries its own picture."""
    def chunk(kind: bytes, body: bytes) -> bytes:
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + b"\x30\x80\xd0" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def say(step: str, text: object) -> None:
    print(f"  {step:<14} {text}")


def build() -> Workbook:
    wb = Workbook()
    ws = wb.create_sheet("Sales")
    for row in SALES:
        ws.append(row)
    last = ws.max_row
    for r in range(2, last + 1):
        ws[f"F{r}"] = f"=C{r}*D{r}"
    ws["F1"] = "Revenue"
    ws[f"A{last + 2}"] = "Total"
    ws[f"F{last + 2}"] = f"=SUM(F2:F{last})"
    ws["H1"] = "Checked"
    ws["H2"] = True
    ws["H3"] = dt.datetime(2026, 3, 31, 17, 45, 0)
    ws["H4"] = "#N/A"
    say("cells", f"{ws.max_row} rows x {ws.max_column} columns, formulas in F")

    header_font = Font(name="Calibri", size=12, bold=True, color="FFFFFF")
    header_fill = PatternFill("solid", fgColor="305496")
    thin = Side(style="thin", color="A6A6A6")
    grid = Border(left=thin, right=thin, top=thin, bottom=thin)
    centered = Alignment(horizontal="center", vertical="center", wrap_text=True)
    for cell in ws["A1:F1"][0]:
        cell.font, cell.fill, cell.alignment, cell.border = header_font, header_fill, centered, grid
    for r in range(2, last + 1):
        ws[f"D{r}"].number_format = "#,##0.00"
        ws[f"F{r}"].number_format = "#,##0.00"
        ws[f"E{r}"].number_format = "yyyy-mm-dd"
    say("styles", "header font/fill/border/alignment, number and date formats")

    ws.freeze_panes = "A2"
    ws.zoom_scale = 120
    ws.tab_color = "FF305496"
    ws.auto_filter_ref = f"A1:F{last}"
    # Wide enough for every value at the fonts used: a date needs about 11
    # units, a date and time 19, and the bold 12-point header a little more.
    for col, width in ((1, 12), (2, 14), (3, 10), (4, 12), (5, 12), (6, 12), (8, 20)):
        ws.set_column_width(col, width)
    ws.set_row_height(1, 24)
    ws.merge_cells(f"A{last + 2}:E{last + 2}")
    # The link sits beside the table: a link's own look would hide the header's white font.
    ws["H5"] = "Sales site"
    ws["H5"].hyperlink = "https://example.com/sales"
    say("sheet", "frozen header, zoom, tab colour, filter, widths, merge, link")

    ws.add_data_validation(DataValidation(type="list", formula1='"North,South,East,West"',
                                          sqref=f"A2:A{last}", show_error_message=True,
                                          error_title="Region", error_message="Pick a region"))
    ws.add_data_validation(DataValidation(type="whole", operator="between", formula1="0",
                                          formula2="1000", sqref=f"C2:C{last}"))
    rng = f"C2:C{last}"
    ws.add_conditional_formatting(rng, ConditionalFormattingRule(
        type="cellIs", operator="greaterThan", formula=["150"],
        font=Font(bold=True, color="006100"), fill=PatternFill("solid", fgColor="C6EFCE")))
    ws.add_conditional_formatting(f"D2:D{last}", ConditionalFormattingRule(
        type="top10", top10_rank=2, fill=PatternFill("solid", fgColor="FFEB9C")))
    ws.add_conditional_formatting(f"F2:F{last}", ConditionalFormattingRule(
        type="aboveAverage", font=Font(italic=True)))
    ws.add_conditional_formatting(f"C2:C{last}", ConditionalFormattingRule(
        type="colorScale", color_scale=["F8696B", "FFEB84", "63BE7B"]))
    ws.add_conditional_formatting(f"F2:F{last}", ConditionalFormattingRule(
        type="dataBar", data_bar_color="638EC6"))
    rules = sum(len(group_rules) for _, group_rules in ws.conditional_formatting)
    say("rules", f"{len(ws.data_validations)} validations, {rules} conditional formats "
                 f"in {len(ws.conditional_formatting)} ranges")

    ws.page_setup = PageSetup(orientation="landscape", paper_size=9, fit_to_width=1,
                              fit_to_page=True)
    ws.page_margins = PageMargins(left=0.5, right=0.5)
    ws.print_options = PrintOptions(grid_lines=True, horizontal_centered=True)
    ws.protection = SheetProtection(password="demo", format_columns=True)
    wb.protection = WorkbookProtection(lock_structure=True)
    say("protection", f"sheet hash {ws.protection.password}, workbook structure locked")

    ws["B2"].comment = Comment("Best seller in the north", "Ana")
    ws["F11"].comment = Comment("Sum of all regions", "Ben")
    ws.add_image(Image(tiny_png(), format="png", width=64, height=48), "H6")
    for kind in ("bar", "line", "pie", "scatter"):
        chart = Chart(kind, title=f"Units ({kind})")
        chart.add_series(f"Sales!$C$2:$C${last}", f"Sales!$B$2:$B${last}", "Units")
        ws.add_chart(chart, {"bar": "J2", "line": "J20", "pie": "T2", "scatter": "T20"}[kind])
    say("drawings", f"{len(ws.images)} picture, {len(ws.charts)} charts, "
                    f"{len(ws.comments)} comments")

    notes = wb.create_sheet("Notes")
    notes["A1"] = "Made by the tabrix demo"
    notes["A2"] = "Tabs\tand\nnew lines survive"
    wb.add_defined_name("Units", f"Sales!$C$2:$C${last}")
    say("workbook", f"sheets {[s.title for s in wb]}, names {sorted(wb.defined_names)}")
    return wb


def main(out: str | None = None) -> None:
    """Build the demonstration workbook, save it, load it back and report;
    with out, also keep the saved workbook there."""
    print(f"tabrix demo: {tabrix.__doc__}")
    t0 = time.perf_counter()
    wb = build()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "demo.xlsx")
        wb.save(path)
        size = os.path.getsize(path)
        back = load_workbook(path)
        ws = back["Sales"]
        say("saved", f"{size} bytes, reloaded {len(back)} sheets")
        for row in ws.iter_rows(min_row=0, max_row=2, max_col=5, values_only=True):
            say("row", row)
        say("round trip", f"F2 {ws['F2'].formula}, E2 {ws['E2'].value!r} "
                          f"({ws['E2'].number_format}), H3 {ws['H3'].value!r}")
        say("round trip", f"freeze {ws.freeze_panes}, merged {ws.merged_cells}, "
                          f"link {ws['H5'].hyperlink}, comment {ws['B2'].comment.text!r}")
        say("round trip", f"{len(ws.images)} picture, {len(ws.charts)} charts, "
                          f"{len(ws.data_validations)} validations")
        if out is not None:
            wb.save(out)
            say("kept", out)
    print(f"done in {time.perf_counter() - t0:.3f} s")

