"""What each contender does in each scenario; runs in the child process.

A case takes the run's settings, prepares its input (not timed) and returns
the operation to time. The operation may return a callable that checks what
it read (run after the clock stops). A case raises Skip when the library or
the tabrix API it needs is not there.
"""
import os
import zipfile

import data

CASES = {}


class Skip(Exception):
    pass


def case(scenario, label, floor=False):
    def register(fn):
        CASES.setdefault(scenario, []).append((label, fn, floor))
        return fn
    return register


def contenders(scenario):
    return [(label, floor) for label, _, floor in CASES[scenario]]


def find(scenario, label):
    for name, fn, _ in CASES[scenario]:
        if name == label:
            return fn
    raise KeyError(f"{scenario}: no contender {label!r}")


def need(obj, name):
    if not hasattr(obj, name):
        raise Skip(f"{getattr(obj, '__name__', type(obj).__name__)}.{name} "
                   "not available in this build")
    return getattr(obj, name)


def tabrix_module():
    import tabrix
    return tabrix


def sheet_part(path, index=0):
    with zipfile.ZipFile(path) as z:
        names = sorted(n for n in z.namelist() if n.startswith("xl/worksheets/sheet"))
        return names[index]


def sample_check(rows, get_row, height, header=True):
    """A check of a few rows (first, last, some between) of what a reader built."""
    def check():
        checker = data.Checker(accept_digits=16)
        extra = 1 if header else 0
        if height != rows + extra:
            return f"WRONG: {height} rows, expected {rows + extra}"
        if header:
            checker.row(0, data.HEADER, get_row(0))
        for r in sorted({0, 1, rows // 3, rows // 2, rows - 2, rows - 1}):
            if 0 <= r < rows:
                checker.row(r + extra, data.row_values(r), get_row(r + extra))
        return checker.verdict()
    return check


# ---------------------------------------------------------------- writing

def _tabrix_write(ctx, rows_):
    tabrix = tabrix_module()

    def op():
        wb = tabrix.Workbook()
        ws = wb.create_sheet("Data")
        ws.append(data.HEADER)
        for row in rows_:
            ws.append(row)
        wb.save(ctx.out)
    return op


def _xlsxwriter_write(ctx, rows_, constant_memory):
    import xlsxwriter

    def op():
        wb = xlsxwriter.Workbook(ctx.out, {"constant_memory": constant_memory,
                                           "default_date_format": "yyyy-mm-dd"})
        ws = wb.add_worksheet("Data")
        ws.write_row(0, 0, data.HEADER)
        for r, row in enumerate(rows_, 1):
            ws.write_row(r, 0, row)
        wb.close()
    return op


@case("write", "tabrix")
def _(ctx):
    return _tabrix_write(ctx, data.rows_list(ctx.rows))


@case("write", "XlsxWriter")
def _(ctx):
    return _xlsxwriter_write(ctx, data.rows_list(ctx.rows), False)


@case("write", "XlsxWriter constant_memory")
def _(ctx):
    return _xlsxwriter_write(ctx, data.rows_list(ctx.rows), True)


@case("write", "PyExcelerate")
def _(ctx):
    from pyexcelerate import Workbook
    rows_ = data.rows_list(ctx.rows)

    def op():
        wb = Workbook()
        wb.new_sheet("Data", data=[data.HEADER] + rows_)
        wb.save(ctx.out)
    return op


@case("write", "rustpy-xlsxwriter (records)")
def _(ctx):
    from rustpy_xlsxwriter import write_worksheet
    recs = data.records(ctx.rows)

    def op():
        write_worksheet(recs, ctx.out, sheet_name="Data", datetime_format="yyyy-mm-dd")
    return op


# ---------------------------------------------------------------- styled writing
# Font + fill on every cell, in three bands of rows with a style each.

STYLES = [("Arial", 10, False, "FFEEEE"), ("Arial", 11, True, "EEFFEE"),
          ("Calibri", 12, False, "EEEEFF")]


def bands(rows):
    """(first data row, last data row) of each style band, 0-based."""
    step = -(-rows // len(STYLES))
    return [(b * step, min(rows, (b + 1) * step) - 1) for b in range(len(STYLES))]


def band_of(rows):
    step = -(-rows // len(STYLES))
    return lambda r: r // step


def _tabrix_styles():
    tabrix = tabrix_module()
    return [(tabrix.Font(name=n, size=s, bold=b), tabrix.PatternFill("solid", fgColor=c))
            for n, s, b, c in STYLES]


@case("styled", "tabrix per cell")
def _(ctx):
    tabrix = tabrix_module()
    rows_ = data.rows_list(ctx.rows)
    band = band_of(ctx.rows)

    def op():
        styles = _tabrix_styles()
        wb = tabrix.Workbook()
        ws = wb.create_sheet("Data")
        ws.append(data.HEADER)
        for row in rows_:
            ws.append(row)
        for r, cells in enumerate(ws.iter_rows(min_row=1)):  # 0-based: skips the header
            font, fill = styles[band(r)]
            for c in cells:
                c.font = font
                c.fill = fill
        wb.save(ctx.out)
    return op


@case("styled", "tabrix style_range")
def _(ctx):
    tabrix = tabrix_module()
    style_range = need(tabrix.Worksheet, "style_range")
    rows_ = data.rows_list(ctx.rows)
    last = tabrix.get_column_letter(data.COLS)

    def op():
        styles = _tabrix_styles()
        wb = tabrix.Workbook()
        ws = wb.create_sheet("Data")
        ws.append(data.HEADER)
        for row in rows_:
            ws.append(row)
        for (lo, hi), (font, fill) in zip(bands(ctx.rows), styles):
            style_range(ws, f"A{lo + 2}:{last}{hi + 2}", font=font, fill=fill)
        wb.save(ctx.out)
    return op


@case("styled", "tabrix append(row, style=)")
def _(ctx):
    tabrix = tabrix_module()
    cell_style = need(tabrix, "CellStyle")
    rows_ = data.rows_list(ctx.rows)
    band = band_of(ctx.rows)

    def op():
        styles = [cell_style(font=font, fill=fill) for font, fill in _tabrix_styles()]
        wb = tabrix.Workbook()
        ws = wb.create_sheet("Data")
        ws.append(data.HEADER)
        for r, row in enumerate(rows_):
            ws.append(row, style=styles[band(r)])
        wb.save(ctx.out)
    return op


def _xlsxwriter_styled(ctx, constant_memory):
    import xlsxwriter
    rows_ = data.rows_list(ctx.rows)
    band = band_of(ctx.rows)

    def op():
        wb = xlsxwriter.Workbook(ctx.out, {"constant_memory": constant_memory,
                                           "default_date_format": "yyyy-mm-dd"})
        ws = wb.add_worksheet("Data")
        fmts = [wb.add_format({"font_name": n, "font_size": s, "bold": b,
                               "pattern": 1, "bg_color": "#" + c})
                for n, s, b, c in STYLES]
        dfmts = [wb.add_format({"font_name": n, "font_size": s, "bold": b,
                                "pattern": 1, "bg_color": "#" + c, "num_format": "yyyy-mm-dd"})
                 for n, s, b, c in STYLES]
        ws.write_row(0, 0, data.HEADER)
        dc = data.DATE_COL
        for r, row in enumerate(rows_):
            b = band(r)
            ws.write_row(r + 1, 0, row[:dc], fmts[b])
            ws.write_datetime(r + 1, dc, row[dc], dfmts[b])
        wb.close()
    return op


@case("styled", "XlsxWriter")
def _(ctx):
    return _xlsxwriter_styled(ctx, False)


@case("styled", "XlsxWriter constant_memory")
def _(ctx):
    return _xlsxwriter_styled(ctx, True)


@case("styled", "PyExcelerate per cell")
def _(ctx):
    from pyexcelerate import Color, Fill, Font, Style, Workbook
    rows_ = data.rows_list(ctx.rows)
    band = band_of(ctx.rows)

    def op():
        styles = [Style(font=Font(family=n, size=s, bold=b),
                        fill=Fill(background=Color(int(c[:2], 16), int(c[2:4], 16), int(c[4:], 16))))
                  for n, s, b, c in STYLES]
        wb = Workbook()
        ws = wb.new_sheet("Data", data=[data.HEADER] + rows_)
        for r in range(ctx.rows):
            st = styles[band(r)]
            for c in range(1, data.COLS + 1):
                ws.set_cell_style(r + 2, c, st)
        wb.save(ctx.out)
    return op


@case("styled", "rustpy-xlsxwriter row_formats")
def _(ctx):
    from rustpy_xlsxwriter import Format, write_worksheet
    recs = data.records(ctx.rows)
    band = band_of(ctx.rows)

    def op():
        fmts = []
        for n, s, b, c in STYLES:
            f = Format().set_font_name(n).set_font_size(s).set_pattern("solid") \
                .set_background_color("#" + c)
            fmts.append(f.set_bold() if b else f)
        write_worksheet(recs, ctx.out, sheet_name="Data", datetime_format="yyyy-mm-dd",
                        row_formats={r + 1: fmts[band(r)] for r in range(ctx.rows)})
    return op


# ---------------------------------------------------------------- DataFrame to file

@case("frame-write", "tabrix.write_frame")
def _(ctx):
    write_frame = need(tabrix_module(), "write_frame")
    df = data.pandas_frame(ctx.rows)
    return lambda: write_frame(df, ctx.out, sheet_name="Data")


@case("frame-write", "tabrix.write_frame (polars)")
def _(ctx):
    write_frame = need(tabrix_module(), "write_frame")
    df = data.polars_frame(ctx.rows)
    return lambda: write_frame(df, ctx.out, sheet_name="Data")


@case("frame-write", "pandas.to_excel (XlsxWriter)")
def _(ctx):
    df = data.pandas_frame(ctx.rows)
    return lambda: df.to_excel(ctx.out, sheet_name="Data", index=False, engine="xlsxwriter")


@case("frame-write", "polars.write_excel")
def _(ctx):
    df = data.polars_frame(ctx.rows)
    return lambda: df.write_excel(ctx.out, worksheet="Data", autofit=False,
                                  dtype_formats={"Datetime": "yyyy-mm-dd"})


@case("frame-write", "rustpy-xlsxwriter (pandas)")
def _(ctx):
    from rustpy_xlsxwriter import write_worksheet
    df = data.pandas_frame(ctx.rows)
    return lambda: write_worksheet(df, ctx.out, sheet_name="Data", datetime_format="yyyy-mm-dd")


# ---------------------------------------------------------------- reading to Python values

def _floor_read(ctx):
    def op():
        with open(ctx.path, "rb") as f:
            f.read()
    return op


def _floor_inflate(ctx, index=0):
    name = sheet_part(ctx.path, index)

    def op():
        with zipfile.ZipFile(ctx.path) as z:
            z.read(name)
    return op


def _tabrix_values(ctx):
    tabrix = tabrix_module()

    def op():
        wb = tabrix.load_workbook(ctx.path)
        got = list(wb["Data"].iter_rows(values_only=True))
        return sample_check(ctx.rows, got.__getitem__, len(got))
    return op


def _calamine_values(ctx):
    from python_calamine import CalamineWorkbook

    def op():
        got = CalamineWorkbook.from_path(ctx.path) \
            .get_sheet_by_name("Data", load_merged_cells=False).to_python()
        return sample_check(ctx.rows, got.__getitem__, len(got))
    return op


def older_paths(scanner=True, whole_inflate=True):
    """Turns off this build's newer load paths, to time them against the old
    ones in the same build: the sheet scanner (expat reads the sheet data)
    and, with it, whole-entry inflate (libzip streams the entry)."""
    import _tabrix
    if not scanner:
        need(_tabrix, "_set_sheet_scanner")(False)
    if not whole_inflate:
        need(_tabrix, "_set_whole_inflate")(False)


def _tabrix_values_older(ctx):
    older_paths(scanner=False)
    return _tabrix_values(ctx)


def _tabrix_values_oldest(ctx):
    older_paths(scanner=False, whole_inflate=False)
    return _tabrix_values(ctx)


case("read", "tabrix")(_tabrix_values)
case("read", "tabrix, sheet data by expat")(_tabrix_values_older)
case("read", "tabrix, expat + streamed inflate")(_tabrix_values_oldest)
case("read", "python-calamine")(_calamine_values)
case("read", "floor: read the file", floor=True)(_floor_read)
case("read", "floor: inflate the sheet part (zlib)", floor=True)(_floor_inflate)


# ---------------------------------------------------------------- reading to Arrow / DataFrames

def _arrow_check(ctx, table):
    def check():
        return sample_check(ctx.rows, lambda r: list(table.slice(r, 1).to_pylist()[0].values()),
                            table.num_rows, header=False)()
    return check


@case("frame-read", "tabrix.read_arrow")
def _(ctx):
    read_arrow = need(tabrix_module(), "read_arrow")
    import pyarrow as pa

    def op():
        table = read_arrow(ctx.path, sheet="Data", header=True)
        # pyarrow.table() imports pandas whenever it is installed; the
        # table's own export goes through the stream without it.
        table = table.to_pyarrow() if hasattr(table, "to_pyarrow") else pa.table(table)
        return _arrow_check(ctx, table)
    return op


@case("frame-read", "tabrix.read_frame (pandas)")
def _(ctx):
    read_frame = need(tabrix_module(), "read_frame")
    import pandas  # noqa: F401  imported before the clock, as for pandas.read_excel

    def op():
        df = read_frame(ctx.path, sheet="Data", header=0)
        return sample_check(ctx.rows, lambda r: df.iloc[r].tolist(), len(df), header=False)
    return op


@case("frame-read", "fastexcel to Arrow")
def _(ctx):
    import fastexcel

    def op():
        return _arrow_check(ctx, fastexcel.read_excel(ctx.path).load_sheet("Data").to_arrow())
    return op


@case("frame-read", "pandas.read_excel (calamine)")
def _(ctx):
    import pandas as pd

    def op():
        df = pd.read_excel(ctx.path, sheet_name="Data", engine="calamine")
        return sample_check(ctx.rows, lambda r: df.iloc[r].tolist(), len(df), header=False)
    return op


@case("frame-read", "polars.read_excel (calamine)")
def _(ctx):
    import polars as pl

    def op():
        df = pl.read_excel(ctx.path, sheet_name="Data", engine="calamine")
        return sample_check(ctx.rows, lambda r: list(df.row(r)), df.height, header=False)
    return op


case("frame-read", "floor: inflate the sheet part (zlib)", floor=True)(_floor_inflate)


# ---------------------------------------------------------------- load alone

@case("load", "tabrix")
def _(ctx):
    tabrix = tabrix_module()
    return lambda: tabrix.load_workbook(ctx.path) and None


@case("load", "tabrix, sheet data by expat")
def _(ctx):
    older_paths(scanner=False)
    tabrix = tabrix_module()
    return lambda: tabrix.load_workbook(ctx.path) and None


@case("load", "tabrix, expat + streamed inflate")
def _(ctx):
    older_paths(scanner=False, whole_inflate=False)
    tabrix = tabrix_module()
    return lambda: tabrix.load_workbook(ctx.path) and None


@case("load", "python-calamine (sheet to Rust cells)")
def _(ctx):
    from python_calamine import CalamineWorkbook
    return lambda: CalamineWorkbook.from_path(ctx.path) \
        .get_sheet_by_name("Data", load_merged_cells=False) and None


@case("load", "fastexcel (load_sheet)")
def _(ctx):
    import fastexcel
    return lambda: fastexcel.read_excel(ctx.path).load_sheet("Data") and None


case("load", "floor: read the file", floor=True)(_floor_read)
case("load", "floor: inflate the sheet part (zlib)", floor=True)(_floor_inflate)
