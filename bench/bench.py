"""tabrix benchmarks: building, styling, iterating, saving and loading a
1,000,000-cell sheet, side by side with the tools users pick instead
(XlsxWriter for writing, python-calamine for reading), in the same run.

Every case runs in a fresh interpreter so memory figures are its own.
    python bench/bench.py            # full size (100,000 rows x 10 columns)
    python bench/bench.py --rows 20000
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.abspath(__file__)
COLS = 10
WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


def peak_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def row_values(r):
    # five numbers and five short strings per row
    return [r * 1.5, r, r % 97 + 0.25, -r, r / 7.0,
            WORDS[r % 8], WORDS[(r + 3) % 8], f"id{r % 1000}", "x", WORDS[(r * 7) % 8]]


def sheet_xml_bytes(path):
    with zipfile.ZipFile(path) as z:
        return sum(i.file_size for i in z.infolist() if i.filename.startswith("xl/worksheets/"))


def fill_append(ws, rows):
    for r in range(rows):
        ws.append(row_values(r))


def fill_styled(wb, ws, rows):
    import tabrix
    fonts = [tabrix.Font(name="Arial", size=10 + i, bold=i % 2) for i in range(3)]
    fills = [tabrix.PatternFill("solid", fgColor=c) for c in ("FFEEEE", "EEFFEE", "EEEEFF")]
    fill_append(ws, rows)
    for r, row in enumerate(ws.iter_rows(), start=0):
        f, p = fonts[r % 3], fills[r % 3]
        for c in row:
            c.font = f
            c.fill = p


def case(name, rows, path):
    """Runs in a child process; returns a dict of figures."""
    out = {}
    if name in ("append", "setitem", "cell"):
        import tabrix
        wb = tabrix.Workbook()
        ws = wb.create_sheet("Data")
        base = rss_bytes()
        t = time.perf_counter()
        if name == "append":
            fill_append(ws, rows)
        elif name == "setitem":
            letters = [tabrix.get_column_letter(c + 1) for c in range(COLS)]
            for r in range(rows):
                vals = row_values(r)
                for c in range(COLS):
                    ws[f"{letters[c]}{r + 1}"] = vals[c]
        else:
            for r in range(rows):
                vals = row_values(r)
                for c in range(COLS):
                    ws.cell(r + 1, c + 1).value = vals[c]
        out["seconds"] = time.perf_counter() - t
        out["bytes_per_cell"] = (rss_bytes() - base) / (rows * COLS)
        t = time.perf_counter()
        n = 0
        for row in ws.iter_rows(values_only=True):
            n += len(row)
        out["iter_seconds"] = time.perf_counter() - t
        assert n == rows * COLS
    elif name == "styled":
        import tabrix
        wb = tabrix.Workbook()
        ws = wb.create_sheet("Data")
        fill_append(ws, rows)
        fonts = [tabrix.Font(name="Arial", size=10 + i, bold=i % 2) for i in range(3)]
        fills = [tabrix.PatternFill("solid", fgColor=c) for c in ("FFEEEE", "EEFFEE", "EEEEFF")]
        t = time.perf_counter()
        for r, row in enumerate(ws.iter_rows()):
            f, p = fonts[r % 3], fills[r % 3]
            for c in row:
                c.font = f
                c.fill = p
        out["seconds"] = time.perf_counter() - t
    elif name in ("save", "save_styled"):
        import tabrix
        wb = tabrix.Workbook()
        ws = wb.create_sheet("Data")
        if name == "save":
            fill_append(ws, rows)
        else:
            fill_styled(wb, ws, rows)
        reset_peak()
        before = rss_bytes()
        t = time.perf_counter()
        wb.save(path)
        out["seconds"] = time.perf_counter() - t
        out["peak_extra_bytes"] = max(0, peak_bytes() - before)
        out["xml_bytes"] = sheet_xml_bytes(path)
    elif name in ("xlsxwriter", "xlsxwriter_styled"):
        import xlsxwriter
        t = time.perf_counter()
        wb = xlsxwriter.Workbook(path)
        ws = wb.add_worksheet("Data")
        fmts = None
        if name == "xlsxwriter_styled":
            fmts = [wb.add_format({"font_name": "Arial", "font_size": 10 + i, "bold": i % 2,
                                   "pattern": 1, "bg_color": "#" + c})
                    for i, c in enumerate(("FFEEEE", "EEFFEE", "EEEEFF"))]
        for r in range(rows):
            if fmts:
                ws.write_row(r, 0, row_values(r), fmts[r % 3])
            else:
                ws.write_row(r, 0, row_values(r))
        wb.close()
        out["seconds"] = time.perf_counter() - t
    elif name in ("load", "load_iter"):
        import tabrix
        t = time.perf_counter()
        wb = tabrix.load_workbook(path)
        out["load_seconds"] = time.perf_counter() - t
        n = 0
        for ws in wb:
            for row in ws.iter_rows(values_only=True):
                n += len(row)
        out["seconds"] = time.perf_counter() - t
        out["values"] = n
        out["xml_bytes"] = sheet_xml_bytes(path)
    elif name == "calamine":
        from python_calamine import CalamineWorkbook
        t = time.perf_counter()
        book = CalamineWorkbook.from_path(path)
        n = 0
        for s in book.sheet_names:
            for row in book.get_sheet_by_name(s).to_python():
                n += len(row)
        out["seconds"] = time.perf_counter() - t
        out["values"] = n
    elif name == "make_sheets":
        import tabrix
        sheets = int(os.environ.get("BENCH_SHEETS", "1"))
        wb = tabrix.Workbook()
        for s in range(sheets):
            fill_append(wb.create_sheet(f"S{s + 1}"), rows)
        wb.save(path)
    return out


def run(name, rows, path):
    proc = subprocess.run([sys.executable, HERE, "--case", name, "--rows", str(rows),
                           "--path", path], capture_output=True, text=True,
                          env=dict(os.environ))
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr)
        raise SystemExit(f"benchmark case {name} failed")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--case")
    ap.add_argument("--path")
    ap.add_argument("--repeat", type=int, default=3, help="runs per case; the median is kept")
    a = ap.parse_args()
    if a.case:
        print(json.dumps(case(a.case, a.rows, a.path)))
        return

    rows, cells = a.rows, a.rows * COLS
    tmp = tempfile.mkdtemp(prefix="tabrix-bench-")
    plain, styled = os.path.join(tmp, "plain.xlsx"), os.path.join(tmp, "styled.xlsx")

    def med(name, path=plain, key="seconds", **env):
        runs = []
        for _ in range(a.repeat):
            os.environ.update(env)
            runs.append(run(name, rows, path))
        runs.sort(key=lambda r: r[key])
        return runs[len(runs) // 2]

    print(f"tabrix benchmark: {rows:,} rows x {COLS} columns = {cells:,} cells "
          f"(median of {a.repeat} runs, each in a fresh process)")
    print("\nBuilding and iterating")
    for name, label in (("append", "ws.append(row)"), ("setitem", "ws[ref] = value"),
                        ("cell", "ws.cell(r, c).value = v")):
        r = med(name)
        print(f"  {label:<26} {cells / r['seconds']:>12,.0f} cells/s   "
              f"{r['bytes_per_cell']:6.1f} bytes/cell   "
              f"iter_rows(values_only) {cells / r['iter_seconds']:,.0f} cells/s")
    r = med("styled")
    print(f"  {'cell.font/.fill = ...':<26} {cells / r['seconds']:>12,.0f} cells/s "
          f"(two style assignments per cell, 3 fonts x 3 fills)")

    print("\nSaving (against XlsxWriter, same data)")
    for ours, theirs, path, label in (("save", "xlsxwriter", plain, "numbers+strings"),
                                      ("save_styled", "xlsxwriter_styled", styled, "styled")):
        r = med(ours, path)
        x = med(theirs, os.path.join(tmp, "xw.xlsx"))
        mb = r["xml_bytes"] / 1e6
        print(f"  {label:<16} tabrix {r['seconds']:7.3f} s  {mb / r['seconds']:7.1f} MB/s of "
              f"sheet XML ({mb:.1f} MB), peak extra RSS {r['peak_extra_bytes'] / 1e6:.1f} MB | "
              f"XlsxWriter {x['seconds']:7.3f} s | ratio {x['seconds'] / r['seconds']:.1f}x")

    print("\nLoading (against python-calamine, same file)")
    run("save", rows, plain)
    r = med("load_iter")
    c = med("calamine")
    mb = r["xml_bytes"] / 1e6
    print(f"  load                tabrix {r['load_seconds']:7.3f} s  "
          f"{mb / r['load_seconds']:7.1f} MB/s of sheet XML")
    print(f"  load + all values   tabrix {r['seconds']:7.3f} s | python-calamine "
          f"{c['seconds']:7.3f} s | ratio {c['seconds'] / r['seconds']:.2f}x")

    quarter = max(1, rows // 4)
    one, four = os.path.join(tmp, "one.xlsx"), os.path.join(tmp, "four.xlsx")
    os.environ["BENCH_SHEETS"] = "1"
    run("make_sheets", quarter, one)
    os.environ["BENCH_SHEETS"] = "4"
    run("make_sheets", quarter, four)
    t1 = med("load_iter", one, key="load_seconds")["load_seconds"]
    t4 = med("load_iter", four, key="load_seconds")["load_seconds"]
    print(f"  4 sheets x {quarter * COLS:,} cells: load {t4:.3f} s vs one such sheet "
          f"{t1:.3f} s: parallel speed-up {4 * t1 / t4:.2f}x over sheet-by-sheet")


if __name__ == "__main__":
    main()
