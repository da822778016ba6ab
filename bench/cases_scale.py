"""Cases at scale: many sheets, many small files, streaming, model memory."""
import gc
import os
import zipfile

import data
from cases import Skip, case, need, sample_check, tabrix_module, _floor_read  # noqa: F401

SHEETS = 8


def sheet_names():
    return [f"S{i + 1}" for i in range(SHEETS)]


# ---------------------------------------------------------------- 8 sheets

@case("sheets8-write", "tabrix")
def _(ctx):
    tabrix = tabrix_module()
    rows_ = data.rows_list(ctx.rows)

    def op():
        wb = tabrix.Workbook()
        for name in sheet_names():
            ws = wb.create_sheet(name)
            ws.append(data.HEADER)
            for row in rows_:
                ws.append(row)
        wb.save(ctx.out)
    return op


@case("sheets8-write", "XlsxWriter")
def _(ctx):
    import xlsxwriter
    rows_ = data.rows_list(ctx.rows)

    def op():
        wb = xlsxwriter.Workbook(ctx.out, {"default_date_format": "yyyy-mm-dd"})
        for name in sheet_names():
            ws = wb.add_worksheet(name)
            ws.write_row(0, 0, data.HEADER)
            for r, row in enumerate(rows_, 1):
                ws.write_row(r, 0, row)
        wb.close()
    return op


@case("sheets8-write", "PyExcelerate")
def _(ctx):
    from pyexcelerate import Workbook
    rows_ = data.rows_list(ctx.rows)

    def op():
        wb = Workbook()
        for name in sheet_names():
            wb.new_sheet(name, data=[data.HEADER] + rows_)
        wb.save(ctx.out)
    return op


@case("sheets8-write", "rustpy-xlsxwriter (records)")
def _(ctx):
    from rustpy_xlsxwriter import write_worksheets
    recs = data.records(ctx.rows)

    def op():
        write_worksheets([(name, recs) for name in sheet_names()], ctx.out,
                         datetime_format="yyyy-mm-dd")
    return op


def _every_sheet_check(ctx, sheets):
    """sheets: (height, get_row) per sheet, in order."""
    def check():
        if len(sheets) != SHEETS:
            return f"WRONG: {len(sheets)} sheets, expected {SHEETS}"
        for height, get_row in sheets:
            verdict = sample_check(ctx.rows, get_row, height)()
            if verdict != "ok":
                return verdict
        return "ok"
    return check


@case("sheets8-read", "tabrix")
def _(ctx):
    tabrix = tabrix_module()

    def op():
        wb = tabrix.load_workbook(ctx.path)
        got = [list(ws.iter_rows(values_only=True)) for ws in wb]
        return _every_sheet_check(ctx, [(len(g), g.__getitem__) for g in got])
    return op


@case("sheets8-read", "python-calamine")
def _(ctx):
    from python_calamine import CalamineWorkbook

    def op():
        book = CalamineWorkbook.from_path(ctx.path)
        got = [book.get_sheet_by_name(n, load_merged_cells=False).to_python() for n in book.sheet_names]
        return _every_sheet_check(ctx, [(len(g), g.__getitem__) for g in got])
    return op


@case("sheets8-read", "fastexcel to Arrow")
def _(ctx):
    import fastexcel

    def op():
        book = fastexcel.read_excel(ctx.path)
        tables = [book.load_sheet(n).to_arrow() for n in book.sheet_names]
        return _every_sheet_check(ctx, [
            (t.num_rows + 1, lambda r, t=t: data.HEADER if r == 0
             else list(t.slice(r - 1, 1).to_pylist()[0].values())) for t in tables])
    return op


@case("sheets8-read", "floor: inflate every sheet part (zlib)", floor=True)
def _(ctx):
    def op():
        with zipfile.ZipFile(ctx.path) as z:
            for n in z.namelist():
                if n.startswith("xl/worksheets/sheet"):
                    z.read(n)
    return op


# ---------------------------------------------------------------- many small files

def file_names(ctx, folder):
    return [os.path.join(folder, f"f{i:04d}.xlsx") for i in range(ctx.files)]


@case("files-write", "tabrix")
def _(ctx):
    tabrix = tabrix_module()
    rows_ = data.rows_list(ctx.rows)

    def op():
        for path in file_names(ctx, ctx.out):
            wb = tabrix.Workbook()
            ws = wb.create_sheet("Data")
            ws.append(data.HEADER)
            for row in rows_:
                ws.append(row)
            wb.save(path)
    return op


@case("files-write", "XlsxWriter")
def _(ctx):
    import xlsxwriter
    rows_ = data.rows_list(ctx.rows)

    def op():
        for path in file_names(ctx, ctx.out):
            wb = xlsxwriter.Workbook(path, {"default_date_format": "yyyy-mm-dd"})
            ws = wb.add_worksheet("Data")
            ws.write_row(0, 0, data.HEADER)
            for r, row in enumerate(rows_, 1):
                ws.write_row(r, 0, row)
            wb.close()
    return op


@case("files-write", "PyExcelerate")
def _(ctx):
    from pyexcelerate import Workbook
    rows_ = data.rows_list(ctx.rows)

    def op():
        for path in file_names(ctx, ctx.out):
            wb = Workbook()
            wb.new_sheet("Data", data=[data.HEADER] + rows_)
            wb.save(path)
    return op


@case("files-write", "rustpy-xlsxwriter (records)")
def _(ctx):
    from rustpy_xlsxwriter import write_worksheet
    recs = data.records(ctx.rows)

    def op():
        for path in file_names(ctx, ctx.out):
            write_worksheet(recs, path, sheet_name="Data", datetime_format="yyyy-mm-dd")
    return op


def _files_check(ctx, got):
    def check():
        if len(got) != ctx.files:
            return f"WRONG: {len(got)} files read, expected {ctx.files}"
        for height, get_row in got[:: max(1, len(got) // 10)]:
            verdict = sample_check(ctx.rows, get_row, height)()
            if verdict != "ok":
                return verdict
        return "ok"
    return check


@case("files-read", "tabrix")
def _(ctx):
    tabrix = tabrix_module()

    def op():
        got = []
        for path in file_names(ctx, ctx.path):
            rows_ = list(tabrix.load_workbook(path)["Data"].iter_rows(values_only=True))
            got.append((len(rows_), rows_.__getitem__))
        return _files_check(ctx, got)
    return op


@case("files-read", "python-calamine")
def _(ctx):
    from python_calamine import CalamineWorkbook

    def op():
        got = []
        for path in file_names(ctx, ctx.path):
            rows_ = CalamineWorkbook.from_path(path) \
                .get_sheet_by_name("Data", load_merged_cells=False).to_python()
            got.append((len(rows_), rows_.__getitem__))
        return _files_check(ctx, got)
    return op


@case("files-read", "fastexcel to Arrow")
def _(ctx):
    import fastexcel

    def op():
        got = []
        for path in file_names(ctx, ctx.path):
            t = fastexcel.read_excel(path).load_sheet("Data").to_arrow()
            got.append((t.num_rows + 1, lambda r, t=t: data.HEADER if r == 0
                        else list(t.slice(r - 1, 1).to_pylist()[0].values())))
        return _files_check(ctx, got)
    return op


@case("files-read", "floor: read every file", floor=True)
def _(ctx):
    def op():
        for path in file_names(ctx, ctx.path):
            with open(path, "rb") as f:
                f.read()
    return op


# ---------------------------------------------------------------- streaming
# Rows are made as they are written, and rows read are dropped as they come
# (every 4096th is kept for the check), so only the library holds memory.

def generated(rows, width=1):
    yield data.header(width)
    for r in range(rows):
        yield data.wide_row(r, width)


def stream_check(ctx, kept, count):
    def check():
        if count != ctx.rows + 1:
            return f"WRONG: {count} rows, expected {ctx.rows + 1}"
        checker = data.Checker(accept_digits=16)
        for i, row in kept:
            want = data.header(ctx.width) if i == 0 else data.wide_row(i - 1, ctx.width)
            checker.row(i, want, row)
        return checker.verdict()
    return check


def consume(ctx, rows_):
    kept, n = [], 0
    for n, row in enumerate(rows_, 1):
        if (n - 1) % 4096 == 0 or n == ctx.rows + 1:
            kept.append((n - 1, list(row)))
    return stream_check(ctx, kept, n)


@case("stream-write", "tabrix.stream_writer")
def _(ctx):
    stream_writer = need(tabrix_module(), "stream_writer")

    def op():
        with stream_writer(ctx.out) as wb:
            ws = wb.add_sheet("Data")
            for row in generated(ctx.rows, ctx.width):
                ws.append(row)
    return op


@case("stream-write", "tabrix in memory (append + save)")
def _(ctx):
    tabrix = tabrix_module()

    def op():
        wb = tabrix.Workbook()
        ws = wb.create_sheet("Data")
        for row in generated(ctx.rows, ctx.width):
            ws.append(row)
        wb.save(ctx.out)
    return op


@case("stream-write", "XlsxWriter constant_memory")
def _(ctx):
    import xlsxwriter

    def op():
        wb = xlsxwriter.Workbook(ctx.out, {"constant_memory": True,
                                           "default_date_format": "yyyy-mm-dd"})
        ws = wb.add_worksheet("Data")
        for r, row in enumerate(generated(ctx.rows, ctx.width)):
            ws.write_row(r, 0, row)
        wb.close()
    return op


@case("stream-write", "rustpy-xlsxwriter (generator)")
def _(ctx):
    from rustpy_xlsxwriter import write_worksheet

    def op():
        names = data.header(ctx.width)
        recs = (dict(zip(names, data.wide_row(r, ctx.width))) for r in range(ctx.rows))
        write_worksheet(recs, ctx.out, sheet_name="Data", datetime_format="yyyy-mm-dd")
    return op


@case("stream-read", "tabrix.iter_rows")
def _(ctx):
    iter_rows = need(tabrix_module(), "iter_rows")
    return lambda: consume(ctx, iter_rows(ctx.path, sheet="Data", values_only=True))


@case("stream-read", "tabrix in memory (load + iter_rows)")
def _(ctx):
    tabrix = tabrix_module()
    return lambda: consume(ctx, tabrix.load_workbook(ctx.path)["Data"].iter_rows(values_only=True))


@case("stream-read", "python-calamine iter_rows")
def _(ctx):
    from python_calamine import CalamineWorkbook
    return lambda: consume(ctx, CalamineWorkbook.from_path(ctx.path)
                           .get_sheet_by_name("Data", load_merged_cells=False).iter_rows())


# ---------------------------------------------------------------- model memory

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@case("model", "tabrix loaded")
def _(ctx):
    tabrix = tabrix_module()

    def op():
        gc.collect()
        before = resident()
        wb = tabrix.load_workbook(ctx.path)
        gc.collect()
        ctx.extra["bytes_per_cell"] = (resident() - before) / ((ctx.rows + 1) * data.COLS)
        del wb
    return op


@case("model", "tabrix built with append")
def _(ctx):
    tabrix = tabrix_module()

    def op():
        wb = tabrix.Workbook()
        ws = wb.create_sheet("Data")
        gc.collect()
        before = resident()
        for row in generated(ctx.rows):
            ws.append(row)
        gc.collect()
        ctx.extra["bytes_per_cell"] = (resident() - before) / ((ctx.rows + 1) * data.COLS)
    return op
