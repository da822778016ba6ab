"""Seeded random sequences of edits through the public API, with saves and
reloads in between: every save must load back with the same observable
contents, other readers must open it, and careless calls (wrong types,
extreme numbers, odd subclasses, objects kept past their workbook) may only
raise the documented exception kinds."""
import datetime
import gc
import math
import random
import struct
import threading
import zlib

import pytest

import tabrix
from tabrix import (Alignment, Border, Chart, Comment, ConditionalFormattingRule, DataValidation,
                    Font, Image, PageMargins, PageSetup, PatternFill, PrintOptions, SheetProtection,
                    Side, Workbook, WorkbookProtection, load_workbook)

USER_ERRORS = (TypeError, ValueError, IndexError, KeyError, OverflowError)


def png(width, height):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\0" * (width * 3 + 1) * height)) + chunk(b"IEND", b""))


class OddIndex(int):
    def __index__(self):
        return 7


class OddStr(str):
    def __str__(self):
        return "other"


class FailingBool:
    def __bool__(self):
        raise ArithmeticError("no truth value")


class OddFloat(float):
    def __float__(self):
        return 1.0


# Values that come back exactly as stored (numbers as floats).
EXACT_VALUES = [0, -1, 2**31, 2**53, -2**63, 1e-300, 1e308, 0.1, OddIndex(3), OddFloat(2.5), True, False,
                "", "x", "é€😀", "<&>\"'", "  lead", "line\nbreak", "tab\there", "_x0041_", OddStr("s"),
                "y" * 5000, "=SUM(A1:A2)", "=A1&\"<x>\"",
                datetime.datetime(2024, 2, 29, 23, 59, 59), datetime.date(1900, 3, 1), datetime.date(9999, 12, 31)]
# Values that are refused, or that the file format can only keep in another form.
HOSTILE_VALUES = ["a\0b", "\udc80", OddStr("\udc80"), 2**64, -2**64, object(), b"bytes", [1], 1j]
REFS = ["A1", "B2", "C3", "Z9", "AA10", "XFD1", "A1048576", "D4", "E5"]
COLOURS = [None, "FF0000", "#00ff00", "80112233", "00000000"]


def as_serial(v):
    """A number and a date are the same stored value; which one a cell shows
    depends on its format, and saving gives every date a date format."""
    if not isinstance(v, datetime.date):
        return v
    days = (datetime.date(v.year, v.month, v.day) - datetime.date(1899, 12, 31)).days
    days += days >= 60  # the file format's 29 February 1900
    if isinstance(v, datetime.datetime):
        days += (v.hour * 3600 + v.minute * 60 + v.second) / 86400
    return days


def cell_snapshot(c):
    v = as_serial(c.value)
    if isinstance(v, float):
        v = round(v, 9)
    f, fl, b, a, cm = c.font, c.fill, c.border, c.alignment, c.comment
    date_like = c.number_format == "YYYY-MM-DD" or (c.data_type == "d" and c.number_format is None)
    return (c.coordinate, v, "n" if c.data_type == "d" else c.data_type, c.formula, c.hyperlink,
            None if date_like else c.number_format,
            (f.name, f.size, f.bold, f.italic, f.underline, f.color), (fl.fill_type, fl.fgColor, fl.bgColor),
            tuple((s.style, s.color) if s else None for s in (b.left, b.right, b.top, b.bottom)),
            (a.horizontal, a.vertical, a.wrap_text, a.indent, a.text_rotation, a.shrink_to_fit),
            (cm.text, cm.author) if cm else None)


def sheet_snapshot(ws):
    cells = [cell_snapshot(c) for row in ws.iter_rows() for c in row
             if (c.value, c.formula, c.hyperlink, c.comment, c.number_format) != (None,) * 5]
    ps, pm, po, p = ws.page_setup, ws.page_margins, ws.print_options, ws.protection
    cf = ws.conditional_formatting
    return dict(
        title=ws.title, cells=cells, merged=ws.merged_cells,
        view=(ws.freeze_panes, ws.zoom_scale, ws.show_gridlines, ws.tab_color, ws.auto_filter_ref),
        page=(ps.orientation, ps.paper_size, ps.scale, ps.fit_to_width, ps.fit_to_height, ps.fit_to_page,
              pm.left, pm.right, pm.top, pm.bottom, pm.header, pm.footer,
              po.grid_lines, po.headings, po.horizontal_centered, po.vertical_centered),
        protection=(p.password, p.algorithm_name, p.hash_value, p.salt_value, p.spin_count, p.sheet, p.sort),
        validations=[(d.type, d.operator, d.formula1, d.formula2, d.sqref, d.error_title, d.allow_blank)
                     for d in ws.data_validations],
        # Colours without an alpha byte are written opaque.
        cond=[(sq, [(r.type, r.operator, r.formula,
                     r.color_scale and ["FF" + x[2:] if x.startswith("00") else x for x in r.color_scale])
                    for r in rules])
              for sq, rules in (cf.items() if isinstance(cf, dict) else cf)],
        images=[(i.ext, i.col, i.row, i.col_offset, i.row_offset, i.data) for i in ws.images],
        charts=[(c.type, c.title, c.from_col, c.from_row, c.show_legend, c.series) for c in ws.charts],
        comments=sorted((c.text, c.author) for c in ws.comments))


def book_snapshot(wb):
    p = wb.protection
    return dict(sheets=[sheet_snapshot(ws) for ws in wb],
                names={k: v for k, v in wb.defined_names.items() if not k.startswith("_xlnm.")},
                protection=(p.lock_structure, p.lock_windows, p.workbook_password, p.revisions_password,
                            p.algorithm_name, p.spin_count))


class Sequence:
    """One random run: edits that must survive a save exactly, mixed with
    careless calls whose only allowed outcome is a user error."""

    def __init__(self, seed, path, refs=REFS, unique_names=True):
        self.refs = refs
        self.unique_names = unique_names
        self.sheets_made = 0
        self.r = random.Random(seed)
        self.path = path
        self.books = [Workbook()]
        self.kept = []  # views and linked objects that outlive their workbook

    def sheet(self):
        wb = self.r.choice(self.books)
        if len(wb) == 0 or self.r.random() < 0.03:
            name = self.r.choice(["S", "Data", "é", "x" * 28])
            self.sheets_made += 1
            return wb.create_sheet(f"{name}{self.sheets_made}" if self.unique_names else name)
        return wb[self.r.randrange(len(wb))]

    def careless(self, call):
        try:
            call()
        except USER_ERRORS:
            pass
        except (UnicodeError, ArithmeticError):
            pass

    def step(self):
        r, ws = self.r, self.sheet()
        c = ws[r.choice(self.refs)]
        op = r.randrange(24)
        if op < 6:
            c.value = r.choice(EXACT_VALUES)
        elif op == 6:
            self.careless(lambda: setattr(c, "value", r.choice(HOSTILE_VALUES)))
        elif op == 7:
            c.hyperlink = r.choice([None, "https://example.com/?a=1&b=<2>", "mailto:x@y.z", "é"])
        elif op == 8:
            c.comment = r.choice([None, Comment("note"), Comment("<&> é", "author")])
        elif op == 9:
            c.number_format = r.choice([None, "0.00", "#,##0", "@", "é0"])
        elif op == 10:
            c.font = Font(name=r.choice([None, "Arial"]), size=r.choice([8, 11, 14.5]), bold=r.randrange(2),
                          italic=r.randrange(2), underline=r.choice([None, "single", "double"]),
                          color=r.choice(COLOURS))
        elif op == 11:
            c.fill = r.choice([None, PatternFill("solid", fgColor=r.choice(COLOURS[1:])), PatternFill()])
        elif op == 12:
            c.border = Border(left=Side("thin", r.choice(COLOURS)), bottom=r.choice([None, Side("double")]))
        elif op == 13:
            c.alignment = Alignment(r.choice([None, "center"]), r.choice([None, "top"]), r.randrange(2),
                                    r.randrange(5), r.choice([0, 45, 90, 135, 180, 255]), r.randrange(2))
        elif op == 14:
            self.careless(lambda: r.choice([
                lambda: setattr(c, "font", 1), lambda: setattr(c, "hyperlink", 5),
                lambda: ws.__getitem__(r.choice(["a1", "A0", (0, 1), (1, 2, 3), 1.5, "A1:B"])),
                lambda: ws.__setitem__(r.choice([(1, 1), "A1:B2", None]), 1),
                lambda: ws.set_column_width(r.choice([0, -1, "a", 1.5, 2**40]), 10),
                lambda: ws.set_row_height(r.choice([0, -1]), 10),
                lambda: ws.append(r.choice([5, None, 1.5])),
                lambda: setattr(ws, "show_gridlines", FailingBool()),
                lambda: setattr(ws, "zoom_scale", r.choice(["x", 1.5, OddIndex(2)])),
                lambda: r.choice(self.books)[r.choice([-1, 2**32 - 1, 2**63, "missing", 1.5])],
                lambda: Image(b"not a picture"),
                lambda: ws.add_conditional_formatting("A1", 5),
            ])())
        elif op == 15:
            r.choice([ws.merge_cells, ws.unmerge_cells])(r.choice(["A1:B2", "C3:D4", "F1:F9"]))
        elif op == 16:
            ws.freeze_panes = r.choice([None, "B2", "C1", "A5"])
            ws.zoom_scale = r.choice([0, 75, 150])
            ws.tab_color = r.choice([None, "FF00FF00"])
            ws.auto_filter_ref = r.choice([None, "A1:C9"])
            ws.show_gridlines = r.randrange(2)
        elif op == 17:
            ws.page_setup = PageSetup(r.choice([None, "landscape", "portrait"]), r.randrange(10), 100, 1, 2,
                                      r.randrange(2))
            ws.page_margins = PageMargins(0.5, 0.6, r.choice([0.75, 1.25]), 0.8, 0.3, 0.35)
            ws.print_options = PrintOptions(r.randrange(2), r.randrange(2), 1, 0)
        elif op == 18:
            if r.random() < 0.5:
                ws.protection = r.choice([None, SheetProtection(sort=1, auto_filter=1)])
            else:
                p = ws.protection
                p.sort = r.randrange(2)  # not saved until assigned back
                self.kept.append(p)
        elif op == 19:
            wb = r.choice(self.books)
            k = r.randrange(3)
            if k == 0:
                wb.protection = r.choice([None, WorkbookProtection(lock_structure=1)])
            elif k == 1:
                p = wb.protection
                p.lock_windows = r.randrange(2)
                self.kept.append(p)
            else:
                wb.add_defined_name(r.choice(["Total", "Rate"]), r.choice(["S!$A$1", "0.5"]))
        elif op == 20:
            ws.add_data_validation(DataValidation(r.choice(["list", "whole"]), '"a,b"', r.choice([None, "10"]),
                                                  r.choice(["A1:A5", "B2"]), r.randrange(2),
                                                  error_title=r.choice([None, "é"])))
        elif op == 21:
            rule = ConditionalFormattingRule(type="cellIs", operator="greaterThan", formula=str(r.randrange(9)))
            if r.random() < 0.5:
                rule.font = Font(bold=1, color="#FF0000")
            if r.random() < 0.3:
                rule = ConditionalFormattingRule(type="colorScale",
                                                 color_scale=r.choice([["FF0000", "00FF00"],
                                                                       ["FF0000", "FFFF00", "00FF00"]]))
            ws.add_conditional_formatting(r.choice(["A1:A10", "B1:C3"]), rule)
        elif op == 22:
            if r.random() < 0.5:
                ws.add_image(Image(png(r.randrange(1, 30), r.randrange(1, 30))), r.choice([None, "C5", "B2"]))
            else:
                ch = Chart(type=r.choice(["bar", "line", "pie"]), title=r.choice([None, "T <&>"]))
                ch.add_series("S!$A$1:$A$5", r.choice([None, "S!$B$1:$B$5"]), r.choice([None, "t"]))
                ws.add_chart(ch, r.choice([None, "E5"]))
        else:
            self.kept.append(r.choice([c, ws, ws.iter_rows(values_only=True)]))
            if r.random() < 0.2 and len(self.books) > 1:
                self.books.pop(r.randrange(len(self.books)))  # views above may outlive it
            elif r.random() < 0.2:
                self.books.append(Workbook())

    def save_and_compare(self):
        wb = self.r.choice(self.books)
        before = book_snapshot(wb)
        wb.save(self.path)
        assert book_snapshot(wb) == before
        loaded = load_workbook(self.path)
        assert book_snapshot(loaded) == before
        if self.r.random() < 0.5:
            self.books[self.books.index(wb)] = loaded
        return loaded


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_random_edit_sequences_survive_save_and_reload(tmp_path, seed):
    run = Sequence(seed, str(tmp_path / "book.xlsx"))
    for i in range(160):
        run.step()
        if i % 40 == 39:
            run.save_and_compare()
    # Everything kept alive past its workbook still answers.
    for obj in run.kept:
        if isinstance(obj, tabrix.Cell):
            obj.value
        elif isinstance(obj, WorkbookProtection):
            obj.lock_structure = 1
        elif isinstance(obj, SheetProtection):
            obj.sort
        elif hasattr(obj, "__next__"):
            for _ in obj:
                pass
        else:
            obj.title
    run.books.clear()
    gc.collect()


def test_saved_sequences_open_in_another_reader(tmp_path):
    calamine = pytest.importorskip("python_calamine")
    # Far corners would make the other reader build a dense grid of the whole
    # sheet, and it finds sheets by name.
    run = Sequence(7, str(tmp_path / "book.xlsx"), refs=[ref for ref in REFS if len(ref) <= 4 and ref != "XFD1"],
                   unique_names=True)
    for _ in range(120):
        run.step()
    loaded = run.save_and_compare()
    book = calamine.CalamineWorkbook.from_path(run.path)
    assert book.sheet_names == [ws.title for ws in loaded]
    for ws in loaded:
        rows = book.get_sheet_by_name(ws.title, load_merged_cells=False).to_python(skip_empty_area=False)
        for row in ws.iter_rows():
            for c in row:
                if c.data_type == "n" and c.value is not None and not math.isnan(c.value):
                    assert rows[c.row - 1][c.column - 1] == pytest.approx(c.value)
                elif c.data_type == "s":
                    assert rows[c.row - 1][c.column - 1] == c.value


def test_a_save_on_another_thread_blocks_every_edit_without_crashing(tmp_path):
    wb = Workbook()
    ws = wb.create_sheet("S")
    for r in range(1, 20000):
        ws.append([r, "t%d" % r, r * 0.5])
    done = threading.Event()
    failures = []

    def save():
        try:
            wb.save(str(tmp_path / "big.xlsx"))
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(e)
        done.set()

    edits = [lambda: ws.__setitem__("A1", 1), lambda: ws["B2"].value, lambda: wb.create_sheet(),
             lambda: setattr(ws["C3"], "font", Font(bold=True)), lambda: ws.merge_cells("A1:B2"),
             lambda: setattr(wb.protection, "lock_structure", 1), lambda: list(wb)]
    thread = threading.Thread(target=save)
    thread.start()
    outcomes = set()
    while not done.is_set():
        for edit in edits:
            try:
                edit()
                outcomes.add("ok")
            except RuntimeError as e:
                assert "being saved by another thread" in str(e)
                outcomes.add("refused")
    thread.join()
    assert failures == []
    assert load_workbook(str(tmp_path / "big.xlsx"))["S"].max_row >= 19999
