"""Edits that must not throw away what a cell or a sheet already had."""
import datetime as dt
import re
import zipfile

import pytest
import xlsxwriter

import tabrix


@pytest.mark.parametrize("value", [dt.date(2024, 1, 2), dt.datetime(2024, 1, 2, 3, 4, 5)])
def test_date_into_a_styled_cell_stays_a_date(tmp_xlsx, value):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    ws["A1"].font = tabrix.Font(bold=True)
    ws["A1"].fill = tabrix.PatternFill("solid", fgColor="FFFF00")
    ws["A1"] = value
    ws["B1"].number_format = "0.00"       # a format of the user's own is kept
    ws["B1"] = value
    wb.save(tmp_xlsx)
    back = tabrix.load_workbook(tmp_xlsx)["S"]
    a = back["A1"]
    assert a.value == value and a.data_type == "d"
    assert a.font.bold and a.fill.fgColor.endswith("FFFF00")
    assert back["B1"].number_format == "0.00" and back["B1"].data_type == "n"


def test_setting_the_first_column_of_a_loaded_range_keeps_the_rest(tmp_path):
    src, out = str(tmp_path / "src.xlsx"), str(tmp_path / "out.xlsx")
    book = xlsxwriter.Workbook(src)
    sheet = book.add_worksheet("S")
    sheet.set_column("A:E", 20)
    sheet.write("A1", 1)
    book.close()
    wb = tabrix.load_workbook(src)
    wb["S"].set_column_width("A", 3)
    wb.save(out)
    xml = zipfile.ZipFile(out).read("xl/worksheets/sheet1.xml").decode()
    cols = [(int(a), int(b), float(w)) for a, b, w in
            re.findall(r'<col min="(\d+)" max="(\d+)" width="([0-9.]+)"', xml)]
    assert cols[0] == (1, 1, 3.0)
    assert [(a, b) for a, b, _ in cols[1:]] == [(2, 5)] and cols[1][2] > 20


def test_cell_format_the_file_does_not_have_is_not_written_back(tmp_path):
    from reader_fixtures import basic_parts, styles, write_package
    parts = basic_parts(sheet_data='<row r="1"><c r="A1" s="7"><v>5</v></c>'
                                   '<c r="B1" s="1"><v>6</v></c></row>')
    parts["xl/styles.xml"] = styles(
        '<fonts count="1"><font><sz val="11"/></font></fonts>'
        '<cellXfs count="2"><xf numFmtId="0" fontId="0"/><xf numFmtId="2" fontId="0"/></cellXfs>')
    wb = tabrix.load_workbook(write_package(tmp_path / "in.xlsx", parts))
    out = str(tmp_path / "out.xlsx")
    wb.save(out)
    xml = zipfile.ZipFile(out).read("xl/worksheets/sheet1.xml").decode()
    assert '<c r="A1"><v>5</v></c>' in xml and '<c r="B1" s="1">' in xml
    assert tabrix.load_workbook(out)["Sheet1"]["B1"].number_format == "0.00"


def test_validation_without_range_is_not_written(tmp_xlsx):
    wb = tabrix.Workbook()
    ws = wb.create_sheet("S")
    ws.add_data_validation(tabrix.DataValidation(type="whole", formula1="1"))
    ws.add_data_validation(tabrix.DataValidation(type="list", formula1='"a,b"', sqref="A1:A3"))
    wb.save(tmp_xlsx)
    xml = zipfile.ZipFile(tmp_xlsx).read("xl/worksheets/sheet1.xml").decode()
    assert '<dataValidations count="1">' in xml and xml.count("<dataValidation ") == 1
    assert [dv.sqref for dv in tabrix.load_workbook(tmp_xlsx)["S"].data_validations] == ["A1:A3"]
