"""Array formulas, dynamic arrays from files, and the prefixes of functions
newer than the file format's first version."""
import re
import zipfile

import pytest

import tabrix
from oracles import calamine_values, libreoffice_csv, needs_libreoffice

xlsxwriter = pytest.importorskip("xlsxwriter")


def cell_xml(path, ref, part="xl/worksheets/sheet1.xml"):
    with zipfile.ZipFile(path) as z:
        xml = z.read(part).decode()
    m = re.search(rf'<c r="{ref}"[ >].*?(?:</c>|/>)', xml)
    return m.group(0) if m else None


def formula_xml(path, ref):
    """The text of the cell's f element as saved."""
    import xml.etree.ElementTree as ET
    return ET.fromstring(cell_xml(path, ref).replace("<c ", f'<c xmlns="x" ', 1)).find("{x}f").text


@pytest.fixture
def xw_book(tmp_path):
    """Array, dynamic-array and future-function formulas as XlsxWriter writes them."""
    path = str(tmp_path / "xw.xlsx")
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    for i in range(3):
        ws.write(i, 0, i + 1)
        ws.write(i, 1, (3 - i) * 10)
    ws.write_array_formula("C1:C3", "{=A1:A3*B1:B3}", None, 30)
    ws.write_dynamic_array_formula("D1:D3", "=SORT(B1:B3)", None, 10)
    ws.write_formula("E1", "=TEXTJOIN(\"-\",TRUE,A1:A3)", None, "1-2-3")
    ws.write_formula("E2", "=_xlfn.STDEV.S(A1:A3)", None, 1)
    wb.close()
    return path


def test_file_formulas_read_without_prefixes_and_keep_their_form(xw_book, tmp_path):
    ws = tabrix.load_workbook(xw_book)["Data"]
    got = {ref: (ws[ref].formula, ws[ref].array_range, ws[ref].value)
           for ref in ("C1", "C2", "D1", "E1", "E2")}
    assert got == {
        "C1": ("=A1:A3*B1:B3", "C1:C3", 30.0),
        "C2": (None, None, 0.0),   # XlsxWriter leaves the others' cached values at 0
        "D1": ("=SORT(B1:B3)", "D1:D3", 10.0),
        "E1": ("=TEXTJOIN(\"-\",TRUE,A1:A3)", None, "1-2-3"),
        "E2": ("=STDEV.S(A1:A3)", None, 1.0),
    }
    out = str(tmp_path / "out.xlsx")
    wb = tabrix.load_workbook(xw_book)
    wb.save(out)
    assert cell_xml(out, "C1") == ('<c r="C1"><f t="array" ref="C1:C3">A1:A3*B1:B3</f>'
                                   '<v>30</v></c>')
    # The dynamic array keeps its cell metadata (and the part it points at),
    # so it stays dynamic.
    assert "xl/metadata.xml" in zipfile.ZipFile(out).namelist()
    assert cell_xml(out, "D1") == ('<c r="D1" cm="1"><f t="array" ref="D1:D3">'
                                   '_xlfn._xlws.SORT(B1:B3)</f><v>10</v></c>')
    assert "_xlfn.TEXTJOIN(" in cell_xml(out, "E1")
    assert "<f>_xlfn.STDEV.S(A1:A3)</f>" in cell_xml(out, "E2")
    back = tabrix.load_workbook(out)["Data"]
    assert [(back[r].formula, back[r].array_range) for r in ("C1", "D1", "E2")] == [
        ("=A1:A3*B1:B3", "C1:C3"), ("=SORT(B1:B3)", "D1:D3"), ("=STDEV.S(A1:A3)", None)]
    assert calamine_values(out)["Data"][0][:5] == [1.0, 30.0, 30.0, 10.0, "1-2-3"]


@pytest.mark.parametrize("typed, written", [
    ("XLOOKUP(2,A1:A3,B1:B3)", "_xlfn.XLOOKUP(2,A1:A3,B1:B3)"),
    ("FILTER(A1:A3,B1:B3>1)+SORT(A1:A3)", "_xlfn._xlws.FILTER(A1:A3,B1:B3>1)+_xlfn._xlws.SORT(A1:A3)"),
    ("IFERROR(IFS(A1>1,1),MAXIFS(A:A,B:B,\">1\"))",
     "IFERROR(_xlfn.IFS(A1>1,1),_xlfn.MAXIFS(A:A,B:B,\">1\"))"),
    ("STDEV.S(A1:A3)-STDEV(A1:A3)", "_xlfn.STDEV.S(A1:A3)-STDEV(A1:A3)"),
    ("concat(A1,\"UNIQUE(x)\")&'IFS('!A1", "_xlfn.concat(A1,\"UNIQUE(x)\")&'IFS('!A1"),
    ("MYXLOOKUP(1)+SEQUENCE.X(1)+XLOOKUP", "MYXLOOKUP(1)+SEQUENCE.X(1)+XLOOKUP"),
    ("_xlfn.XLOOKUP(1,A:A,B:B)", "_xlfn.XLOOKUP(1,A:A,B:B)"),
    # The names LET and LAMBDA bind take their own prefix, inside the call only.
    ("LET(x,2,x*\"x\")+x", "_xlfn.LET(_xlpm.x,2,_xlpm.x*\"x\")+x"),
    ("LET(f,LAMBDA(v,v*2),f(3)+Data!v)",
     "_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.v,_xlpm.v*2),_xlpm.f(3)+Data!v)"),
    ("LET(m,{1,2;3,4},total,SUM(m),total)", "_xlfn.LET(_xlpm.m,{1,2;3,4},_xlpm.total,SUM(_xlpm.m),_xlpm.total)"),
])
def test_newer_functions_are_prefixed_in_the_file_only(tmp_xlsx, typed, written):
    wb = tabrix.Workbook()
    ws = wb.create_sheet()
    ws["A1"] = "=" + typed
    wb.save(tmp_xlsx)
    assert formula_xml(tmp_xlsx, "A1") == written
    shown = re.sub(r"_xlfn\.(?=XLOOKUP)", "", typed)  # a prefix typed by hand is shown without
    assert tabrix.load_workbook(tmp_xlsx)[0]["A1"].formula == "=" + shown


def test_unlisted_prefixed_names_stay_as_written(tmp_path):
    from model_xlsx import write_xlsx
    path = str(tmp_path / "in.xlsx")
    write_xlsx(path, '<c r="A1"><f>_xlfn.NEWFN(1)+_xlfn._xlws.SORT(B1:B2)+"_xlfn.IFS("</f>'
                     '<v>0</v></c>')
    wb = tabrix.load_workbook(path)
    assert wb[0]["A1"].formula == '=_xlfn.NEWFN(1)+SORT(B1:B2)+"_xlfn.IFS("'
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    assert ("<f>_xlfn.NEWFN(1)+_xlfn._xlws.SORT(B1:B2)+&quot;_xlfn.IFS(&quot;</f>"
            in cell_xml(out, "A1"))


def test_set_array_formula_writes_the_range_on_its_first_cell(tmp_xlsx):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    for r in range(1, 4):
        ws.cell(row=r, column=1).value = r
        ws.cell(row=r, column=2).value = 10 * r
    ws["C2"] = "=A2"   # a formula inside the range gives way to the array
    ws["C3"] = 99      # a value stays as the cell's cached value
    ws.set_array_formula("C1:C3", "=A1:A3*B1:B3")
    assert (ws["C1"].formula, ws["C1"].array_range) == ("=A1:A3*B1:B3", "C1:C3")
    assert (ws["C2"].formula, ws["C2"].array_range, ws["C3"].value) == (None, None, 99.0)
    ws.set_array_formula("D1", "{=SUM(A1:A3*B1:B3)}")
    assert (ws["D1"].formula, ws["D1"].array_range) == ("=SUM(A1:A3*B1:B3)", "D1")
    ws.set_array_formula("$d$1:D2", "=A1:A2")  # the same first cell: replaced
    assert ws["D1"].array_range == "D1:D2"
    wb.save(tmp_xlsx)
    assert cell_xml(tmp_xlsx, "C1") == '<c r="C1"><f t="array" ref="C1:C3">A1:A3*B1:B3</f></c>'
    assert cell_xml(tmp_xlsx, "C3") == '<c r="C3"><v>99</v></c>'
    back = tabrix.load_workbook(tmp_xlsx)["S"]
    assert [back[r].array_range for r in ("C1", "C2", "D1")] == ["C1:C3", None, "D1:D2"]
    # A new value or formula on the first cell ends the array.
    back["C1"] = "=A1"
    assert back["C1"].array_range is None


@needs_libreoffice
def test_libreoffice_computes_arrays_and_newer_functions(tmp_xlsx):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    for r in range(1, 4):
        ws.cell(row=r, column=1).value = r
        ws.cell(row=r, column=2).value = 10 * (4 - r)
    ws.set_array_formula("C1:C3", "=A1:A3*B1:B3")
    ws["D1"] = '=TEXTJOIN("-",TRUE,A1:A3)'
    ws["D2"] = '=IFS(A1=1,"one",TRUE,"other")'
    ws["D3"] = "=STDEV.S(A1:A3)+MAXIFS(B1:B3,A1:A3,\">1\")"
    wb.save(tmp_xlsx)
    rows = libreoffice_csv(tmp_xlsx)["S"]
    assert [row[2:4] for row in rows[:3]] == [["30", "1-2-3"], ["40", "one"], ["30", "21"]]


@pytest.mark.parametrize("ref, formula, error, message", [
    (1, "=A1", TypeError, "ref must be a str"),
    ("C1:C3", None, TypeError, "formula must be a str"),
    ("A:A", "=B1", ValueError, "ref must be a cell range"),
    ("nonsense", "=B1", ValueError, "ref must be a cell range"),
    ("A1:XFE1", "=B1", ValueError, "past the last cell"),
    ("C1:C3", "=", ValueError, "formula must be a formula"),
    ("C1:C3", "", ValueError, "formula must be a formula"),
    ("B2:B3", "=A1", ValueError, r"overlaps the array formula of A1:B2"),
    ("A2:C4", "=A1", ValueError, r"overlaps the array formula of A1:B2"),
])
def test_set_array_formula_refuses_bad_input(ref, formula, error, message):
    wb = tabrix.Workbook()
    ws = wb.create_sheet()
    ws.set_array_formula("A1:B2", "=C1:D2")
    ws["A3"] = 5
    with pytest.raises(error, match=message):
        ws.set_array_formula(ref, formula)
    assert (ws["A1"].array_range, ws["A3"].value, ws["A3"].formula) == ("A1:B2", 5.0, None)


def test_row_and_column_edits_move_array_ranges(tmp_xlsx):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    ws.set_array_formula("B2:B5", "=A2:A5*2")
    ws.set_array_formula("D2:E3", "=A2:B3")
    ws.insert_rows(1)
    assert (ws["B3"].array_range, ws["B3"].formula) == ("B3:B6", "=A3:A6*2")
    ws.delete_rows(4)  # one row of each range
    assert (ws["B3"].array_range, ws["D3"].array_range) == ("B3:B5", "D3:E3")
    ws.insert_cols(1, 2)
    assert ws["F3"].array_range == "F3:G3"
    ws.move_range("F3:G3", rows=10)
    assert (ws["F3"].array_range, ws["F13"].array_range) == (None, "F13:G13")
    copy = wb.copy_worksheet(ws)
    assert copy["D3"].array_range == "D3:D5"
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx)
    assert [back[1]["D3"].array_range, back[1]["F13"].array_range] == ["D3:D5", "F13:G13"]


def test_large_sheet_read_in_pieces_keeps_array_ranges_and_metadata(tmp_path):
    from test_read_worksheet_chunks import load_both, rows_until

    def row(i):
        if i % 1000 == 0:
            return (f'<row r="{i}"><c r="A{i}" cm="1"><f t="array" ref="A{i}:B{i + 1}">'
                    f'_xlfn.UNIQUE(C{i}:D{i + 1})</f><v>1</v></c><c r="B{i}" vm="2"><v>2</v></c>'
                    f'<c r="C{i}"><v>{i}</v></c></row>')
        return f'<row r="{i}"><c r="C{i}"><v>{i}</v></c><c r="D{i}"><v>1</v></c></row>'

    body, n = rows_until(row)
    ws, _ = load_both(tmp_path, body)  # both loads save the same part, cm and vm included
    for i in (1000, (n // 2000) * 1000, (n // 1000) * 1000):
        assert (ws[f"A{i}"].formula, ws[f"A{i}"].array_range) == (
            f"=UNIQUE(C{i}:D{i + 1})", f"A{i}:B{i + 1}")
