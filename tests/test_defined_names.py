"""Defined names by scope (wb.defined_names, ws.defined_names) and a sheet's
print area and print titles, which the file keeps as built-in names."""
import os
import shutil
import subprocess
import tempfile
import zipfile
import xml.etree.ElementTree as ET
from collections.abc import MutableMapping

import pytest

import tabrix
from tabrix import Workbook, load_workbook
from oracles import _soffice, calamine_values, needs_libreoffice

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def saved_names(path):
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("xl/workbook.xml"))
    return [(e.get("name"), e.get("localSheetId"), e.text) for e in root.iter(MAIN + "definedName")]


def two_sheets():
    wb = Workbook()
    return wb, wb.create_sheet("Data"), wb.create_sheet("My Notes")


def test_names_that_differ_only_in_scope_are_all_kept(tmp_xlsx):
    wb, data, notes = two_sheets()
    wb.defined_names["Rate"] = "=Data!$A$1"  # the '=' of a formula is optional
    data.defined_names["Rate"] = "Data!$B$1"
    notes.defined_names["Rate"] = "'My Notes'!$C$1"
    assert (wb.defined_names, data.defined_names, notes.defined_names) == (
        {"Rate": "Data!$A$1"}, {"Rate": "Data!$B$1"}, {"Rate": "'My Notes'!$C$1"})
    wb.save(tmp_xlsx)
    assert saved_names(tmp_xlsx) == [("Rate", None, "Data!$A$1"), ("Rate", "0", "Data!$B$1"),
                                     ("Rate", "1", "'My Notes'!$C$1")]
    back = load_workbook(tmp_xlsx)
    assert back.defined_names == {"Rate": "Data!$A$1"}
    assert back["My Notes"].defined_names == {"Rate": "'My Notes'!$C$1"}
    # A local name follows its sheet when the sheets move, and goes with it.
    back.move_sheet("My Notes", -1)
    assert back["My Notes"].defined_names == {"Rate": "'My Notes'!$C$1"}
    assert back["Data"].defined_names == {"Rate": "Data!$B$1"}
    gone = back["Data"]
    back.remove(gone)
    assert len(gone.defined_names) == 0
    with pytest.raises(ValueError, match="no longer in its workbook"):
        gone.defined_names["Other"] = "1"


def test_mapping_is_live_and_behaves_as_a_mutable_mapping():
    wb, data, _ = two_sheets()
    names = wb.defined_names
    assert isinstance(names, MutableMapping) and isinstance(names, tabrix.DefinedNames)
    wb.add_defined_name("Total", "Data!$A$1")
    assert names["Total"] == "Data!$A$1" and "Total" in names and len(names) == 1
    # Names compare without regard to case, as the application compares them:
    # setting one in other case replaces it and takes the new spelling.
    names["TOTAL"] = "Data!$A$2"
    assert dict(names) == {"TOTAL": "Data!$A$2"} and names["total"] == "Data!$A$2"
    names.update({"a": "1"}, b="2")
    assert list(names) == ["TOTAL", "a", "b"]
    assert list(names.items()) == [("TOTAL", "Data!$A$2"), ("a", "1"), ("b", "2")]
    assert names.pop("a") == "1" and names.pop("a", None) is None
    assert names.get("b") == "2" and names.get("zz") is None
    assert names.setdefault("b", "9") == "2" and names.setdefault("d", "3") == "3"
    del names["b"]
    with pytest.raises(KeyError):
        del names["b"]
    with pytest.raises(KeyError):
        names[5]
    assert names.popitem() == ("d", "3")
    names.clear()
    assert names == {} and data.defined_names == {}
    with pytest.raises(TypeError):
        hash(names)


@pytest.mark.parametrize("name, message", [
    ("", "must not be empty"),
    ("1st", "must begin with a letter"),
    ("a b", "may hold only letters"),
    ("a-b", "may hold only letters"),
    ("A1", "must not read as a cell reference"),
    ("xfd1048576", "must not read as a cell reference"),
    ("R1C1", "must not read as a cell reference"),
    ("r", "must not read as a cell reference"),
    ("C", "must not read as a cell reference"),
    ("TRUE", "must not be TRUE or FALSE"),
    ("n" * 256, "at most 255 characters"),
    ("_xlnm.Print_Area", "ws.print_area"),
    ("_xlnm.print_titles", "ws.print_area"),
    ("_xlnm._FilterDatabase", "auto_filter_ref"),
])
def test_bad_names_are_refused_and_nothing_is_stored(name, message):
    wb, data, _ = two_sheets()
    for names in (wb.defined_names, data.defined_names):
        with pytest.raises(ValueError, match=message):
            names[name] = "Data!$A$1"
        with pytest.raises(ValueError, match=message):
            names.update({"good": "1", name: "2"})
        assert names == {}


@pytest.mark.parametrize("name", ["Total", "_x", "\\path", "a.b", "Größe", "AAAA1", "R1C1x",
                                  "n" * 255])
def test_good_names_are_taken(name):
    wb = Workbook()
    wb.defined_names[name] = "1"
    assert wb.defined_names[name] == "1"


@pytest.mark.parametrize("key, value, error, message", [
    (1, "x", TypeError, "defined name must be str, not int"),
    ("n", 1, TypeError, "'n' must be set to a str, not int"),
    ("n", None, TypeError, "not NoneType"),
    ("n", "", ValueError, "not an empty text"),
    ("n", "=", ValueError, "not an empty text"),
    ("n", "a\0b", ValueError, "embedded null"),
])
def test_bad_keys_and_values(key, value, error, message):
    wb = Workbook()
    with pytest.raises(error, match=message):
        wb.defined_names[key] = value
    assert len(wb.defined_names) == 0


def test_a_table_name_is_no_defined_name():
    wb, data, _ = two_sheets()
    data.append(["Item", "Qty"])
    data.add_table("A1:B3", name="Orders")
    for names in (wb.defined_names, data.defined_names):
        with pytest.raises(ValueError, match="'ORDERS' is the name of a table"):
            names["ORDERS"] = "Data!$A$1"
    assert wb.defined_names == {}


def test_filter_name_is_shown_in_neither_mapping(tmp_xlsx):
    wb, data, _ = two_sheets()
    data.auto_filter_ref = "A1:B5"
    wb.save(tmp_xlsx)
    assert [n for n, _, _ in saved_names(tmp_xlsx)] == ["_xlnm._FilterDatabase"]
    back = load_workbook(tmp_xlsx)
    assert back.defined_names == {} and back["Data"].defined_names == {}
    assert back["Data"].auto_filter_ref == "A1:B5"


# ---------------------------------------------------------------- printing

def test_print_area_and_titles_are_stored_as_the_sheets_builtin_names(tmp_xlsx):
    wb, data, notes = two_sheets()
    notes.print_area = "A1:F40"
    notes.print_title_rows = "1:2"
    notes.print_title_cols = "A"
    data.print_area = "$B$2:$C$3,E1"
    assert (notes.print_area, notes.print_title_rows, notes.print_title_cols) == (
        "A1:F40", "1:2", "A:A")
    assert notes.defined_names == {} and wb.defined_names == {}
    wb.save(tmp_xlsx)
    assert sorted(saved_names(tmp_xlsx), key=str) == sorted([
        ("_xlnm.Print_Area", "1", "'My Notes'!$A$1:$F$40"),
        ("_xlnm.Print_Titles", "1", "'My Notes'!$A:$A,'My Notes'!$1:$2"),
        ("_xlnm.Print_Area", "0", "'Data'!$B$2:$C$3,'Data'!$E$1"),
    ], key=str)
    back = load_workbook(tmp_xlsx)
    n = back["My Notes"]
    assert (n.print_area, n.print_title_rows, n.print_title_cols) == ("A1:F40", "1:2", "A:A")
    assert back["Data"].print_area == "B2:C3,E1"
    # Clearing one title keeps the other; clearing both drops the name.
    n.print_title_cols = None
    assert (n.print_title_rows, n.print_title_cols) == ("1:2", None)
    n.print_title_rows = None
    n.print_area = None
    back.save(tmp_xlsx)
    assert [x[1] for x in saved_names(tmp_xlsx)] == ["0"]


def test_print_names_follow_renames_and_row_inserts():
    wb, data, _ = two_sheets()
    data.print_area = "A1:B5"
    data.print_title_rows = "2"
    data.title = "Sales 2024"
    data.insert_rows(1)
    assert (data.print_area, data.print_title_rows) == ("A2:B6", "3:3")
    copy = wb.copy_worksheet(data)
    assert copy.print_area == "A2:B6"
    assert wb.defined_names == {}


@pytest.mark.parametrize("attr, value, error, message", [
    ("print_area", "A1:B", ValueError, "print_area must be ranges such as 'A1:F40'"),
    ("print_area", "A1:XFE2", ValueError, "print_area must be ranges"),
    ("print_area", "Data!A1:B2", ValueError, "print_area must be ranges"),
    ("print_area", "a1:b2", ValueError, "print_area must be ranges"),
    ("print_area", "", ValueError, "print_area must be ranges"),
    ("print_area", 5, TypeError, "print_area must be a str or None, not int"),
    ("print_title_rows", "A:B", ValueError, "print_title_rows must be rows such as '1:2'"),
    ("print_title_rows", "1:2,4:5", ValueError, "print_title_rows must be rows"),
    ("print_title_rows", "0", ValueError, "print_title_rows must be rows"),
    ("print_title_cols", "1:2", ValueError, "print_title_cols must be columns such as 'A:B'"),
    ("print_title_cols", "A1", ValueError, "print_title_cols must be columns"),
    ("print_title_cols", b"A", TypeError, "not bytes"),
])
def test_bad_print_settings_leave_the_old_ones(attr, value, error, message):
    wb, data, _ = two_sheets()
    data.print_area = "A1:C3"
    data.print_title_rows = "1:1"
    data.print_title_cols = "B:C"
    with pytest.raises(error, match=message):
        setattr(data, attr, value)
    assert (data.print_area, data.print_title_rows, data.print_title_cols) == (
        "A1:C3", "1:1", "B:C")


def test_xlsxwriter_names_and_print_settings_are_read(tmp_path):
    xlsxwriter = pytest.importorskip("xlsxwriter")
    path = str(tmp_path / "xw.xlsx")
    book = xlsxwriter.Workbook(path)
    main = book.add_worksheet("Main")
    other = book.add_worksheet("Other Sheet")
    main.write("A1", 1)
    main.autofilter("A1:B9")
    book.define_name("Rate", "=Main!$A$1")
    book.define_name("Main!Rate", "=Main!$B$1")
    book.define_name("'Other Sheet'!Rate", "=0.5")
    other.print_area("A1:D20")
    other.repeat_rows(0, 1)
    other.repeat_columns(0, 1)
    main.repeat_rows(2)
    book.close()

    wb = load_workbook(path)
    assert wb.defined_names == {"Rate": "Main!$A$1"}
    assert wb["Main"].defined_names == {"Rate": "Main!$B$1"}
    assert wb["Other Sheet"].defined_names == {"Rate": "0.5"}
    o = wb["Other Sheet"]
    assert (o.print_area, o.print_title_rows, o.print_title_cols) == ("A1:D20", "1:2", "A:B")
    assert (wb["Main"].print_title_rows, wb["Main"].print_title_cols) == ("3:3", None)
    out = str(tmp_path / "again.xlsx")
    wb.save(out)
    again = load_workbook(out)
    assert again["Other Sheet"].print_title_cols == "A:B"
    assert again["Main"].defined_names == {"Rate": "Main!$B$1"}
    assert calamine_values(out)["Main"][0][0] == 1


def libreoffice_pdf_text(path):
    """The text of each page of LibreOffice's PDF export of the file."""
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "in.xlsx")
        shutil.copy(path, src)
        _soffice(["--convert-to", "pdf", "--outdir", os.path.join(work, "out"), src], work)
        pdf = os.path.join(work, "out", "in.pdf")
        text = subprocess.run(["pdftotext", "-layout", pdf, "-"], check=True,
                              stdout=subprocess.PIPE, timeout=60).stdout.decode()
        return [p for p in text.split("\f") if p.strip()]


@needs_libreoffice
@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="pdftotext is not installed")
def test_libreoffice_prints_the_titles_on_every_page_and_only_the_area(tmp_xlsx):
    wb = Workbook()
    ws = wb.create_sheet("Report")
    ws["A1"] = "HEADING"
    ws["B1"] = "Amount"
    for r in range(2, 301):
        ws.cell(row=r, column=1, value=f"row{r}")
        ws.cell(row=r, column=2, value=r)
    ws["D1"] = "OUTSIDE"
    ws.print_area = "A1:B300"
    ws.print_title_rows = "1"
    wb.save(tmp_xlsx)
    pages = libreoffice_pdf_text(tmp_xlsx)
    assert len(pages) > 1
    assert all("HEADING" in p for p in pages)
    assert not any("OUTSIDE" in p for p in pages)
