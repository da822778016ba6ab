"""Streaming write (tabrix.stream_writer) and streaming read (tabrix.iter_rows):
the files and values are those of the in-memory paths."""
import datetime as dt
import importlib.util
import os
import warnings
import zipfile
from pathlib import Path

import pytest

import _tabrix
import tabrix
from oracles import SOFFICE, calamine_values, libreoffice_csv

# Values of every kind append takes, texts that need escaping, and enough
# rows that the writer renders several batches.
ROW_KINDS = [
    lambda i: [f"name {i % 97}", i * 1.5, i, i % 3 == 0, None, "<&>\"' x"],
    lambda i: [dt.date(2020, 1, 1 + i % 28), dt.datetime(2021, 5, 6, 7, 8, i % 60),
               dt.time(12, i % 60), dt.timedelta(hours=i % 30), -0.0, 1e300, " lead"],
    lambda i: [None, None, "_x0041_ text", float(i) / 7, "\u00e9\u4e2d", True],
]


def sample_rows(n=12000):
    return [ROW_KINDS[i % len(ROW_KINDS)](i) for i in range(n)]


def saved_in_memory(path, sheets):
    wb = tabrix.Workbook()
    for title, rows, setup in sheets:
        ws = wb.create_sheet(title)
        if setup:
            setup(ws)
        for row in rows:
            ws.append(*row) if isinstance(row, tuple) else ws.append(row)
    wb.save(path)


def streamed(path, sheets):
    with tabrix.stream_writer(path) as w:
        for title, rows, setup in sheets:
            s = w.add_sheet(title)
            if setup:
                setup(s)
            for row in rows:
                s.append(*row) if isinstance(row, tuple) else s.append(row)


def parts(path):
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        return {n: z.read(n) for n in z.namelist()}


def frozen_and_wide(s):
    s.freeze_panes = "B2"
    s.set_column_width("B", 30)
    s.set_column_width(3, 12.5)


STYLES = [tabrix.CellStyle(font=tabrix.Font(bold=True), fill=tabrix.PatternFill("solid", fgColor="FFFF00")),
          tabrix.CellStyle(number_format="0.00%"), None]


def styled_rows(n=3000):
    return [(row, STYLES[i % 3]) for i, row in enumerate(sample_rows(n))]


def test_stream_writes_the_parts_a_save_writes(tmp_path):
    sheets = [("Data", sample_rows(), frozen_and_wide), ("Empty", [], None),
              ("Styled", styled_rows(), None), ("Small", [[1, "name 3"], ["x"]], None)]
    saved_in_memory(tmp_path / "memory.xlsx", sheets)
    streamed(tmp_path / "stream.xlsx", sheets)
    a, b = parts(tmp_path / "stream.xlsx"), parts(tmp_path / "memory.xlsx")
    assert sorted(a) == sorted(b)
    # The creation time is the one part that may differ.
    different = [n for n in a if a[n] != b[n] and n != "docProps/core.xml"]
    assert different == []


def test_streamed_values_read_back(tmp_path):
    rows = sample_rows(3000)
    streamed(tmp_path / "s.xlsx", [("S", rows, None)])
    saved_in_memory(tmp_path / "m.xlsx", [("S", rows, None)])
    got = list(tabrix.load_workbook(tmp_path / "s.xlsx")["S"].iter_rows(values_only=True))
    want = list(tabrix.load_workbook(tmp_path / "m.xlsx")["S"].iter_rows(values_only=True))
    assert got == want
    assert got[0][:4] == ("name 0", 0.0, 0.0, True)


def test_python_calamine_reads_the_stream(tmp_path):
    calamine = pytest.importorskip("python_calamine")
    rows = [[f"t{i}", i, dt.date(2020, 1, 1 + i % 28), i % 2 == 1] for i in range(20000)]
    streamed(tmp_path / "s.xlsx", [("S", rows, None)])
    book = calamine.CalamineWorkbook.from_path(str(tmp_path / "s.xlsx"))
    got = book.get_sheet_by_name("S", load_merged_cells=False).to_python()
    assert len(got) == len(rows)
    assert got[12345] == ["t12345", 12345, dt.date(2020, 1, 1 + 12345 % 28), True]


def test_formulas_on_request_and_blank_rows(tmp_path):
    path = tmp_path / "f.xlsx"
    with tabrix.stream_writer(path) as w:
        s = w.add_sheet()
        s.append([1, 2])
        s.append([])
        s.append(["=A1+B1", "=not a formula"], formulas=False)
        s.append(["=A1+B1"], formulas=True)
    ws = tabrix.load_workbook(path)["Sheet"]
    # Every append takes one row, an empty one included.
    assert ws.max_row == 4
    assert ws["A3"].value == "=A1+B1"
    assert ws["A4"].data_type == "f"
    with zipfile.ZipFile(path) as z:
        assert b"<f>A1+B1</f>" in z.read("xl/worksheets/sheet1.xml")


def test_row_limit(tmp_path):
    with tabrix.stream_writer(tmp_path / "r.xlsx") as w:
        s = w.add_sheet()
        for _ in range(1048575):
            s.append(())
        s.append(["last"])
        with pytest.raises(ValueError, match="No row left"):
            s.append(["past"])
    assert tabrix.load_workbook(tmp_path / "r.xlsx")["Sheet"]["A1048576"].value == "last"


def test_misuse_is_refused(tmp_path):
    w = tabrix.stream_writer(tmp_path / "m.xlsx")
    first = w.add_sheet("One")
    first.append([1])
    with pytest.raises(ValueError, match="before the sheet's first row"):
        first.freeze_panes = "A2"
    with pytest.raises(ValueError, match="before the sheet's first row"):
        first.set_column_width("A", 3)
    second = w.add_sheet("Two")
    with pytest.raises(ValueError, match="sheet 'One' is finished"):
        first.append([2])
    with pytest.raises(ValueError, match="Invalid sheet name"):
        w.add_sheet("one")
    with pytest.raises(ValueError, match="Invalid cell reference"):
        second.freeze_panes = "nowhere"
    with pytest.raises(ValueError, match="width must be from 0 to 255"):
        second.set_column_width("A", 300)
    with pytest.raises(TypeError, match="cannot be stored in a cell"):
        second.append([1, [2]])
    second.append(["kept"])  # the refused row took no row
    with pytest.raises(TypeError, match="append\\(\\) requires a sequence"):
        second.append(5)
    w.close()
    assert w.closed
    w.close()  # closing again does nothing
    for call in (lambda: second.append([1]), lambda: w.add_sheet(), lambda: second.title):
        with pytest.raises(ValueError, match="closed"):
            call()
    wb = tabrix.load_workbook(tmp_path / "m.xlsx")
    assert wb.sheetnames == ["One", "Two"]
    assert wb["Two"]["A1"].value == "kept"


def test_a_value_closing_the_writer_is_refused(tmp_path):
    w = tabrix.stream_writer(tmp_path / "busy.xlsx")
    s = w.add_sheet()

    class Closing:
        def __index__(self):
            w.close()
            return 1

    with pytest.raises(RuntimeError, match="converting a row"):
        s.append([Closing()])
    s.append([2])
    w.close()
    assert tabrix.load_workbook(tmp_path / "busy.xlsx")["Sheet"]["A1"].value == 2


def test_failures_leave_the_target_alone(tmp_path):
    target = tmp_path / "keep.xlsx"
    target.write_bytes(b"old")
    with pytest.raises(ZeroDivisionError):
        with tabrix.stream_writer(target) as w:
            w.add_sheet().append([1])
            1 / 0
    # Dropped without close(): nothing is written either.
    w = tabrix.stream_writer(target)
    w.add_sheet().append([1])
    del w
    with pytest.raises(ValueError, match="at least one sheet"):
        with tabrix.stream_writer(target):
            pass
    assert target.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["keep.xlsx"]
    with pytest.raises(FileNotFoundError):
        tabrix.stream_writer(tmp_path / "missing" / "x.xlsx")
    with pytest.raises(IsADirectoryError):
        tabrix.stream_writer(tmp_path)


# ---- streaming read ----

CORPUS = Path("/work/shared/corpus")


def without_padding(rows):
    """Rows as iter_rows(path) gives them: up to their last value, the rows
    holding none left out (the in-memory rows run to the sheet's last column)."""
    out = []
    for row in rows:
        row = list(row)
        while row and row[-1] is None:
            row.pop()
        if row:
            out.append(tuple(row))
    return out


def loaded_rows(path, sheet):
    wb = tabrix.load_workbook(path)
    name = wb.sheetnames[sheet] if isinstance(sheet, int) else sheet
    return without_padding(wb[name].iter_rows(values_only=True))


@pytest.fixture(params=[True, False], ids=["scanner", "expat"])
def scanner(request):
    """Streams with the sheet-data scanner in front of expat, and without."""
    was = _tabrix._set_sheet_scanner(request.param)
    yield request.param
    _tabrix._set_sheet_scanner(was)


@pytest.mark.parametrize("path", sorted(CORPUS.glob("*.xls[xm]")), ids=lambda p: p.name)
def test_iter_rows_gives_the_loaded_values_on_the_corpus(path, scanner):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        names = tabrix.load_workbook(path).sheetnames
        for i, name in enumerate(names):
            _tabrix._set_sheet_scanner(True)
            want = loaded_rows(path, i)
            _tabrix._set_sheet_scanner(scanner)
            assert without_padding(tabrix.iter_rows(path, i)) == want, name
            assert without_padding(tabrix.iter_rows(path, sheet=name)) == want, name


def with_sheet_xml(tmp_path, sheet_data, styles=None):
    """A saved workbook whose first sheet part holds sheet_data instead."""
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    ws["A1"] = "shared one"
    ws["A2"] = dt.date(2020, 1, 1)  # gives the file a date format (s="1")
    base = tmp_path / "base.xlsx"
    wb.save(base)
    path = tmp_path / "edited.xlsx"
    with zipfile.ZipFile(base) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = ('<?xml version="1.0" encoding="UTF-8"?>'
                        '<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                        f'{sheet_data}</x:worksheet>').encode()
            dst.writestr(item, data)
    return path


# Cells as files write them: no r on rows or cells, cells out of order
# and repeated, shared formulas, each value type, texts needing entities.
NASTY_SHEET = (
    '<x:sheetData>'
    '<x:row r="2"><x:c r="C2"><x:v>3</x:v></x:c><x:c r="A2" t="s"><x:v>0</x:v></x:c>'
    '<x:c r="A2"><x:v>7</x:v></x:c></x:row>'
    '<x:row><x:c><x:v> 1.5 </x:v></x:c><x:c t="b"><x:v>1</x:v></x:c><x:c t="e"><x:v>#N/A</x:v></x:c>'
    '<x:c t="str"><x:f>"a"&amp;"b"</x:f><x:v>ab</x:v></x:c></x:row>'
    '<x:row r="5"><x:c r="B5" s="1"><x:v>43831.5</x:v></x:c><x:c r="C5" t="d"><x:v>2021-02-03T04:05:06</x:v></x:c>'
    '<x:c r="D5"><x:v>2020-01-01</x:v></x:c><x:c r="E5" t="inlineStr"><x:is><x:r><x:t>ri</x:t></x:r><x:r><x:t>ch &lt;</x:t></x:r></x:is></x:c>'
    '<x:c r="F5" t="s"><x:v>99</x:v></x:c><x:c r="G5" s="1"/></x:row>'
    '<x:row r="7"><x:c r="A7"><x:f t="shared" si="0" ref="A7:A8">B7*2</x:f><x:v>4</x:v></x:c></x:row>'
    '<x:row r="8"><x:c r="A8"><x:f t="shared" si="0"/><x:v>6</x:v></x:c><!-- note --><x:c r="B8"><x:v><![CDATA[8]]></x:v></x:c></x:row>'
    '<x:row r="6"><x:c r="A6"><x:v>6</x:v></x:c></x:row>'
    '</x:sheetData>'
)


def test_iter_rows_reads_cells_as_a_load_does(tmp_path, scanner):
    path = with_sheet_xml(tmp_path, NASTY_SHEET)
    got = without_padding(tabrix.iter_rows(path))
    want = loaded_rows(path, 0)
    assert got == want
    assert got[0] == (7.0, None, 3.0)
    assert got[1] == (1.5, True, "#N/A", "ab")
    assert ("2020-01-01" in got[2]) and ("rich <" in got[2])


def test_iter_rows_windows_and_batches(tmp_path):
    path = tmp_path / "big.xlsx"
    rows = [[i, f"t{i % 1000}", i % 7 == 0] for i in range(60000)]
    streamed(path, [("First", [["x"]], None), ("Big", rows, None)])
    got = list(tabrix.iter_rows(path, 1))
    assert got == [(float(a), b, c) for a, b, c in rows]
    assert list(tabrix.iter_rows(path, "Big", min_row=59999)) == [(59998.0, "t998", False),
                                                                    (59999.0, "t999", False)]
    assert [r[0] for r in tabrix.iter_rows(path, 1, min_row=10, max_row=12)] == [9.0, 10.0, 11.0]
    assert list(tabrix.iter_rows(path)) == [("x",)]
    it = tabrix.iter_rows(path, 1)
    assert next(it) == (0.0, "t0", True)
    del it  # dropped half read


def test_iter_rows_errors_match_the_load(tmp_path, scanner):
    broken = with_sheet_xml(tmp_path, '<x:sheetData><x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c>'
                                      '</x:row><x:row></x:sheetData>')
    with pytest.raises(OSError) as loaded:
        tabrix.load_workbook(broken)
    it = tabrix.iter_rows(broken)
    with pytest.raises(OSError) as streamed_error:
        list(it)
    assert str(streamed_error.value) == str(loaded.value)
    assert list(it) == []
    assert "line 1" in str(loaded.value)
    # Past many scanned rows, on a later line, the place is the whole part's.
    rows = "\n".join(f'<x:row r="{i}"><x:c r="A{i}"><x:v>{i}</x:v></x:c></x:row>' for i in range(1, 20000))
    late = with_sheet_xml(tmp_path, f"<x:sheetData>{rows}\n<x:row r='20000'><x:c></x:row></x:sheetData>")
    with pytest.raises(OSError) as loaded:
        tabrix.load_workbook(late)
    with pytest.raises(OSError) as streamed_error:
        list(tabrix.iter_rows(late))
    assert str(streamed_error.value) == str(loaded.value)
    assert "line 20000" in str(loaded.value)
    not_xlsx = tmp_path / "plain.xlsx"
    not_xlsx.write_text("plain text")
    for path, cls in [(not_xlsx, tabrix.NotAnXlsxError), (tmp_path / "missing.xlsx", FileNotFoundError)]:
        with pytest.raises(cls) as loaded:
            tabrix.load_workbook(path)
        with pytest.raises(cls) as streamed_error:
            tabrix.iter_rows(path)
        assert str(streamed_error.value) == str(loaded.value)
    ok = tmp_path / "ok.xlsx"
    streamed(ok, [("A", [[1]], None)])
    with pytest.raises(IndexError):
        tabrix.iter_rows(ok, 1)
    with pytest.raises(KeyError):
        tabrix.iter_rows(ok, "B")
    with pytest.raises(TypeError, match="sheet must be an int or a str"):
        tabrix.iter_rows(ok, 1.0)
    with pytest.raises(ValueError, match="min_row must be >= 1"):
        tabrix.iter_rows(ok, min_row=0)
    with pytest.raises(ValueError, match="values only"):
        tabrix.iter_rows(ok, values_only=False)


@pytest.mark.parametrize("zip64_from", [None, 1], ids=["plain", "zip64"])
def test_other_readers_take_the_archive(tmp_path, zip64_from):
    """The archive as written, and with the Zip64 fields of one past 4 GiB
    forced onto every entry."""
    path = tmp_path / "z.xlsx"
    rows = [[i, f"s{i % 50}", dt.date(2020, 1, 1 + i % 28)] for i in range(3000)]
    was = _tabrix._set_stream_zip64_from(zip64_from) if zip64_from else None
    try:
        streamed(path, [("S", rows, None), ("T", [["x"]], None)])
    finally:
        if was:
            _tabrix._set_stream_zip64_from(was)
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        assert z.infolist()[0].filename == "xl/worksheets/sheet1.xml"
    # A streamed entry may pass 4 GiB: its local header says Zip64 from the
    # start (version 4.5, a 20-byte Zip64 extra field).
    head = path.read_bytes()[:30]
    assert (head[4], head[28]) == (45, 20)
    want = [(float(a), b, c) for a, b, c in rows]
    assert list(tabrix.iter_rows(path)) == want
    assert list(tabrix.load_workbook(path)["S"].iter_rows(values_only=True)) == want
    if importlib.util.find_spec("python_calamine"):
        assert calamine_values(str(path))["S"][2999] == [2999, "s49", dt.date(2020, 1, 4)]
    # LibreOffice 7.4 refuses Zip64 fields in the central directory of an
    # entry below 4 GiB, so only the plain archive goes to it.
    if SOFFICE and not zip64_from:
        assert libreoffice_csv(path)["S"][2999] == ["2999", "s49", "2020-01-04"]
