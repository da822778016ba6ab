"""The command line: each subcommand on small workbooks it builds, its errors
(one line on stderr, a non-zero status, no traceback), and `csv` output of
corpus files against the values their manifest records."""
import csv
import datetime as dt
import io
import json
import os
import re
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

import tabrix
from tabrix import cli

CORPUS = Path("/work/shared/corpus")
if not CORPUS.is_dir():
    CORPUS = Path(__file__).resolve().parents[1] / "shared" / "corpus"


def run(capsys, *argv):
    status = cli.main([str(a) for a in argv])
    out, err = capsys.readouterr()
    return status, out, err


def assert_one_line_error(status, err, *words):
    assert status != 0
    lines = err.strip().splitlines()
    assert len(lines) == 1, err
    assert lines[0].startswith("tabrix: error: ")
    assert "Traceback" not in err
    for w in words:
        assert w in lines[0]


@pytest.fixture
def book(tmp_path):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("Data")
    ws.append(["name", "n", "x", "when", "at", "ok"])
    ws.append(["a,b", 3, 2.5, dt.date(2026, 1, 5), dt.datetime(2026, 1, 5, 7, 8, 9), True])
    ws.append(["line\nbreak", -4.0, 1e-7, None, dt.datetime(2026, 2, 1), False])
    ws["G2"] = "=B2*C2"
    ws.merge_cells("A5:B5")
    ws["A2"].comment = tabrix.Comment("checked", "Ana")
    ws.add_data_validation(tabrix.DataValidation(type="whole", formula1="0", sqref="B2:B9"))
    ws.protection = tabrix.SheetProtection(password="x")
    other = wb.create_sheet("Other|2")
    other["B2"] = "only"
    other.sheet_state = "hidden"
    wb.add_defined_name("Ns", "Data!$B$2:$B$3")
    wb.protection = tabrix.WorkbookProtection(lock_structure=1)
    path = tmp_path / "book.xlsx"
    wb.save(str(path))
    return path


def test_info_lists_sheets_and_counts(capsys, book):
    status, out, err = run(capsys, "info", book)
    assert status == 0 and err == ""
    data, other = out.split("[1] Other|2")
    for line in ("[0] Data", "A1:G3 (3 rows x 7 columns)", "formulas:            1",
                 "merges:              1", "comments:            1",
                 "validations:         1", "protected:           yes"):
        assert line in data, line
    assert "A1:B2" in other and "protected:           no" in other
    assert "state:               hidden" in other and "state:               visible" in data
    assert "defined names: 1" in out and "Ns = Data!$B$2:$B$3" in out
    assert "workbook protection: structure" in out


def test_csv_values_and_formats(capsys, book, tmp_path):
    status, out, err = run(capsys, "csv", book)
    assert status == 0 and err == ""
    rows = list(csv.reader(io.StringIO(out)))
    assert rows[1] == ["a,b", "3", "2.5", "2026-01-05", "2026-01-05T07:08:09", "TRUE", ""]
    assert rows[2] == ["line\nbreak", "-4", "1e-07", "", "2026-02-01", "FALSE", ""]

    # Dialect options reach the csv writer; --sheet takes a name or an index.
    target = tmp_path / "o.tsv"
    for which in ("Other|2", "1", "-1"):
        status, _, err = run(capsys, "csv", book, "--sheet", which, "--output", target,
                             "--delimiter", "\\t", "--quoting", "all")
        assert status == 0, err
        assert target.read_bytes() == b'""\t""\r\n""\t"only"\r\n'


def test_csv_all_sheets(capsys, book, tmp_path):
    out_dir = tmp_path / "sheets"
    status, _, err = run(capsys, "csv", book, "--all-sheets", out_dir)
    assert status == 0, err
    assert sorted(os.listdir(out_dir)) == ["Data.csv", "Other_2.csv"]
    assert (out_dir / "Other_2.csv").read_bytes() == b",\r\n,only\r\n"


@pytest.mark.parametrize("argv, words", [
    (["info", "{missing}"], ["no such file"]),
    (["info", "{tmp}"], ["is a directory"]),
    (["info", "{junk}"], ["junk.xlsx"]),
    (["csv", "{book}", "--sheet", "Nope"], ["no sheet named 'Nope'", "'Data'"]),
    (["csv", "{book}", "--sheet", "7"], ["no sheet at index 7"]),
    (["csv", "{book}", "--delimiter", ";;"], ["--delimiter must be one character"]),
    (["csv", "{book}", "--all-sheets", "{tmp}/d", "--sheet", "0"], ["--all-sheets"]),
    (["csv", "{book}", "--output", "{tmp}/no/such/dir.csv"], ["cannot write"]),
    (["from-csv", "{missing}", "-o", "{tmp}/o.xlsx"], ["missing"]),
    (["from-csv", "{latin1}", "-o", "{tmp}/o.xlsx"], ["not UTF-8"]),
    (["from-csv", "{good}", "-o", "{tmp}/no/such/o.xlsx"], ["cannot write"]),
])
def test_errors_are_one_line(capsys, book, tmp_path, argv, words):
    (tmp_path / "junk.xlsx").write_bytes(b"PK\x03\x04 this is not a zip archive")
    (tmp_path / "latin1.csv").write_bytes("caf\xe9\n".encode("latin-1"))
    (tmp_path / "good.csv").write_text("a\n")
    names = {"missing": tmp_path / "missing.xlsx", "tmp": tmp_path, "book": book,
             "junk": tmp_path / "junk.xlsx", "latin1": tmp_path / "latin1.csv",
             "good": tmp_path / "good.csv"}
    status, out, err = run(capsys, *(a.format(**names) for a in argv))
    assert_one_line_error(status, err, *words)


def test_bad_command_line_exits_2(capsys):
    for argv in ([], ["nosuch"], ["from-csv", "a.csv"], ["csv"]):
        with pytest.raises(SystemExit) as exc:
            cli.main(argv)
        assert exc.value.code == 2
        assert "usage:" in capsys.readouterr().err


def test_from_csv_detects_types_and_styles(capsys, tmp_path):
    first = tmp_path / "sales.csv"
    first.write_text("Region,Units,Price,Shipped,At,Code,Note\n"
                     "North,120,2.50,2026-01-05,2026-01-05 07:08:09,007,=1+2\n"
                     "South a long region name,-3,1e3,2026-02-30,,12345678901234567,TRUE\n",
                     encoding="utf-8")
    second = tmp_path / "sales.tsv"
    second.write_text("x\ty\n1\t2\n")
    out = tmp_path / "out.xlsx"
    status, _, err = run(capsys, "from-csv", first, second, "-o", out, "--header", "--fit-widths")
    assert status == 0, err

    wb = tabrix.load_workbook(str(out))
    assert [ws.title for ws in wb] == ["sales", "sales (2)"]
    ws = wb["sales"]
    rows = list(ws.iter_rows(values_only=True))
    assert rows[0] == ("Region", "Units", "Price", "Shipped", "At", "Code", "Note")
    assert rows[1] == ("North", 120, 2.5, dt.date(2026, 1, 5), dt.datetime(2026, 1, 5, 7, 8, 9),
                       "007", "=1+2")
    # Not a date (February 30th), too many digits for a number, a boolean word:
    # all stay the text they were.
    assert rows[2] == ("South a long region name", -3, 1000.0, "2026-02-30", None,
                       "12345678901234567", "TRUE")
    assert ws["G2"].data_type == "s" and ws["G2"].formula is None
    assert ws["A1"].font.bold and ws["A1"].fill.fgColor.endswith("305496")
    assert ws.freeze_panes == "A2"
    # Without --delimiter the tab file is one column per line.
    assert list(wb["sales (2)"].iter_rows(values_only=True))[1] == ("1\t2",)

    status, _, err = run(capsys, "from-csv", second, "-o", out, "--delimiter", "tab")
    assert status == 0, err
    assert list(tabrix.load_workbook(str(out))["sales"].iter_rows(values_only=True)) == \
        [("x", "y"), (1, 2)]


def test_from_csv_fits_widths_to_content(tmp_path):
    src = tmp_path / "w.csv"
    src.write_text("id,description\n1," + "w" * 40 + "\n")
    out = tmp_path / "w.xlsx"
    assert cli.main(["from-csv", str(src), "-o", str(out), "--fit-widths"]) == 0
    # The saved columns: the short one at the minimum, the long one fitted.
    xml = zipfile.ZipFile(out).read("xl/worksheets/sheet1.xml").decode()
    assert 'min="1" max="1" width="8"' in xml
    assert 'min="2" max="2" width="42"' in xml


def _shown_text(value, number_format):
    if isinstance(value, dt.datetime):
        return value.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(value, dt.date):
        return value.isoformat()
    if isinstance(value, float) and number_format == "#,##0.00":
        return f"{value:,.2f}"
    return cli.format_value(value)


def test_demo_columns_are_wide_enough_for_their_values(capsys, tmp_path):
    # A number or date wider than its column shows as ### in a spreadsheet
    # (text just spills over): every such column must fit its values.
    out = tmp_path / "demo.xlsx"
    status, text, err = run(capsys, "demo", out)
    assert status == 0, err
    assert "round trip" in text
    wb = tabrix.load_workbook(str(out))
    ws = wb["Sales"]
    assert len(ws.charts) == 4 and len(ws.images) == 1
    xml = zipfile.ZipFile(out).read("xl/worksheets/sheet1.xml").decode()
    widths = {}
    for m in re.finditer(r'<col min="(\d+)" max="(\d+)" width="([\d.]+)"', xml):
        for c in range(int(m[1]), int(m[2]) + 1):
            widths[c] = float(m[3])
    for row in ws.iter_rows():
        for cell in row:
            if isinstance(cell.value, (int, float, dt.date)) and not isinstance(cell.value, bool):
                need = len(_shown_text(cell.value, cell.number_format)) + 1
                assert widths.get(cell.column, 8.43) >= need, (cell.coordinate, cell.value)


def test_python_dash_m_and_version():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    done = subprocess.run([sys.executable, "-m", "tabrix", "--version"],
                          capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == f"tabrix {tabrix.__version__}"
    bad = subprocess.run([sys.executable, "-m", "tabrix", "info", "/nonexistent.xlsx"],
                         capture_output=True, text=True, env=env, timeout=60)
    assert_one_line_error(bad.returncode, bad.stderr, "/nonexistent.xlsx")


def _expected_text(cell):
    value = cell["value"]
    if cell["type"] == "b" or isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, (int, float)):
        return cli.format_value(float(value))
    return "" if value is None else value


@pytest.mark.parametrize("name", [
    "poi_FormulaEvalTestData_Copy.xlsx",  # numbers, text, booleans, errors, dates, formulas
    "xw_date_1904_02.xlsx",               # dates in the 1904 system
    "cal_pivots.xlsx",
    "xw_escapes05.xlsx",                  # a sheet named 'A & B', escaped text
    "cal_whitespace_trim.xlsx",           # inline and shared strings with spaces kept
])
def test_csv_of_corpus_files_matches_manifest(capsys, tmp_path, name):
    if not (CORPUS / name).exists():
        pytest.skip("corpus not available")
    expect = json.loads((CORPUS / "manifest.json").read_text())[name]["expect"]
    out_dir = tmp_path / "csv"
    status, _, err = run(capsys, "csv", CORPUS / name, "--all-sheets", out_dir)
    assert status == 0, err
    for title in expect["sheets"]:
        sheet = expect["per_sheet"][title]
        path = out_dir / (cli._safe_file_name(title) + ".csv")
        with open(path, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        assert len(rows) == sheet["max_row"]
        for ref, cell in sheet["cells"].items():
            row = int(ref.lstrip("ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
            col = tabrix.column_index_from_string(ref.rstrip("0123456789"))
            assert rows[row - 1][col - 1] == _expected_text(cell), (title, ref, cell)


def test_progress_only_on_a_terminal():
    class Tty(io.StringIO):
        def isatty(self):
            return True

    quiet, shown = io.StringIO(), Tty()
    for stream in (quiet, shown):
        p = cli.Progress("rows", 10, stream)
        for i in range(1, 11):
            p.update(i)
        p.close()
    assert quiet.getvalue() == ""
    assert "10/10" in shown.getvalue() and shown.getvalue().endswith("\r\x1b[K")
